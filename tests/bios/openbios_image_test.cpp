// Layout contract of the OpenBIOS image the build produces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "openbios_abi.h"

namespace {

// A file that can't be opened gives an empty vector, so the tests assert the size before they
// index into it.
std::vector<uint8_t> load_image() {
    std::ifstream f(KESTROVAN_OPENBIOS_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Copies the bytes because off has no alignment guarantee on the host. There is no bounds check:
// off + 4 must not pass the end of the image.
uint32_t word(const std::vector<uint8_t>& img, uint32_t off) {
    uint32_t w;
    std::memcpy(&w, img.data() + off, 4);
    return w;
}

// Tests the half-open range [lo, hi), so an empty one counts as zero; hi must not exceed the image
// size.
bool zero_range(const std::vector<uint8_t>& img, uint32_t lo, uint32_t hi) {
    for (uint32_t i = lo; i < hi; ++i)
        if (img[i]) return false;
    return true;
}

TEST(OpenBiosImage, SizeAndResetCode) {
    const auto img = load_image();
    ASSERT_EQ(img.size(), OPENBIOS_ROM_SIZE);
    // ROM and RAM timing first, exactly as the console's own reset does.
    const uint32_t reset[] = {0x3C080013, 0x3508243F, 0x3C011F80, 0xAC281010,
                              0x00000000, 0x24080B88, 0x3C011F80, 0xAC281060};
    // The words are MIPS instructions: the first four build 0x0013243F in t0 and store it at
    // 0x1F801010, the last three store 0xB88 at 0x1F801060.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(word(img, 4 * i), reset[i]) << "word " << i;
    EXPECT_TRUE(zero_range(img, 0x20, 0x70));
    // The top six bits of a MIPS instruction are its opcode, and 2 is J; the jump target is left
    // open.
    EXPECT_EQ(word(img, 0x70) >> 26, 2u) << "J over the exception vector";
    EXPECT_EQ(word(img, 0x180), 0x401A7000u) << "mfc0 k0, EPC at the ROM exception vector";
}

TEST(OpenBiosImage, RegionsStayWithinTheirWindows) {
    const auto img = load_image();
    ASSERT_EQ(img.size(), OPENBIOS_ROM_SIZE);
    const uint32_t info = OPENBIOS_ROM_INFO_OFFSET;
    // The sizes read below mean something only if both magic words match, so a mismatch ends the
    // test here.
    ASSERT_EQ(word(img, info), OPENBIOS_ROM_INFO_MAGIC0);
    ASSERT_EQ(word(img, info + 4), OPENBIOS_ROM_INFO_MAGIC1);
    const uint32_t shell = word(img, info + 8), kernel = word(img, info + 12);
    const struct {
        const char* name;
        uint32_t offset, size, max;
    } regions[] = {
        {"shell", OPENBIOS_SHELL_ROM_OFFSET, shell, OPENBIOS_SHELL_MAX_SIZE},
        {"kernel", OPENBIOS_KERNEL_ROM_OFFSET, kernel, OPENBIOS_KERNEL_MAX_SIZE},
    };
    for (const auto& r : regions) {
        EXPECT_GT(r.size, 0u) << r.name;
        EXPECT_LE(r.size, r.max) << r.name;
        EXPECT_EQ(r.size % 4, 0u) << r.name;
        EXPECT_NE(word(img, r.offset), 0u) << r.name << " starts with code";
        // The unused rest of a window must be zero. A size above the maximum makes this range
        // empty and lets it pass, so the size check above is the one that catches it.
        EXPECT_TRUE(zero_range(img, r.offset + r.size, r.offset + r.max)) << r.name << " spills";
    }
    EXPECT_TRUE(zero_range(img, OPENBIOS_SHELL_ROM_OFFSET - 0x100, OPENBIOS_SHELL_ROM_OFFSET))
        << "ROM code runs into the shell";
    EXPECT_TRUE(zero_range(img, OPENBIOS_KERNEL_ROM_OFFSET + OPENBIOS_KERNEL_MAX_SIZE, OPENBIOS_ROM_SIZE));
    // The kernel also has a place in RAM, where its end must not run into the variables that start
    // at OPENBIOS_KBSS_BASE.
    EXPECT_LE(OPENBIOS_KERNEL_RAM + kernel, OPENBIOS_KBSS_BASE);
}

TEST(OpenBiosAbi, ControlBlockAndRamLayout) {
    // Register n is saved at 8 + 4 * n, which gives 12 for r1 and 132 for r31. A changed offset
    // here stops the build rather than failing a run.
    static_assert(OPENBIOS_TCB_REG(1) == 12 && OPENBIOS_TCB_REG(31) == 132);
    static_assert(OPENBIOS_TCB_EPC == 136 && OPENBIOS_TCB_HI == 140 && OPENBIOS_TCB_LO == 144);
    static_assert(OPENBIOS_TCB_SR == 148 && OPENBIOS_TCB_CAUSE == 152 && OPENBIOS_TCB_BYTES == 192);
    static_assert(OPENBIOS_EVCB_BYTES == 28 && OPENBIOS_EVCB_HANDLER == 16 && OPENBIOS_EVCB_MODE == 12);
    // A power of two lets a running byte count be turned into a ring position by masking with the
    // size less one.
    static_assert((OPENBIOS_TTY_SIZE & (OPENBIOS_TTY_SIZE - 1)) == 0);
    // Low RAM areas in ascending order, none overlapping the next.
    const uint32_t order[] = {OPENBIOS_VAR_EVCB_SIZE + 4, OPENBIOS_A_TABLE,
                              OPENBIOS_A_TABLE + 4 * OPENBIOS_A_COUNT, OPENBIOS_KERNEL_RAM,
                              OPENBIOS_KERNEL_RAM + OPENBIOS_KERNEL_MAX_SIZE, OPENBIOS_KBSS_BASE,
                              OPENBIOS_KBSS_END, OPENBIOS_ROMBSS_END, OPENBIOS_KSTACK_TOP - 0x1000,
                              OPENBIOS_TTY_BASE, OPENBIOS_TTY_DATA + OPENBIOS_TTY_SIZE, OPENBIOS_RAMDISC, OPENBIOS_RAMCARD + 8,
                              OPENBIOS_HANDOFF_EXE,
                              OPENBIOS_HANDOFF_EXE + 0x800, 0x10000};
    // Equal neighbours are allowed, since one area may end exactly where the next begins. A
    // failure at area i concerns entries i - 1 and i.
    for (size_t i = 1; i < std::size(order); ++i) EXPECT_LE(order[i - 1], order[i]) << "area " << i;
    EXPECT_EQ(OPENBIOS_KBSS_END, OPENBIOS_ROMBSS_BASE);
}

}  // namespace
