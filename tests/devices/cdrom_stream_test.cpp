// The read stream: sector periods, the speed divisor and instant mode, deferred and lost data-ready
// interrupts, the accelerated consumer wait, warm routes, DMA word counts and the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include "devices/cdrom_test_env.h"
#include "disc/disc_fixture.h"
#include "host_frame.h"

using cdt::Answer;

namespace {

// Built on first use and shared by every test in the process, since encoding the sectors and
// writing the files need not be repeated. The layout is 64 data sectors (LBA 0 to 63), then one
// audio track with a 150-sector pregap and 8 tone sectors, and the literal LBAs in the tests
// depend on it.
const cdt::TestDisc& disc() {
    static const cdt::TestDisc d = cdt::make_disc("stream", 64, 1, 8);
    return d;
}

// Each test starts from cdt::reset, so the clock is at 0 and the data disc is mounted. Tests that
// need another disc or speed call reset again themselves.
struct CdromStream : ::testing::Test {
    void SetUp() override { cdt::reset(disc().cue.c_str()); }
};

void setmode(uint8_t mode) { cdt::run(0x0E, {mode}); }

// There is no range check: offset + count must lie within the file, or the iterators run past its
// end.
std::vector<uint8_t> disc_bytes(const cdt::fs::path& file, size_t offset, size_t count) {
    const std::vector<uint8_t> all = disc_fixture::read_file(file);
    return std::vector<uint8_t>(all.begin() + long(offset), all.begin() + long(offset + count));
}

// Setloc + ReadN; returns the cycle of the command.
uint64_t start_read(int32_t lba, uint8_t cmd = 0x06) {
    // Setloc is answered and acknowledged before t0 is read. Neither run() steps the clock, so t0
    // is also the cycle at which the caller begins to wait.
    cdt::run(0x02, cdt::setloc_params(lba));
    const uint64_t t0 = cdt::now();
    EXPECT_EQ(cdt::run(cmd), (Answer{3, {0x22}}));
    return t0;
}

// Request bit on, the whole current sector through the data register.
std::vector<uint8_t> read_data(int bytes) {
    cdt::wr(cdt::kIndex, 0);
    cdt::wr(cdt::kReg3, 0x80);
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(cdt::rd(cdt::kReg2));
    return out;
}

// Takes four bytes out of the current sector, low byte first. On a data sector of the test disc
// that word is its LBA, so one call tells which sector the drive is presenting.
uint32_t first_word() {
    std::vector<uint8_t> b = read_data(4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The CPU clock of 33,868,800 Hz gives 451,584 cycles per sector at 75 sectors a second and
// 225,792 at 150. A divisor divides that period, and outside instant mode the first sector takes
// two periods: double speed with divisor 4 gives 225792 / 4 = 56448, and 112896 for the first.
TEST_F(CdromStream, SectorPeriodsBySpeedDivisorAndMode) {
    struct PeriodCase {
        const char* name;
        uint8_t mode;
        int divisor;
        int rate;
        uint64_t first, next;
    };
    // Instant mode (divisor 0) shares one 60 Hz frame of 564,480 cycles among the rate: 564480 /
    // 32 = 17640, for the first sector too. At 4096 the quotient is only 137, so the 500-cycle
    // floor applies. Mode bits 0x40 and 0x08 keep the drive at its own speed whatever the divisor.
    const PeriodCase cases[] = {
        {"single speed", 0x00, 1, 32, 903168, 451584},
        {"double speed", 0x80, 1, 32, 451584, 225792},
        {"double speed, divisor 2", 0x80, 2, 32, 225792, 112896},
        {"double speed, divisor 4", 0x80, 4, 32, 112896, 56448},
        {"single speed, divisor 4", 0x00, 4, 32, 225792, 112896},
        {"instant, 32 per frame", 0x80, 0, 32, 17640, 17640},
        {"instant, 4096 per frame (500-cycle floor)", 0x00, 0, 4096, 500, 500},
        {"XA-ADPCM mode is never accelerated", 0xC0, 4, 32, 451584, 225792},
        {"XA filter mode is never accelerated", 0x88, 0, 32, 451584, 225792},
        {"negative divisor: the 500-cycle floor", 0x80, -3, 32, 500, 500},
    };
    for (const PeriodCase& c : cases) {
        // The reset has to come before the settings, because it puts the instant rate back to 32
        // and the divisor back to 1.
        cdt::reset(disc().cue.c_str());
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        setmode(c.mode);
        uint64_t t = start_read(4);
        for (int s = 0; s < 4; ++s) {
            ASSERT_EQ(cdt::advance_until_flag(2000000), 1) << c.name << " sector " << s;
            EXPECT_EQ(cdt::now() - t, s == 0 ? c.first : c.next) << c.name << " sector " << s;
            t = cdt::now();
            // The word is read and the INT1 acknowledged in the cycle the sector arrives. An
            // interrupt left pending would hold an accelerated read for its consumer and lengthen
            // the next measured period.
            EXPECT_EQ(first_word(), uint32_t(4 + s)) << c.name << " the sector carries its LBA";
            EXPECT_EQ(cdt::take(), (Answer{1, {0x22}})) << c.name;
        }
    }
}

TEST_F(CdromStream, InterruptSignalledFiveThousandCyclesAfterDataReady) {
    const uint64_t t0 = start_read(0);
    // advance_until_flag would stop at cycle 903168, when the flag register first shows INT1.
    // Waiting on the recorder instead catches the later moment at which the interrupt reaches the
    // interrupt controller.
    EXPECT_EQ(cdt::advance_to_irq(2000000), 1);
    EXPECT_EQ(cdt::g_irqs.back().cycle - t0, 903168u + 5000u);
}

TEST_F(CdromStream, BootReadsAtDivisorOneUntilTheGameStarts) {
    // The game speed is only stored here: the first read still takes two single-speed periods,
    // 903168 cycles. After cdrom_notify_game_started the same read takes 903168 / 4 = 225792.
    cdrom_set_game_speed(4);
    uint64_t t0 = start_read(0);
    cdt::advance_until_flag(2000000);
    EXPECT_EQ(cdt::now() - t0, 903168u);
    cdt::take();
    // Pause, with its second answer taken as well, ends the stream so that the next ReadN pays the
    // full start delay again instead of continuing.
    cdt::run(0x09);
    cdt::second();
    cdrom_notify_game_started();
    t0 = start_read(0);
    cdt::advance_until_flag(2000000);
    EXPECT_EQ(cdt::now() - t0, 225792u);
    cdrom_init(nullptr);
    cdt::take();
    t0 = start_read(0);
    cdt::advance_until_flag(2000000);
    EXPECT_EQ(cdt::now() - t0, 903168u) << "cdrom_init returns to divisor 1";
}

TEST_F(CdromStream, SectorDuringUnacknowledgedInterruptIsDeferredThenLost) {
    start_read(10);
    // INT3 of ReadN left unacknowledged (the start_read helper took it; raise another).
    cdt::command(0x01);
    // Two single-speed periods bring sector 10 while the Getstat answer still occupies the flag.
    // The sector is held back as a pending data-ready, counted in int1_pended but not yet in
    // int1_lost.
    cdt::advance(903168);
    EXPECT_EQ(cdt::flag(), 3) << "the sector was not announced";
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.pending_dataready, 1);
    EXPECT_EQ(snap.int1_pended, 1u);
    cdt::advance(451584);  // a second sector before the acknowledge
    // Sector 11 takes the place of the waiting sector 10: one announcement is lost, while both
    // sectors count as pended.
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.int1_lost, 1u);
    EXPECT_EQ(snap.int1_pended, 2u);
    cdt::response();
    const uint64_t t_ack = cdt::now();
    cdt::ack();
    EXPECT_EQ(cdt::flag(), 0);
    const size_t irqs = cdt::g_irqs.size();
    cdt::advance_until_flag(1000);
    EXPECT_EQ(cdt::now() - t_ack, 500u) << "the acknowledge schedules the data-ready 500 cycles later";
    // The deferred data-ready keeps the usual 5000-cycle delay to the interrupt controller, so the
    // interrupt comes 500 + 5000 = 5500 cycles after the acknowledge. Exactly one is raised for
    // the two sectors.
    EXPECT_EQ(cdt::advance_to_irq(10000), 1);
    EXPECT_EQ(cdt::g_irqs.size(), irqs + 1);
    EXPECT_EQ(cdt::g_irqs.back().cycle - t_ack, 5500u);
    EXPECT_EQ(first_word(), 11u) << "the INT1 announces the newer sector";
    EXPECT_EQ(cdt::take(), (Answer{1, {0x22}}));

    // Records are numbered from 0, so the total is one past the newest. seq - 1 is sector 11,
    // which was armed and exposed, seq - 2 is sector 10, which was lost, and asking for seq itself
    // returns 0.
    const uint64_t seq = cdrom_timing_total();
    CdromTimingRecord rec{};
    ASSERT_EQ(cdrom_timing_record(seq - 1, &rec), 1);
    EXPECT_EQ(rec.flags, kCdTimingData | kCdTimingPended | kCdTimingArmed | kCdTimingExposed);
    ASSERT_EQ(cdrom_timing_record(seq - 2, &rec), 1);
    EXPECT_EQ(rec.flags, kCdTimingData | kCdTimingPended | kCdTimingLost);
    EXPECT_EQ(cdrom_timing_record(seq, &rec), 0);
}

TEST_F(CdromStream, SectorDuringDmaSwitchesSlotWithoutInterrupt) {
    start_read(20);
    cdt::command(0x01);  // flag pending
    // With a transfer running, the arriving sector becomes current without an INT1, and nothing is
    // left pending to be announced later. The DMA read at the end must therefore return 20, the
    // LBA of that sector.
    cdt::g_dma_active = 1;
    cdt::advance(903168);
    EXPECT_EQ(cdt::flag(), 3);
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.pending_dataready, 0);
    EXPECT_EQ(snap.read_size, 2048) << "the new sector is current at once";
    CdromTimingRecord rec{};
    ASSERT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &rec), 1);
    EXPECT_EQ(rec.flags, kCdTimingData | kCdTimingDma);
    cdt::wr(cdt::kIndex, 0);
    cdt::wr(cdt::kReg3, 0x80);
    EXPECT_EQ(cdrom_dma_read(), 20u);
}

TEST_F(CdromStream, AcceleratedDriveWaitsForItsConsumer) {
    cdrom_set_speed(2);
    setmode(0x80);
    start_read(0);
    ASSERT_EQ(cdt::advance_until_flag(400000), 1);
    const uint64_t t1 = cdt::now();
    // INT1 left unacknowledged, no DMA: the clock is held for one normal-speed period, then runs.
    cdt::advance(225792 + 112896 + 16384);
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.int1_pended, 1u) << "the next sector still arrived";
    EXPECT_GT(snap.accel_consumer_waits, 0u);
    EXPECT_GE(snap.accel_consumer_wait_cycles, 225792u);
    EXPECT_LE(snap.accel_consumer_wait_cycles, 225792u + 16384u) << "held until one period has passed";
    const uint64_t seq = cdrom_timing_total() - 1;
    CdromTimingRecord rec{};
    ASSERT_EQ(cdrom_timing_record(seq, &rec), 1);
    // The arrival itself must have moved, not only the counters: the record shows the sector no
    // earlier than hold plus period after the first data-ready.
    EXPECT_GE(rec.actual_cycle - t1, 225792u + 112896u);
}

// A controller that only counts down to its next event comes to the same interrupts at the same
// cycles whether it is stepped at its events only or many times between them (the service steps
// it so when no register is read), each interrupt acknowledged at its cycle. An accelerated read held for its consumer, or an open lid, does
// something of its own at each step: then it is not steady.
TEST_F(CdromStream, SteadyWhileItOnlyCountsDown) {
    std::vector<std::vector<cdt::IrqRecord>> runs;
    // 0 means stepping from event to event. 997 caps each step, so the same stretch of time is cut
    // into many more pieces.
    for (const uint64_t between : {uint64_t{0}, uint64_t{997}}) {
        SCOPED_TRACE(between);
        SetUp();
        EXPECT_EQ(cdrom_advance_steady(), 1) << "idle";
        start_read(0);
        const uint64_t end = cdt::now() + 2000000;
        size_t taken = 0;
        while (cdt::now() < end) {
            uint64_t step = cdrom_cycles_to_irq(0xFFFFFFFFu);
            // A step of 0 would leave the clock where it is and the loop would never end.
            if (step == 0) step = 1;
            if (between && step > between) step = between;
            step = std::min(step, end - cdt::now());
            ASSERT_EQ(cdrom_advance_steady(), 1) << "reading at the drive's own speed";
            psx_cycle_count += step;
            cdrom_advance(uint32_t(step));
            if (cdt::g_irqs.size() > taken) {  // at the interrupt's cycle in both runs
                cdt::take();
                taken = cdt::g_irqs.size();
            }
        }
        // The copy has to be taken before the next SetUp, which clears g_irqs.
        runs.push_back(cdt::g_irqs);
    }
    // Guards against two empty lists comparing equal. Within 2,000,000 cycles the data interrupts
    // fall at 908168, 1359752 and 1811336 after the ReadN, and a fourth would come too late.
    ASSERT_GE(runs[0].size(), 3u);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
        EXPECT_EQ(runs[0][i].cycle, runs[1][i].cycle) << i;
        EXPECT_EQ(runs[0][i].detail, runs[1][i].detail) << i;
    }

    SetUp();
    cdrom_set_speed(2);
    setmode(0x80);
    start_read(0);
    ASSERT_EQ(cdt::advance_until_flag(400000), 1);
    // The INT1 is left unacknowledged, and 1000 cycles is well inside the 225,792-cycle hold.
    cdt::advance(1000);
    EXPECT_EQ(cdrom_advance_steady(), 0) << "an accelerated read waiting for its consumer";

    SetUp();
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_advance_steady(), 0) << "the lid open";
}

// The device service asks whether the drive is steady once after each change it sees: a change
// made from outside the drive's own steps and register accesses (the host's lid, its speed
// settings, the game's start) must tell it, or polled reads go on trusting the old answer.
TEST_F(CdromStream, ChangesFromOutsideTellTheDeviceService) {
    const struct {
        const char* name;
        void (*change)();
    } cases[] = {
        {"lid opened by the host", [] { debug_force_cd_reinsert(); }},
        {"read speed", [] { cdrom_set_speed(2); }},
        {"instant rate", [] { cdrom_set_instant_rate(8); }},
        {"game started", [] { cdrom_notify_game_started(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // reset does not clear g_reschedules and may itself add to it, so the count is taken after
        // SetUp and only the increase is checked.
        const int before = cdt::g_reschedules;
        c.change();
        EXPECT_GT(cdt::g_reschedules, before);
    }
}

// Three sector sizes reach the DMA port: 2048 bytes (512 words), 2340 bytes, which is a raw sector
// without its 12 sync bytes (585 words), and 2060 bytes, a 12-byte header and subheader before the
// user data (515 words). Mode bit 0x20 selects the whole sector, and the image type decides
// between the last two.
TEST_F(CdromStream, DmaWordCountsAndSectorForms) {
    // 2048-byte form.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    setmode(0x20);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585) << "empty slot, whole-sector mode";
    setmode(0x00);
    start_read(7);
    cdt::advance_until_flag(2000000);
    cdt::wr(cdt::kIndex, 0);
    EXPECT_EQ(cdrom_dma_ready(), 0) << "no request bit";
    EXPECT_EQ(cdrom_dma_read(), 0u);
    cdt::wr(cdt::kReg3, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    std::vector<uint32_t> words;
    while (cdrom_dma_ready()) words.push_back(cdrom_dma_read());
    ASSERT_EQ(words.size(), 512u);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(uint8_t(words[i / 4] >> (8 * (i % 4))), cdt::data_byte(7, i)) << "byte " << i;
    EXPECT_EQ(cdrom_dma_read(), 0u) << "exhausted";
    cdt::take();

    // Whole-sector form from the raw image: header, subheader, user data, EDC/ECC.
    cdt::reset(disc().cue.c_str());
    setmode(0x20);
    start_read(9);
    cdt::advance_until_flag(2000000);
    cdt::wr(cdt::kIndex, 0);
    cdt::wr(cdt::kReg3, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585);
    words.clear();
    while (cdrom_dma_ready()) words.push_back(cdrom_dma_read());
    ASSERT_EQ(words.size(), 585u);
    EXPECT_EQ(words[0], 0x02090200u) << "BCD 00:02:09 (LBA 9 + 150), mode 2";
    // In byte order this is 00 00 08 00: the third subheader byte is the submode 0x08 that
    // make_disc gave the encoder.
    EXPECT_EQ(words[1], 0x00080000u) << "subheader";
    EXPECT_EQ(words[3], 9u) << "user data from byte 12";

    // Synthesised 2060-byte form from a 2048-byte image.
    cdt::reset(disc().iso.c_str());
    setmode(0x20);
    start_read(9);
    cdt::advance_until_flag(2000000);
    cdt::wr(cdt::kIndex, 0);
    cdt::wr(cdt::kReg3, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515);
    words.clear();
    while (cdrom_dma_ready()) words.push_back(cdrom_dma_read());
    ASSERT_EQ(words.size(), 515u);
    EXPECT_EQ(words[0], 0x02090200u) << "BCD 00:02:09 of the read position, mode 2";
    // A 2048-byte image stores no subheader, so both subheader words are zero here, unlike in the
    // raw image above.
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], 9u);
}

TEST_F(CdromStream, GetlocLReportsTheLastSectorHeader) {
    start_read(30);
    cdt::advance_until_flag(2000000);
    cdt::take();
    // LBA 30 + 150 = 180 frames, which is 00:02:30 in BCD, followed by mode 2 and the subheader
    // with submode 0x08. GetlocP instead gives track 1, index 1, relative 00:00:31 and absolute
    // 00:02:31.
    EXPECT_EQ(cdt::run(0x10), (Answer{3, {0x00, 0x02, 0x30, 0x02, 0x00, 0x00, 0x08, 0x00}}));
    EXPECT_EQ(cdt::run(0x11), (Answer{3, {0x01, 0x01, 0x00, 0x00, 0x31, 0x00, 0x02, 0x31}}))
        << "GetlocP: the stream's next sector";
}

TEST_F(CdromStream, PauseDelayFollowsThePosition) {
    setmode(0x80);
    start_read(30);
    cdt::advance_until_flag(2000000);
    cdt::take();
    const uint64_t t0 = cdt::now();
    EXPECT_EQ(cdt::run(0x09), (Answer{3, {0x02}}));
    cdt::advance_until_flag(4000000);
    // The position is 31, the sector after the one just delivered. In integer arithmetic 31 *
    // 42596 / 4500 is 293, so the second answer is due 1,124,877 cycles after the command.
    EXPECT_EQ(cdt::now() - t0, uint64_t(31 * 42596 / 4500 + 1124584));
    EXPECT_EQ(cdt::take(), (Answer{2, {0x02}}));
}

TEST_F(CdromStream, ReadNContinuesWhenTheTargetIsTheNextSector) {
    start_read(3);
    cdt::advance_until_flag(2000000);
    cdt::take();
    cdt::run(0x02, cdt::setloc_params(4));
    const uint64_t t = cdt::now();
    EXPECT_EQ(cdt::run(0x06), (Answer{3, {0x22}}));
    cdt::advance_until_flag(2000000);
    // A fresh read would need two periods, 903168 cycles. Setloc to LBA 4 after sector 3 names the
    // sector the stream is about to deliver, so the ReadN does not restart it.
    EXPECT_EQ(cdt::now() - t, 451584u) << "the stream went on: one single-speed period";
    EXPECT_EQ(first_word(), 4u);
}

// A route moves on with Setloc commands: its arm LBA (20) arms it, its first entry (40) straight
// after activates it, and each later entry advances next_entry. A Setloc outside the sequence
// counts as a mismatch and drops the route.
TEST_F(CdromStream, WarmRouteArmActivateMismatch) {
    const int32_t lbas[3] = {40, 41, 42};
    cdrom_register_warm_route(20, lbas, 3, 64);
    char json[1024];
    auto stats = [&] {
        cdrom_warm_route_stats_json(json, sizeof json);
        return std::string(json);
    };
    EXPECT_EQ(stats(),
              "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":20,"
              "\"route_entries\":3,\"next_entry\":0,\"rate\":64,\"matches\":0,\"mismatches\":0,\"sectors\":0,"
              "\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    cdt::run(0x02, cdt::setloc_params(20));
    EXPECT_NE(stats().find("\"armed\":1,\"active\":0"), std::string::npos) << stats();
    EXPECT_EQ(cdt::run(0x02, cdt::setloc_params(40)), (Answer{3, {0x02}}));
    EXPECT_NE(stats().find("\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"next_entry\":1,\"rate\":64,\"matches\":1"), std::string::npos) << stats();
    cdt::run(0x02, cdt::setloc_params(40));
    EXPECT_NE(stats().find("\"next_entry\":1"), std::string::npos) << "same LBA again changes nothing";

    // The active route's rate: 564480 / 64 = 8820 cycles per sector, at divisor 1.
    uint64_t t = cdt::now();
    cdt::run(0x06);
    for (int s = 0; s < 3; ++s) {
        cdt::advance_until_flag(1000000);
        EXPECT_EQ(cdt::now() - t, 8820u) << "sector " << s;
        t = cdt::now();
        cdt::take();
    }
    EXPECT_NE(stats().find("\"sectors\":3"), std::string::npos) << stats();
    cdt::run(0x09);
    cdt::second();
    cdt::run(0x02, cdt::setloc_params(41));
    EXPECT_NE(stats().find("\"next_entry\":2"), std::string::npos) << stats();
    // LBA 5 is not an entry of the active route, so the route ends and active_route goes back to
    // -1. The table keeps the route, which can be armed again below.
    cdt::run(0x02, cdt::setloc_params(5));
    EXPECT_NE(stats().find("\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"mismatches\":1"), std::string::npos) << stats();

    // Armed, then a first LBA no route starts with: a mismatch, disarmed.
    cdt::run(0x02, cdt::setloc_params(20));
    cdt::run(0x02, cdt::setloc_params(41));
    EXPECT_NE(stats().find("\"armed\":0,\"active\":0"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"mismatches\":2"), std::string::npos) << stats();

    cdrom_warm_route_set_enabled(0);
    cdt::run(0x02, cdt::setloc_params(20));
    EXPECT_NE(stats().find("\"enabled\":0,\"armed\":0"), std::string::npos) << stats();

    // cdrom_init empties the table: routes are registered after it.
    cdrom_init(nullptr);
    EXPECT_NE(stats().find("\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                           "\"arm_lba\":-1,\"route_entries\":0"),
              std::string::npos)
        << stats();
}

TEST_F(CdromStream, WarmRouteRegistrationRules) {
    // The array has 65 elements so that the count 65 case is refused for its count and not for a
    // list that is too short. A count of 64 is still accepted, as the last case shows.
    const int32_t lbas[65] = {1};
    struct Reg {
        const char* name;
        int arm, count;
        const int32_t* list;
        int rate;
        int routes_after;
        int rate_after;
    };
    const Reg cases[] = {
        {"count 0", 5, 0, lbas, 10, 0, 0},        {"count 65", 5, 65, lbas, 10, 0, 0},
        {"no list", 5, 1, nullptr, 10, 0, 0},     {"negative arm LBA", -1, 1, lbas, 10, 0, 0},
        {"rate 0 clamps to 1", 5, 1, lbas, 0, 1, 1}, {"rate 10000 clamps to 4096", 5, 64, lbas, 10000, 1, 4096},
    };
    char json[1024];
    for (const Reg& c : cases) {
        cdrom_init(nullptr);
        cdrom_register_warm_route(c.arm, c.list, c.count, c.rate);
        cdrom_warm_route_stats_json(json, sizeof json);
        const std::string s = json;
        EXPECT_NE(s.find("\"routes\":" + std::to_string(c.routes_after) + ","), std::string::npos) << c.name << s;
        // The rate is checked only where a route was stored, since a refused registration leaves
        // none to report.
        if (c.routes_after) {
            EXPECT_NE(s.find("\"rate\":" + std::to_string(c.rate_after) + ","), std::string::npos) << c.name;
        }
    }
    cdrom_init(nullptr);
    // Each route gets its own arm LBA, 100 to 116, so the seventeenth is turned away because the
    // table is full and not as a repeat.
    for (int i = 0; i < 17; ++i) cdrom_register_warm_route(100 + i, lbas, 1, 8);
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"routes\":16,"), std::string::npos) << "the 17th route is ignored";
    cdrom_warm_route_stats_json(nullptr, 10);
    // The marker shows that a buffer size of 0 writes nothing, not even a terminating zero.
    json[0] = 'x';
    cdrom_warm_route_stats_json(json, 0);
    EXPECT_EQ(json[0], 'x');
}

TEST_F(CdromStream, TimingStatsJsonKeyOrderAndCounts) {
    cdrom_timing_reset();
    setmode(0x80);
    start_read(0);
    for (int s = 0; s < 5; ++s) {
        // Waiting for the raised interrupt, and not just the flag, lets each sector be exposed
        // before it is acknowledged. That gives five exposures of 5000 cycles each.
        cdt::advance_to_irq(1000000);
        cdt::take();
    }
    char json[4096];
    const int n = cdrom_timing_stats_json(json, sizeof json);
    EXPECT_EQ(n, int(std::strlen(json)));
    std::vector<std::string> keys;
    const std::string s = json;
    const std::regex key("\"([a-z0-9_]+)\":");
    for (std::sregex_iterator it(s.begin(), s.end(), key), end; it != end; ++it)
        keys.push_back((*it)[1]);
    const std::vector<std::string> expected = {
        "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early", "schedule_late",
        "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg", "arm_delay_max",
        "intc_exposed", "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost",
        "dma_refills", "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles", "pause_count",
        "pause_cycles", "seek_count", "seek_cycles", "motor_count", "motor_cycles", "stop_count", "stop_cycles",
        "latency_upper_cycles"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(s.front(), '"') << "no surrounding braces";
    EXPECT_NE(s.find("\"stream_starts\":1,\"records\":5,\"dropped\":0,\"data_sectors\":5,\"schedule_exact\":5,"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"late_bins\":[5,0,0,0,0],\"irq_armed\":5,\"arm_delay_avg\":0,\"arm_delay_max\":0,"
                     "\"intc_exposed\":5,\"exposure_delay_avg\":5000,\"exposure_delay_max\":5000"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"read_start_count\":1,\"read_start_cycles\":451584,"), std::string::npos) << s;
    // Five sectors have four gaps between them, so the span is 4 * 225792 = 903168 cycles.
    EXPECT_NE(s.find("\"data_span_cycles\":" + std::to_string(4 * 225792)), std::string::npos) << s;
    char tiny[8];
    EXPECT_EQ(cdrom_timing_stats_json(tiny, sizeof tiny), n) << "the formatted length even when cut";
}

TEST_F(CdromStream, LoadInProgressLastsThirtyFramesAfterABurst) {
    s_frame_count = 500;  // bursts of earlier tests ended at frame 0
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    // The burst history outlives cdrom_init, so the test compares the total with this starting
    // value and expects one more.
    const uint32_t bursts = cdrom_get_burst_total();
    s_frame_count = 1000;
    start_read(0);
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "reading";
    cdt::advance_until_flag(2000000);
    cdt::take();
    cdt::run(0x09);
    cdt::second();
    EXPECT_EQ(cdrom_data_read_active(), 0);
    // The burst ended at frame 1000. A distance of 30 frames still counts as loading, and 31 does
    // not.
    s_frame_count = 1030;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 1031;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    CdromBurst b[4];
    EXPECT_EQ(cdrom_get_burst_total(), bursts + 1);
    ASSERT_GE(cdrom_get_bursts(b, 4), 1);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[0].start_frame, 1000u);
    EXPECT_EQ(b[0].divisor, 1u);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
}

// Sectors that cannot be read arrive as zeros; an audio track reads as data bytes; nothing crashes.
TEST_F(CdromStream, UnreadableAndAudioSectors) {
    struct Where {
        const char* name;
        int32_t lba;
    };
    // The second value is LBA 449849. Setloc adds 150 to make 449999, which is 99:59:74, the
    // highest address two BCD digits per field can hold.
    const Where cases[] = {{"past the lead-out", 5000}, {"far past the lead-out (99:59:74)", 99 * 4500 + 59 * 75 + 74 - 150}};
    for (const Where& c : cases) {
        cdt::reset(disc().cue.c_str());
        start_read(c.lba);
        ASSERT_EQ(cdt::advance_until_flag(2000000), 1) << c.name;
        const std::vector<uint8_t> bytes = read_data(2048);
        EXPECT_EQ(bytes, std::vector<uint8_t>(2048, 0)) << c.name;
    }
    cdt::reset(disc().cue.c_str());
    start_read(64 + 150 + 2);  // inside audio track 2
    ASSERT_NE(cdt::advance_until_flag(2000000), 0);
    const std::vector<uint8_t> bytes = read_data(8);
    // The audio file begins with its 150-sector pregap, so this disc sector is number 152 in the
    // file. The data register starts 24 bytes into the raw sector, after the space that sync,
    // header and subheader take in a Mode 2 sector.
    std::vector<uint8_t> bin = disc_bytes(disc().audio_bins[0], (150 + 2) * 2352 + 24, 8);
    EXPECT_EQ(bytes, bin);
}

TEST_F(CdromStream, BrokenDiscsLeaveAnEmptyDrive) {
    const cdt::fs::path dir = cdt::scratch("broken");
    // The first track's file exists and only the second is absent, yet the whole disc must be
    // refused and not mounted in part.
    disc_fixture::write_text(dir / "missing.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                                  "FILE \"gone.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    cdt::fs::copy_file(disc().data_bin, dir / "data.bin");
    disc_fixture::write_text(dir / "empty.cue", "");
    disc_fixture::write_file(dir / "empty.bin", {});
    const char* names[] = {"missing.cue", "empty.cue", "empty.bin", "nothing-here.cue"};
    for (const char* name : names) {
        cdt::reset((dir / name).c_str());
        EXPECT_EQ(cdrom_has_disc(), 0) << name;
        EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x10}})) << name;
        // Commands that need a disc fail with INT5, and the status 0x11 is the 0x10 of the empty
        // drive plus the error bit. Getstat and 0x1E are still answered normally.
        EXPECT_EQ(cdt::run(0x06), (Answer{5, {0x11}})) << name;
        EXPECT_EQ(cdt::run(0x1E), (Answer{3, {0x10}})) << name;
        EXPECT_EQ(cdt::second(), (Answer{2, {0x10}})) << name;
        EXPECT_EQ(cdt::run(0x03, {0x02}), (Answer{5, {0x11}})) << name;
    }
}

}  // namespace
