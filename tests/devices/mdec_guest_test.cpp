// DMA channels 0 and 1 on the whole machine: a guest program moves our encoder's command
// stream into the MDEC and the pixels out; the result equals the decode through the ports.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../guest/tests/mdec/mdec_link.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "devices/mdec.h"
#include "mdec_fixture.h"
#include "harness/guest_harness.h"

namespace {

void put_ram(uint32_t address, const void* p, size_t n) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFF), p, n); }

TEST(MdecGuest, DmaInAndOutMatchesThePortDecode) {
    std::vector<uint32_t> stream = mdec_read_words(std::string(MDEC_FIXTURE_DIR) + "/image.mdec");
    ASSERT_FALSE(stream.empty());
    // The port decode: the reference.
    mdec_init();
    for (uint32_t w : stream) mdec_write(0x1F801820, w);
    std::vector<uint8_t> ref;
    while (!(mdec_read(0x1F801824) & 0x80000000u)) {
        const uint32_t w = mdec_read(0x1F801820);
        for (int i = 0; i < 4; ++i) ref.push_back(uint8_t(w >> (8 * i)));
    }
    ASSERT_EQ(ref.size() % 128, 0u);

    static CPUState cpu;
    const std::string exe = guest_harness_exe_path("mdec_dma");
    ASSERT_NE(guest_harness_boot_exe(&cpu, exe), 0u);
    const size_t in_words = stream.size();
    stream.resize((in_words + 31) / 32 * 32, 0);  // padded with command 0, which is ignored
    put_ram(MDEC_IN_ADDR, stream.data(), stream.size() * 4);
    const uint32_t in_blocks = uint32_t(stream.size() / 32), out_blocks = uint32_t(ref.size() / 128);
    put_ram(MDEC_IN_BLOCKS, &in_blocks, 4);
    put_ram(MDEC_OUT_BLOCKS, &out_blocks, 4);
    const GuestRun r = guest_harness_run(&cpu, 20000000);
    ASSERT_TRUE(r.done) << r.cycles;
    std::vector<uint8_t> got(ref.size());
    std::memcpy(got.data(), memory_get_ram_ptr() + (MDEC_OUT_ADDR & 0x1FFFFF), got.size());
    EXPECT_TRUE(got == ref) << "DMA output differs from the port decode";
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.dma_in_words, stream.size());
    EXPECT_EQ(mdec_get_decode_count(), 1u);
    std::printf("%zu words in, %zu bytes out in %llu guest cycles\n", in_words, ref.size(), (unsigned long long)r.cycles);
}

}  // namespace
