// MDEC decode speed: one 320x240 frame (300 macroblocks) made by our own encoder, fed as DMA
// channel 0 would feed it and drained as channel 1 would. A video needs 30 frames per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_kernels.h"
#include "fakes/devices_fakes.h"

namespace {

std::vector<uint32_t> load_frame() {
    std::ifstream in(MDEC_BENCH_FRAME, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> w(b.size() / 4);
    std::memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

void decode_frame(benchmark::State& state, uint32_t depth_code) {
    mdec_init();
    std::vector<uint32_t> words = load_frame();
    if (words.size() < 66) {
        state.SkipWithError("no frame");
        return;
    }
    // Tables once, as a player does; then the decode command with the chosen depth, per frame.
    mdec_dma_write_words(words.data(), 66);
    std::vector<uint32_t> frame(words.begin() + 66, words.end());
    frame[0] = (frame[0] & ~(3u << 27)) | depth_code << 27;
    std::vector<uint32_t> out(320 * 240);
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint32_t at = 0;
        while (at < frame.size()) {
            at += mdec_dma_write_words(frame.data() + at, uint32_t(frame.size() - at));
            uint32_t n;
            while ((n = mdec_dma_read_words(out.data(), uint32_t(out.size()))) != 0) bytes += 4ull * n;
        }
    }
    benchmark::DoNotOptimize(out.data());
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}

void BM_MdecFrame24(benchmark::State& state) { decode_frame(state, 2); }
void BM_MdecFrame15(benchmark::State& state) { decode_frame(state, 3); }
BENCHMARK(BM_MdecFrame24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MdecFrame15)->Unit(benchmark::kMicrosecond);

// The kernels alone: one 8x8 IDCT, vector and scalar.
void idct(benchmark::State& state, bool vector) {
    mdec_kernels::Scale s;
    for (int i = 0; i < 64; ++i) s.t[i] = int16_t((i * 2654435761u >> 20) & 0xFFF) - 2048;
    mdec_kernels::scale_prepare(s);
    alignas(16) int16_t in[64], out[64];
    for (int i = 0; i < 64; ++i) in[i] = int16_t(i < 20 ? (i * 37) % 400 - 200 : 0);
    for (auto _ : state) {
        if (vector)
            mdec_kernels::idct_vector(in, s, out);
        else
            mdec_kernels::idct_scalar(in, s, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
void BM_IdctVector(benchmark::State& state) { idct(state, true); }
void BM_IdctScalar(benchmark::State& state) { idct(state, false); }
BENCHMARK(BM_IdctVector);
BENCHMARK(BM_IdctScalar);

}  // namespace
BENCHMARK_MAIN();
