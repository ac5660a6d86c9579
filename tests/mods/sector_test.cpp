// Sector patching through the real disc reader (iso_read_sector / iso_read_raw_sector with the
// hook the runtime registers) on a hand-made MODE2/2352 image: Form 1, Form 2 and Mode 1 sectors.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/cd_sector.h"
#include "disc/iso_reader_c.h"
#include "runtime_fixture.h"

using namespace KestrovanV4;
using namespace modtest;

namespace {

// Both special sectors must lie below kSectors and away from the ones the tests use as Form 1 (0,
// 3, 4, 5, 7 and 10 to 12). Moving one would change what those tests exercise.
constexpr uint32_t kSectors = 16;
constexpr uint32_t kForm2 = 13, kMode1 = 14;

// The sum wraps to 8 bits, so the value depends on sector and offset and neighbouring bytes
// differ. For sector 3, offset 40 it is 21 + 120 + 1 = 142.
uint8_t user_byte(uint32_t lba, uint32_t i) { return uint8_t(lba * 7 + i * 3 + 1); }

std::vector<uint8_t> image() {
    std::vector<uint8_t> bin(size_t(kSectors) * 2352);
    for (uint32_t lba = 0; lba < kSectors; ++lba) {
        // 2324 bytes is the user area of a Form 2 sector. Form 1 and Mode 1 sectors hold the first
        // 2048 of the same pattern, so user_byte describes the start of the user data in each
        // kind.
        uint8_t user[2324];
        for (uint32_t i = 0; i < sizeof user; ++i) user[i] = user_byte(lba, i);
        uint8_t* s = bin.data() + size_t(lba) * 2352;
        if (lba == kForm2) {
            PS1::cd_encode_mode2_form2(lba, user, 0x20, s);
        } else if (lba == kMode1) {
            // The Mode 1 sector is laid out by hand: sync, mode byte 1 at offset 15 and user data
            // from 16, where the Mode 2 sectors have theirs from 24. The address bytes 12 to 14
            // and what follows the user data stay zero.
            static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
            std::memcpy(s, sync, 12);
            s[15] = 1;
            std::memcpy(s + 16, user, 2048);
        } else {
            PS1::cd_encode_mode2_form1(lba, user, 0x08, s);
        }
    }
    return bin;
}

// pos counts bytes of the raw image, so a disc_user patch takes its expected bytes from sector *
// 2352 + 24 + offset. The caller keeps pos + n inside the image.
std::string hex_at(const std::vector<uint8_t>& bin, uint64_t pos, size_t n) {
    return hex_bytes(std::span<const uint8_t>(bin.data() + pos, n));
}

// A test calls plan() first, then mod_runtime_enable_disc_patches(), and compares what raw() and
// user() return with the image kept in memory. Without the enabling call the reads stay stock.
class SectorPatching : public RuntimeFixture {
protected:
    std::vector<uint8_t> bin = image();
    fs::path cue = dir / "hand.cue";
    // Stays null until plan() gets as far as iso_open, and TearDown closes whatever is here.
    PS1::ISOReader* reader = nullptr;

    // The base set-up runs first because this override replaces it. The cue sheet names the image
    // by a relative path, so both files go into the same folder.
    void SetUp() override {
        RuntimeFixture::SetUp();
        write_bytes(dir / "hand.bin", bin);
        write_file(cue, "FILE \"hand.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    }
    void TearDown() override { iso_close(reader); }
    // Commits `tables` (patches of feature f) for this disc and opens the reader.
    void plan(const std::string& tables, const std::map<std::string, std::string>& files = {}) {
        // The package's disc target is made from the whole image, which ties its patches to this
        // very disc.
        add("s", pkg_manifest("s", pkg_feature("f") + tables, "1.0.0",
                              disc_target(std::string(bin.begin(), bin.end()))),
            files);
        ASSERT_TRUE(init());
        std::string error;
        ASSERT_TRUE(commit(cue, &error)) << error;
        // An empty plan would let the checks for stock bytes pass without testing anything, so at
        // least one write or overlay must have been committed.
        ASSERT_FALSE(mods().committed.writes.empty() && mods().committed.overlays.empty());
        reader = iso_open(cue.c_str());
        ASSERT_NE(reader, nullptr);
    }
    // The ASSERT macros need a function returning void, so a failed read is recorded with EXPECT
    // and the zero-filled buffer is still returned.
    std::vector<uint8_t> raw(uint32_t lba) {
        std::vector<uint8_t> b(2352);
        EXPECT_EQ(iso_read_raw_sector(reader, lba, b.data(), b.size()), 1);
        return b;
    }
    std::vector<uint8_t> user(uint32_t lba) {
        std::vector<uint8_t> b(2048);
        EXPECT_EQ(iso_read_sector(reader, lba, b.data(), b.size()), 1);
        return b;
    }
    // Copies from the image in memory, which stays unpatched whatever the reader delivers.
    std::vector<uint8_t> stock_raw(uint32_t lba) {
        return {bin.begin() + lba * 2352, bin.begin() + (lba + 1) * 2352};
    }
};

TEST_F(SectorPatching, EachReadGetsThePatchesOfItsCoordinates) {
    // The same sector has different addresses in the two coordinate systems: in sector 5 the raw
    // patch is at 11760 + 100 = 11860 and the user patch at 10240 + 10 = 10250.
    const uint64_t raw5 = 5 * 2352 + 100, user5 = 5 * 2048 + 10;
    const uint64_t raw_f2 = kForm2 * 2352 + 200, user_f2 = kForm2 * 2048 + 20;
    const uint64_t raw_m1 = kMode1 * 2352 + 300, user_m1 = kMode1 * 2048 + 30;
    // The last patch guards four bytes of sector 7 but replaces just those at offsets 1 and 3.
    plan(pkg_patch("disc_raw", raw5, hex_at(bin, raw5, 2), "aaaa") +
         pkg_patch("disc_user", user5, hex_at(bin, 5 * 2352 + 24 + 10, 2), "bbbb") +
         pkg_patch("disc_raw", raw_f2, hex_at(bin, raw_f2, 1), "cc") +
         pkg_patch("disc_user", user_f2, hex_at(bin, kForm2 * 2352 + 24 + 20, 1), "dd") +
         pkg_patch("disc_raw", raw_m1, hex_at(bin, raw_m1, 1), "ee") +
         pkg_patch("disc_user", user_m1, hex_at(bin, kMode1 * 2352 + 24 + 30, 1), "ff") +
         pkg_patch("disc_user", 7 * 2048 + 4, hex_at(bin, 7 * 2352 + 24 + 4, 4),
                   "fields = [{ offset = 1, replace = \"11\" }, { offset = 3, replace = \"33\" }]"));

    EXPECT_EQ(raw(5), stock_raw(5)) << "start-up reads before enabling see stock sectors";
    mod_runtime_enable_disc_patches();

    // User offset 10 is raw offset 34, so the two patches of sector 5 touch separate bytes and
    // both must show in one raw read.
    std::vector<uint8_t> want = stock_raw(5);
    want[100] = want[101] = 0xaa;
    want[24 + 10] = want[24 + 11] = 0xbb;
    EXPECT_EQ(raw(5), want) << "Form 1: raw patches, then the user patches in its user area";
    EXPECT_EQ(user(5)[10], 0xbb);
    // Raw offset 100 is user offset 76, whose stock value is 35 + 228 + 1 = 264, wrapped to 8. A
    // leaked raw patch would show 0xaa here.
    EXPECT_EQ(user(5)[100 - 24], stock_raw(5)[100]) << "a user read gets no raw patch";

    // The whole sector is compared, so the user patch for this sector would be noticed if it
    // reached the raw view. It shows up in the user read further down.
    want = stock_raw(kForm2);
    want[200] = 0xcc;
    EXPECT_EQ(raw(kForm2), want) << "Form 2: raw patches only";
    want = stock_raw(kMode1);
    want[300] = 0xee;
    EXPECT_EQ(raw(kMode1), want) << "Mode 1: raw patches only";
    EXPECT_EQ(user(kForm2)[20], 0xdd);

    // User offset 4 is raw offset 28. Bytes 4 and 6 keep their stock values, while 5 and 7 become
    // 11 and 33.
    const std::vector<uint8_t> seven = user(7);
    EXPECT_EQ(hex_bytes(std::span<const uint8_t>(seven.data() + 4, 4)),
              hex_at(bin, 7 * 2352 + 28, 1) + "11" + hex_at(bin, 7 * 2352 + 30, 1) + "33");
    // EDC and ECC stay as the stock sector had them.
    EXPECT_TRUE(std::equal(want.begin() + 2072, want.end(), stock_raw(kMode1).begin() + 2072));
    // 2072 is 24 + 2048, the first byte after the Form 1 user area. Sector 5 has patched user
    // bytes, yet its tail is not recomputed.
    const std::vector<uint8_t> five = raw(5);
    EXPECT_TRUE(std::equal(five.begin() + 2072, five.end(), stock_raw(5).begin() + 2072));
}

TEST_F(SectorPatching, OverlaySpansThreeSectors) {
    std::string payload(3000, 0);
    // A period of 251 divides neither 256 nor 2048, so payload bytes taken from the wrong sector
    // offset would not match by chance.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i % 251);
    // Starting at offset 1948 leaves 100 bytes for sector 10. Sector 11 takes 2048 and sector 12
    // the last 852, which makes 3000.
    const uint64_t at = 10 * 2048 + 1948;
    plan(pkg_overlay("disc_user", at, "o.bin", payload), {{"o.bin", payload}});
    mod_runtime_enable_disc_patches();
    const std::vector<uint8_t> s10 = user(10), s11 = user(11), s12 = user(12);
    auto p = [&](size_t i) { return uint8_t(payload[i]); };
    // The bytes just before and just after the overlay must be stock, which catches a range that
    // is off by one at either end.
    EXPECT_EQ(s10[1947], user_byte(10, 1947));
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(s10[1948 + i], p(i));
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(s11[i], p(100 + i));
    for (size_t i = 0; i < 852; ++i) ASSERT_EQ(s12[i], p(2148 + i));
    EXPECT_EQ(s12[852], user_byte(12, 852));
    // The raw view of the same Form 1 sector agrees.
    const std::vector<uint8_t> r11 = raw(11);
    EXPECT_TRUE(std::equal(s11.begin(), s11.end(), r11.begin() + 24));
}

TEST_F(SectorPatching, FailingGuardDisablesDiscPatchingOnce) {
    plan(pkg_patch("disc_user", 3 * 2048 + 8, hex_at(bin, 3 * 2352 + 32, 1), "01") +
         pkg_patch("disc_user", 3 * 2048 + 40, "00", "02") +  // the stock byte is not 00
         pkg_patch("disc_user", 4 * 2048 + 8, hex_at(bin, 4 * 2352 + 32, 1), "03"));
    // The second patch expects 00, so its guard fails only if the pattern gives another value
    // there.
    ASSERT_NE(user_byte(3, 40), 0);
    mod_runtime_enable_disc_patches();
    // The capture spans the three reads and the text is compared whole, so a second message from a
    // later read would fail the test.
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> three = user(3);
    const std::vector<uint8_t> four = user(4);
    const std::vector<uint8_t> three_again = user(3);
    // The place is given as the sector and the offset within its user area.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrovan: disc mod plan " + mod_runtime_fingerprint() +
                                                          " rejected at LBA 3+40 (expected-byte guard failed; disc "
                                                          "overlay disabled)\n");
    // The first patch's guard holds, but one failing guard in the sector keeps back its other
    // writes too, so a sector is not left half patched.
    EXPECT_EQ(three[8], user_byte(3, 8)) << "the first write of the sector is not made either";
    EXPECT_EQ(four[8], user_byte(4, 8)) << "later reads are stock";
    EXPECT_EQ(three_again, three);
    EXPECT_TRUE(mods().disc_guard_failed);
}

TEST_F(SectorPatching, NullAndEmptyBuffersAreLeftAlone) {
    // The patch sits at user offset 8 of sector 0, which is raw offset 32, so the calls below ask
    // for a sector that has a write.
    plan(pkg_patch("disc_user", 8, hex_at(bin, 32, 1), "01"));
    mod_runtime_enable_disc_patches();
    mod_runtime_patch_disc_sector(0, 0, nullptr, 2048);
    uint8_t one = 0x5a;
    mod_runtime_patch_disc_sector(0, 0, &one, 0);
    EXPECT_EQ(one, 0x5a);
    // A buffer that cannot be patched does not count as a failed guard, so patching stays enabled.
    EXPECT_FALSE(mods().disc_guard_failed);
    // A buffer too short for the write is not touched (the write does not fit the sector).
    uint8_t shortbuf[4] = {};
    mod_runtime_patch_disc_sector(0, 0, shortbuf, sizeof shortbuf);
    EXPECT_EQ(shortbuf[0], 0);
}

}  // namespace
