// Host half of the guest GTE program: its case table and the results the host GTE computes for it.
// gte_guest_run_test.cpp compares these with what the program stores when it runs on the machine.
#include <gtest/gtest.h>

#include <set>

#include "devices/gte.h"
#include "gte_guest_cases.h"
#include "gte_test_util.h"

namespace {

using namespace Kestrovan::GTE;

TEST(GteGuestProgram, CoversEveryCommandAndMvmvaSelection) {
    const GteGuestProgram p = gte_guest_load(gte_guest_bin_path());
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_GE(p.cases.size(), 100u);
    std::set<uint32_t> ops, mvmva, modes;
    for (const auto& c : p.cases) {
        const uint32_t op = c.command & 0x3F;
        EXPECT_TRUE(gte_opcode_assigned(op)) << std::hex << c.command;
        ops.insert(op);
        modes.insert(op << 2 | ((c.command >> 19) & 1) << 1 | ((c.command >> 10) & 1));
        if (op == GTE_OP_MVMVA) mvmva.insert((c.command >> 13) & 0x3F);
    }
    EXPECT_EQ(ops.size(), 22u) << "every command";
    EXPECT_EQ(mvmva.size(), 64u) << "every matrix, vector and translation selection";
    EXPECT_GE(modes.size(), 22u * 3) << "sf 1, sf 0 and lm 1 for each command";
}

TEST(GteGuestProgram, HostResultsAreCanonicalAndConsistent) {
    reset_gte_world();
    const GteGuestProgram p = gte_guest_load(gte_guest_bin_path());
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::vector<uint32_t> expected = gte_guest_expected(p);
    ASSERT_EQ(expected.size(), p.cases.size() * 64);
    int saturating = 0;
    for (size_t i = 0; i < p.cases.size(); ++i) {
        const uint32_t* d = &expected[i * 64];
        const uint32_t* c = d + 32;
        SCOPED_TRACE(testing::Message() << "case " << i << " command 0x" << std::hex << p.cases[i].command);
        EXPECT_EQ(d[15], d[14]);
        EXPECT_EQ(d[23], 0u);
        EXPECT_EQ(d[28], d[29]);
        EXPECT_EQ(c[31] & 0xFFF, 0u);
        EXPECT_EQ((c[31] >> 31) != 0, (c[31] & GTE_FLAG_ERROR_MASK) != 0);
        if (c[31] & GTE_FLAG_ERROR) ++saturating;
    }
    EXPECT_GT(saturating, 20) << "the extreme inputs reach the saturation paths";
    // Every case starts from its input block alone: running a case on its own gives the same words.
    const GteGuestProgram single = [&] {
        GteGuestProgram s = p;
        s.cases = {p.cases.back()};
        return s;
    }();
    const std::vector<uint32_t> last = gte_guest_expected(single);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), expected.end() - 64));
}

TEST(GteGuestProgram, FirstCaseProjectsTheSceneVertex) {
    reset_gte_world();
    const GteGuestProgram p = gte_guest_load(gte_guest_bin_path());
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_EQ(p.cases[0].command, 0x80001u) << "RTPS, sf 1";
    const std::vector<uint32_t> expected = gte_guest_expected(p);
    // Scene: V0 (-300, 200, 150) through RT/TR gives MAC (-238, 163, 2060), H 512.
    EXPECT_EQ(static_cast<int32_t>(expected[25]), -238);
    EXPECT_EQ(static_cast<int32_t>(expected[26]), 163);
    EXPECT_EQ(static_cast<int32_t>(expected[27]), 2060);
    EXPECT_EQ(expected[19], 2060u);
    // n = 512/2060 = 0x3FA1 in 1.16: SX = (-238 * n >> 16) + 160 = 100, SY = (163 * n >> 16) + 120 = 160.
    EXPECT_EQ(expected[14], pack_xy(100, 160));
}

// The program's last six cases sit at the console's 32- and 44-bit limits; the values are worked
// by hand (see the command table for the arithmetic).
TEST(GteGuestProgram, OverflowCasesGiveTheConsoleResults) {
    reset_gte_world();
    const GteGuestProgram p = gte_guest_load(gte_guest_bin_path());
    ASSERT_TRUE(p.error.empty()) << p.error;
    ASSERT_GE(p.cases.size(), 6u);
    const std::vector<uint32_t> expected = gte_guest_expected(p);
    enum : uint32_t { IR1 = 9, SXY0 = 12, SXY1, SXY2, SZ3 = 19, RGB2 = 22, MAC0 = 24, MAC1, MAC3 = 27, FLAG = 63 };
    struct Case {
        const char* name;
        uint32_t command;
        std::vector<std::pair<uint32_t, uint32_t>> words;  // index into the 64 stored words, value
    } cases[] = {
        {"RTPS screen X sum past 2^31 - 1", 0x80001,
         {{IR1, 0x4000}, {SZ3, 0}, {SXY2, pack_xy(1023, 120)}, {MAC0, 0}, {FLAG, 0x80034000}}},
        {"RTPT keeps the MAC0 bit of V0", 0x80030,
         {{SXY0, pack_xy(1023, 120)}, {SXY1, pack_xy(160, 120)}, {SXY2, pack_xy(160, 120)}, {FLAG, 0x80034000}}},
        {"RTPS depth sum 2^43 wraps negative", 0x80001, {{MAC3, 0x80000000}, {SZ3, 0}, {FLAG, 0x80460000}}},
        {"DPCS sf 0 lm 1 far colour past 2^31", 0x410, {{MAC1, 0xF8000000}, {IR1, 0}, {RGB2, 0}, {FLAG, 0x81200000}}},
        {"INTPL far difference below -2^31", 0x80011,
         {{MAC1, 32895}, {IR1, 32767}, {RGB2, 255}, {FLAG, 0x81200000}}},
        {"CDP far difference 2^31", 0x80014, {{MAC1, 0xFFFFC000}, {IR1, 0xFFFFC000}, {RGB2, 0}, {FLAG, 0x81200000}}},
    };
    const size_t first = p.cases.size() - 6;
    for (size_t i = 0; i < 6; ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(p.cases[first + i].command, c.command) << c.name;
        for (const auto& [w, v] : c.words) EXPECT_EQ(expected[(first + i) * 64 + w], v) << c.name << " word " << w;
    }
}

}  // namespace
