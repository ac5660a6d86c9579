// Machine half of the guest GTE program: runs guest_gte_ops through the interpreter and compares the
// registers it stored after every COP2 command with the host GTE's results for the same inputs.
//
// Not built yet: it needs the interpreter and a headless run harness. When they land, provide
// guest_harness_run_exe (boot the PS-X EXE, run until the result word holds GUEST_DONE_MAGIC or the
// budget is spent, copy out main RAM) and enable the test in tests/devices/CMakeLists.txt.
#include <gtest/gtest.h>

#include "gte_guest_cases.h"
#include "gte_test_util.h"

bool guest_harness_run_exe(const std::string& exe_path, uint64_t max_cycles, std::vector<uint8_t>& ram_out);

namespace {

constexpr uint32_t kResultAddr = 0x1FF000;  // GUEST_RESULT_ADDR, physical
constexpr uint32_t kDoneMagic = 0x600DD0E5;

uint32_t ram_word(const std::vector<uint8_t>& ram, uint32_t address) {
    const uint32_t off = address & 0x1FFFFC;
    return ram[off] | (ram[off + 1] << 8) | (ram[off + 2] << 16) | (static_cast<uint32_t>(ram[off + 3]) << 24);
}

TEST(GteGuestRun, StoredRegistersMatchTheHostGte) {
    reset_gte_world();
    const GteGuestProgram p = gte_guest_load(gte_guest_bin_path());
    ASSERT_TRUE(p.error.empty()) << p.error;
    const std::vector<uint32_t> expected = gte_guest_expected(p);

    std::vector<uint8_t> ram;
    const std::string exe = std::string(KESTROVAN_GUEST_DIR) + "/gte_ops.exe";
    ASSERT_TRUE(guest_harness_run_exe(exe, 50'000'000, ram)) << exe;
    ASSERT_EQ(ram.size(), 0x200000u);
    ASSERT_EQ(ram_word(ram, kResultAddr), kDoneMagic) << "program did not finish";
    ASSERT_EQ(ram_word(ram, kResultAddr + 4), p.cases.size());

    for (size_t i = 0; i < p.cases.size(); ++i) {
        for (uint32_t w = 0; w < 64; ++w) {
            const uint32_t got = ram_word(ram, p.results_address + static_cast<uint32_t>(i * 256 + w * 4));
            EXPECT_EQ(got, expected[i * 64 + w]) << "case " << i << " command 0x" << std::hex << p.cases[i].command
                                                 << (w < 32 ? " data " : " ctrl ") << std::dec << (w & 31);
        }
    }
}

}  // namespace
