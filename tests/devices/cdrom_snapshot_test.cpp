// The 4935-byte snapshot section: size in every state, byte-identical round trips, cycle distances
// kept across a load, the lid on load, and damaged sections refused or sanitised.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/cdrom_test_env.h"
#include "host_frame.h"

using cdt::Answer;

namespace {

const cdt::TestDisc& disc() {
    // 32 data sectors and one audio track of 4 sectors, built once and shared by the tests below.
    static const cdt::TestDisc d = cdt::make_disc("snap", 32, 1, 4);
    return d;
}

// The byte offsets used in the tests below belong to a section of exactly this length; if the
// layout changes, they have to be worked out again.
constexpr uint32_t kSize = 4935;

struct CdromSnapshot : ::testing::Test {
    void SetUp() override { cdt::reset(disc().cue.c_str()); }
};

std::vector<uint8_t> save() {
    // Sixteen guard bytes follow the section; a changed one means that the writer ran past its
    // end. They are cut off before the bytes are returned.
    std::vector<uint8_t> b(kSize + 16, 0xEE);
    cdrom_snapshot_write(b.data());
    for (size_t i = kSize; i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << "wrote past the section";
    b.resize(kSize);
    return b;
}

// Copies with memcpy because the fields sit at unaligned offsets such as 37. The four bytes must
// lie inside the buffer, as nothing here checks it.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// A busy controller: mid-sector data, an armed second response, a queued command, a deferred INT1.
void make_busy() {
    // Mode 0x80 selects double speed, which halves the sector time to 451584 / 2 = 225792, the
    // amount advanced further down.
    cdt::run(0x0E, {0x80});
    cdt::run(0x02, cdt::setloc_params(5));
    cdt::run(0x06);
    cdt::advance_until_flag(1000000);
    cdt::wr(cdt::kIndex, 0);
    // Without this request bit the kReg2 reads that follow would return zeros.
    cdt::wr(cdt::kReg3, 0x80);
    for (int i = 0; i < 100; ++i) cdt::rd(cdt::kReg2);
    cdt::response();
    // The acknowledge must come before GetID: with the sector's INT1 still pending, GetID would be
    // queued instead of run, and no second response would be armed.
    cdt::ack();
    cdt::command(0x1A);       // GetID: second response armed
    cdt::command(0x0F);       // queued behind the unacknowledged INT3
    cdt::advance(225792);     // a sector arrives under the unacknowledged INT3: deferred, but current
    for (int i = 0; i < 10; ++i) cdt::rd(cdt::kReg2);
}

TEST_F(CdromSnapshot, SizeIsFixedInEveryState) {
    EXPECT_EQ(cdrom_snapshot_bytes(), kSize);
    save();
    make_busy();
    EXPECT_EQ(cdrom_snapshot_bytes(), kSize);
    save();
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_snapshot_bytes(), kSize);
    cdt::reset(nullptr);
    EXPECT_EQ(cdrom_snapshot_bytes(), kSize);
    save();
    cdrom_snapshot_write(nullptr);  // writes nothing, does not crash
}

TEST_F(CdromSnapshot, SaveLoadSaveIsByteIdentical) {
    make_busy();
    CdromDebugSnapshot before{};
    cdrom_debug_snapshot(&before);
    // These make sure that the state really is busy; byte-equal sections of an idle controller
    // would say little about the pending fields.
    ASSERT_EQ(before.pending_active, 1);
    ASSERT_EQ(before.queued_valid, 1);
    ASSERT_EQ(before.pending_dataready, 1);
    const std::vector<uint8_t> a = save();
    s_frame_count += 77;  // host frames do not enter the section
    EXPECT_EQ(save(), a);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(save(), a);
    // From a fresh controller too.
    cdt::reset(disc().cue.c_str());
    // Loading over the state it was saved from could hide a field that is never restored, since
    // the right value would already be there. A reset controller exposes it.
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(save(), a);
}

TEST_F(CdromSnapshot, CurrentSectorAndReadPositionSurvive) {
    make_busy();
    const std::vector<uint8_t> a = save();
    cdt::reset(disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    cdt::wr(cdt::kIndex, 0);
    // The deferred sector became current before the snapshot: byte 0 of LBA 6.
    CdromDebugSnapshot d{};
    cdrom_debug_snapshot(&d);
    EXPECT_EQ(d.read_size, 2048);
    // The request bit is not written again after the load, so getting data here shows that it was
    // restored as well. The expected byte is taken at the restored read position.
    EXPECT_EQ(cdt::rd(cdt::kReg2), cdt::data_byte(6, d.read_pos));
}

TEST_F(CdromSnapshot, PresentDueDistanceIsKept) {
    cdt::command(0x01);
    // The interrupt is due 5000 cycles after the command, so the section is saved with 1000 still
    // to go.
    cdt::advance(4000);
    const std::vector<uint8_t> a = save();
    cdt::advance(100000);
    cdt::g_irqs.clear();
    cdt::advance(12345);
    cdt::reset(disc().cue.c_str());
    // Sets the clock to a value other than the one at the save, so a due time stored as an
    // absolute cycle would miss the 1000 expected below.
    cdt::advance(777);
    const uint64_t t_load = cdt::now();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 1000u);
    ASSERT_EQ(cdt::advance_to_irq(5000), 3);
    EXPECT_EQ(cdt::g_irqs.back().cycle - t_load, 1000u);
}

TEST_F(CdromSnapshot, SecondResponseDistanceIsKept) {
    cdt::run(0x1A);  // GetID: 33,868 cycles
    // 33,868 - 30,000 leaves the 3868 cycles checked after the load.
    cdt::advance(30000);
    const std::vector<uint8_t> a = save();
    cdt::reset(disc().cue.c_str());
    cdt::advance(5);
    const uint64_t t_load = cdt::now();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    cdt::advance_until_flag(10000);
    EXPECT_EQ(cdt::now() - t_load, 3868u);
    EXPECT_EQ(cdt::take().code, 2);
}

TEST_F(CdromSnapshot, LidReopensForTheFullTwoSecondsOnLoad) {
    debug_force_cd_reinsert();
    // Acknowledges the lid's INT5 before saving; otherwise the flag would be in the section and
    // the check for no interrupt after the load would fail.
    cdt::take();
    cdt::advance(1000000);
    const std::vector<uint8_t> a = save();
    // Long enough for the lid to close, so the load has to open it again. The 1,000,000 cycles
    // already spent open at the save are not deducted: the full 67,737,600 start over.
    cdt::advance(70000000);
    ASSERT_EQ(cdrom_has_disc(), 1);
    const uint64_t t_load = cdt::now();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    cdt::advance(67737600 - 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    cdt::advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1) << cdt::now() - t_load;
    EXPECT_EQ(cdt::flag(), 0) << "no lid interrupt on load";
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x12}}));
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x02}}));
}

TEST_F(CdromSnapshot, DamagedSectionsAreRefusedBeforeAnythingChanges) {
    make_busy();
    const std::vector<uint8_t> good = save();
    struct Damage {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Several values are the first one out of range: 17 for the 16-entry FIFO, 2341 for a sector
    // of at most 2340 bytes. 0xFFFFFFFF is read as -1.
    const Damage refused[] = {
        {"parameter count 17", 37, 17},        {"parameter count -1", 37, 0xFFFFFFFFu},
        {"response read index 17", 57, 17},    {"response count 99", 61, 99},
        {"last-sector size 2341", 4761, 2341}, {"last-sector size -1", 4761, 0xFFFFFFFFu},
        {"queued parameter count 200", 4925, 200}, {"XA history outside 16 bits", 4860, 0x7FFFFFFFu},
        {"CD-DA track 1000", 4832, 1000},      {"read minute -1", 4807, 0xFFFFFFFFu},
    };
    for (const Damage& d : refused) {
        std::vector<uint8_t> bad = good;
        put32(bad, d.offset, d.value);
        // Moves the live controller on from the state in good, so that even a load which applied
        // some fields before refusing would show up in the comparison.
        cdt::advance(10);
        const std::vector<uint8_t> before = save();
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), kSize), 0) << d.name;
        EXPECT_EQ(save(), before) << d.name << ": state changed by a refused load";
    }
    EXPECT_EQ(cdrom_snapshot_read(good.data(), kSize - 1), 0) << "wrong length";
    EXPECT_EQ(cdrom_snapshot_read(good.data(), kSize + 1), 0) << "wrong length";
    EXPECT_EQ(cdrom_snapshot_read(nullptr, kSize), 0);
}

TEST_F(CdromSnapshot, InstantRateZeroIsClampedNotDividedBy) {
    std::vector<uint8_t> a = save();
    put32(a, 4883, 0);  // speed divisor: instant mode
    put32(a, 4891, 0);  // instant rate 0
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdt::run(0x02, cdt::setloc_params(0));
    const uint64_t t0 = cdt::now();
    cdt::run(0x06);
    cdt::advance_until_flag(1000000);
    // At rate 1, one sector takes a sixtieth of a second: 33,868,800 / 60 = 564,480 cycles. The
    // rate is clamped to 1 to 4096, as the load of 99999 below shows.
    EXPECT_EQ(cdt::now() - t0, 564480u) << "one sector per frame";
    put32(a, 4891, 99999);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromSnapshot, ImplausibleSlotFieldsAreSanitised) {
    struct SlotCase {
        const char* name;
        uint32_t size, read_pos;
        int expect_size, expect_pos;
    };
    // Unlike the damage above, these values do not refuse the section; the load accepts it and
    // corrects the field. A position equal to the size is valid and means that the sector has been
    // read to its end.
    const SlotCase cases[] = {
        {"size above 2340 becomes 0", 5000, 0, 0, 0},
        {"negative size becomes 0", 0xFFFFFFF0u, 0, 0, 0},
        {"negative read position becomes 0", 2048, 0xFFFFFFFBu, 2048, 0},
        {"read position past the size becomes 0", 2048, 3000, 2048, 0},
        {"read position at the size is kept", 2048, 2048, 2048, 2048},
    };
    for (const SlotCase& c : cases) {
        std::vector<uint8_t> a = save();
        put32(a, 2413, c.size);
        put32(a, 2405, c.read_pos);
        ASSERT_EQ(cdrom_snapshot_read(a.data(), kSize), 1) << c.name;
        CdromDebugSnapshot d{};
        cdrom_debug_snapshot(&d);
        EXPECT_EQ(d.read_size, c.expect_size) << c.name;
        EXPECT_EQ(d.read_pos, c.expect_pos) << c.name;
        cdt::wr(cdt::kIndex, 0);
        cdt::wr(cdt::kReg3, 0x80);
        // 3000 reads exceed the largest possible slot of 2340 bytes, so each case also reads on
        // after its data has run out.
        for (int i = 0; i < 3000; ++i) cdt::rd(cdt::kReg2);  // never past the slot
        while (cdrom_dma_ready()) cdrom_dma_read();
    }
}

TEST_F(CdromSnapshot, FieldOffsetsFollowTheLayout) {
    cdt::run(0x0E, {0xA5});
    // The parameters are BCD while the section holds plain numbers: 0x12, 0x34, 0x56 become 12,
    // 34, 56. As an LBA that is (12 * 60 + 34) * 75 + 56 - 150 = 56456, kept although it lies far
    // beyond the end of this disc.
    cdt::run(0x02, {0x12, 0x34, 0x56});
    cdrom_set_instant_rate(77);
    const std::vector<uint8_t> a = save();
    EXPECT_EQ(a[1], 0x02) << "status";
    EXPECT_EQ(a[3], 0x1F) << "enable";
    EXPECT_EQ(a[4792], 12) << "seek minute, plain";
    EXPECT_EQ(a[4793], 34);
    EXPECT_EQ(a[4794], 56);
    int32_t lba;
    std::memcpy(&lba, a.data() + 4795, 4);
    EXPECT_EQ(lba, (12 * 60 + 34) * 75 + 56 - 150);
    EXPECT_EQ(a[4819], 0xA5) << "mode";
    uint32_t rate;
    std::memcpy(&rate, a.data() + 4891, 4);
    EXPECT_EQ(rate, 77u);
    std::memcpy(&lba, a.data() + 4757, 4);
    EXPECT_EQ(lba, -1) << "no sector read yet";
}

}  // namespace
