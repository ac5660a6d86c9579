// The spu_irq guest program on the whole machine: DMA upload, a voice keyed on, sound-RAM
// interrupts delivered to the guest handler; the audio pump renders as guest time passes.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "devices/spu.h"
#include "disc/crc32.h"
#include "harness/guest_harness.h"

namespace {

// A stand-in for the frontend's pump: one frame per 768 guest cycles, the remainder carried.
uint64_t s_pumped_to;
std::vector<StereoFrame> s_stream;  // frames rendered from the first call after key on

void pump() {
    const uint64_t now = psx_get_cycle_count();
    uint64_t due = (now - s_pumped_to) / 768;
    s_pumped_to += due * 768;
    SpuDebugInfo info;
    spu_debug_info(&info);
    StereoFrame buf[2048];
    while (due) {
        const int n = due > 2048 ? 2048 : int(due);
        spu_render(buf, n);
        if (info.key_on_count) s_stream.insert(s_stream.end(), buf, buf + n);
        due -= uint64_t(n);
    }
}

TEST(SpuGuest, DmaUploadVoiceAndInterruptsGiveTheGoldenStream) {
    static CPUState cpu;
    const std::string exe = guest_harness_exe_path("spu_irq");
    s_pumped_to = 0;
    s_stream.clear();
    std::vector<uint8_t> head(0x800);
    {
        FILE* f = std::fopen(exe.c_str(), "rb");
        ASSERT_NE(f, nullptr) << exe;
        ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
        std::fclose(f);
    }
    const uint32_t entry = uint32_t(head[0x10]) | head[0x11] << 8 | head[0x12] << 16 | uint32_t(head[0x13]) << 24;
    guest_harness_boot(&cpu, entry);
    spu_init();
    psx_set_midframe_audio_pump(pump);
    ASSERT_EQ(guest_harness_load_exe(&cpu, exe), entry);
    const GuestRun r = guest_harness_run(&cpu, 200'000'000);
    psx_set_midframe_audio_pump(nullptr);
    ASSERT_TRUE(r.done);

    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 4), 3u);      // interrupts the guest counted
    EXPECT_EQ(guest_harness_ram_word(kGuestResultAddr + 12), 18u * 16);  // sample bytes uploaded
    std::vector<SpuEvent> ev(64);
    ev.resize(spu_event_get(ev.data(), 64));
    int irq_events = 0, key_ons = 0;
    for (const SpuEvent& e : ev) {
        irq_events += e.kind == 5;
        key_ons += e.kind == 1;
        if (e.kind == 5) {
            EXPECT_EQ(e.value, 0x1000u + 9 * 16);
        }
    }
    EXPECT_EQ(irq_events, 3);
    EXPECT_EQ(key_ons, 1);
    // The sample reached sound RAM intact: its first block header is a loop start.
    EXPECT_EQ(spu_get_ram_ptr()[0x1000 + 1], 0x04);
    EXPECT_EQ(spu_get_ram_ptr()[0x1000 + 17 * 16 + 1], 0x03);

    ASSERT_GE(s_stream.size(), 1024u);
    // The same register script without the guest gives the same frames: the stream starts at the
    // key on and does not depend on guest timing.
    const std::vector<uint8_t> sample(spu_get_ram_ptr() + 0x1000, spu_get_ram_ptr() + 0x1000 + 18 * 16);
    spu_init();
    std::memcpy(spu_get_ram_ptr() + 0x1000, sample.data(), sample.size());
    const std::pair<uint32_t, uint16_t> script[] = {
        {0x1F801DAA, 0xC000}, {0x1F801DA2, 0xFFFE}, {0x1F801D80, 0x3FFF}, {0x1F801D82, 0x3FFF},
        {0x1F801C00, 0x3FFF}, {0x1F801C02, 0x2000}, {0x1F801C04, 0x0C00}, {0x1F801C06, 0x1000 / 8},
        {0x1F801C08, 0x2068}, {0x1F801C0A, 0xD40A}, {0x1F801D88, 1},
    };
    for (auto [a, v] : script) spu_write(a, v);
    std::vector<StereoFrame> direct(1024);
    spu_render(direct.data(), 1024);
    EXPECT_EQ(std::memcmp(direct.data(), s_stream.data(), 1024 * sizeof(StereoFrame)), 0);
    int nonsilent = 0;
    for (size_t i = 0; i < 1024; ++i) nonsilent += s_stream[i].left != 0 || s_stream[i].right != 0;
    EXPECT_GT(nonsilent, 1000);
    const uint32_t crc = crc32_compute(s_stream.data(), 1024 * sizeof(StereoFrame));
    // Golden value: changes when the SPU's output or the encoder's choice of blocks changes.
    EXPECT_EQ(crc, 0x0A3A263Eu) << std::hex << "stream crc " << crc;
}

}  // namespace
