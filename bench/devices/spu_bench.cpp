// SPU mix speed: one NTSC host frame (735 output frames) per iteration. "x_real_time" is audio
// seconds rendered per host second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/spu.h"

namespace {

// One sixtieth of a second at 44,100 Hz.
constexpr int kFramesPerCall = 735;

void w(uint32_t a, uint16_t v) { spu_write(a, v); }

// 24 voices on looping samples at assorted pitches (so the interpolation fraction varies), every
// voice into the reverb ("Room" preset), reverb writes on.
void setup(bool voices, bool reverb) {
    spu_init();
    std::vector<uint8_t> blocks(16 * 64);
    for (int b = 0; b < 64; ++b) {
        uint8_t* p = &blocks[size_t(b) * 16];
        // ADPCM block header: the filter (0 to 4) in the high nibble and the shift (2 to 10) in
        // the low one, so the decoder meets varied blocks.
        p[0] = uint8_t((b % 5) << 4 | (2 + b % 9));
        // Block 0 carries the loop-start flag and block 63 the end and repeat flags, so voices
        // keep sounding however many iterations run.
        p[1] = b == 0 ? 4 : b == 63 ? 3 : 0;
        for (int i = 2; i < 16; ++i) p[i] = uint8_t(std::lround(120 * std::sin(b * 0.7 + i)) & 0xFF);
    }
    // SPU addresses are written in units of 8 bytes: 0x1000 becomes 0x200. The transfer address
    // has to be set before the data port is fed below.
    w(0x1F801DA6, 0x1000 / 8);
    for (size_t i = 0; i < blocks.size(); i += 2) w(0x1F801DA8, uint16_t(blocks[i] | blocks[i + 1] << 8));
    const uint16_t room[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
                               0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
                               0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) w(0x1F801DC0 + 2 * uint32_t(i), room[i]);
    // The reverb work area is the last 0x26C0 bytes of the 512 KB sound RAM, well above the
    // samples at 0x1000; the register gets 0xFB28.
    w(0x1F801DA2, (0x80000 - 0x26C0) / 8);
    w(0x1F801D84, 0x3000);
    w(0x1F801D86, 0x3000);
    w(0x1F801D80, 0x3FFF);
    w(0x1F801D82, 0x3FFF);
    for (int v = 0; v < 24; ++v) {
        const uint32_t base = 0x1F801C00 + 16 * uint32_t(v);
        w(base + 0, 0x0800);
        w(base + 2, 0x0800);
        // A pitch of 0x1000 is 44,100 Hz, so the voices run from 0x0600 (0.375x) to 0x21F1 (about
        // 2.1x) for voice 23.
        w(base + 4, uint16_t(0x0600 + 0x137 * v));
        // Voices start in one of the first eight blocks; voice 3 starts at 0x1030, written as
        // 0x206.
        w(base + 6, uint16_t((0x1000 + 16 * (v % 8)) / 8));
        w(base + 8, 0x00FF);
        w(base + 0xA, 0x1FC0);
    }
    w(0x1F801D98, 0xFFFF);
    w(0x1F801D9A, 0x00FF);
    // Bit 15 enables the SPU and bit 7 the reverb writes. The per-voice reverb masks above are set
    // in either case, so this bit alone separates the reverb runs from the others.
    w(0x1F801DAA, uint16_t(0x8000 | (reverb ? 0x80 : 0)));
    if (voices) {
        // Key-on comes last, because it starts the voices with the addresses and envelopes written
        // above. The idle case skips it.
        w(0x1F801D88, 0xFFFF);
        w(0x1F801D8A, 0x00FF);
    }
}

void run(benchmark::State& state, bool voices, bool reverb, bool shadow) {
    spu_shadow_set_enabled(shadow);
    setup(voices, reverb);
    std::vector<StereoFrame> out(kFramesPerCall);
    for (auto _ : state) {
        spu_render(out.data(), kFramesPerCall);
        benchmark::DoNotOptimize(out.data());
    }
    // An iteration is 735 / 44,100 s of audio, so 60 iterations per second would read as 1.
    state.counters["x_real_time"] = benchmark::Counter(
        double(state.iterations()) * kFramesPerCall / 44100.0, benchmark::Counter::kIsRate);
    spu_shadow_set_enabled(0);
}

void BM_Spu24VoicesReverb(benchmark::State& s) { run(s, true, true, false); }
void BM_Spu24VoicesNoReverb(benchmark::State& s) { run(s, true, false, false); }
void BM_SpuIdleReverb(benchmark::State& s) { run(s, false, true, false); }
void BM_Spu24VoicesReverbShadow(benchmark::State& s) { run(s, true, true, true); }

}  // namespace

BENCHMARK(BM_Spu24VoicesReverb);
BENCHMARK(BM_Spu24VoicesNoReverb);
BENCHMARK(BM_SpuIdleReverb);
BENCHMARK(BM_Spu24VoicesReverbShadow);
BENCHMARK_MAIN();
