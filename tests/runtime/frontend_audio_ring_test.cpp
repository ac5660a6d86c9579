#include "psx_audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

RabConfig frontend_config(double out_rate = 48000.0) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = out_rate;
    return c;
}

struct Ring {
    RabState st{};
    explicit Ring(const RabConfig& c) { EXPECT_EQ(rab_init(&st, &c), kRabOk); }
    ~Ring() { rab_free(&st); }
};

std::vector<int16_t> constant_frames(int n, int16_t l, int16_t r) {
    std::vector<int16_t> v(static_cast<size_t>(n) * 2);
    for (int i = 0; i < n; i++) {
        v[2 * i] = l;
        v[2 * i + 1] = r;
    }
    return v;
}

TEST(FrontendAudioRing, InitRejectsBadConfigurations) {
    const struct {
        const char* what;
        void (*edit)(RabConfig&);
        int expect;
    } cases[] = {
        {"defaults", [](RabConfig&) {}, kRabOk},
        {"3 channels", [](RabConfig& c) { c.channels = 3; }, kRabBadChannels},
        {"0 channels", [](RabConfig& c) { c.channels = 0; }, kRabBadChannels},
        {"31 taps", [](RabConfig& c) { c.taps = 31; }, kRabBadTaps},
        {"2 taps", [](RabConfig& c) { c.taps = 2; }, kRabBadTaps},
        {"8 phases", [](RabConfig& c) { c.phases = 8; }, kRabBadPhases},
        {"zero input rate", [](RabConfig& c) { c.in_rate = 0; }, kRabBadRate},
        {"negative output rate", [](RabConfig& c) { c.out_rate = -1; }, kRabBadRate},
        {"NaN rate", [](RabConfig& c) { c.out_rate = std::nan(""); }, kRabBadRate},
        {"mono", [](RabConfig& c) { c.channels = 1; }, kRabOk},
    };
    for (const auto& tc : cases) {
        RabConfig c = frontend_config();
        tc.edit(c);
        RabState st{};
        EXPECT_EQ(rab_init(&st, &c), tc.expect) << tc.what;
        rab_free(&st);
        EXPECT_EQ(st.table, nullptr);
        EXPECT_EQ(st.ring, nullptr);
    }
    RabConfig c = frontend_config();
    RabState st{};
    EXPECT_EQ(rab_init(nullptr, &c), kRabNullArgument);
    EXPECT_EQ(rab_init(&st, nullptr), kRabNullArgument);
}

TEST(FrontendAudioRing, FrontendSizesAndFilterHasUnityGain) {
    Ring r(frontend_config());
    EXPECT_EQ(r.st.ring_frames, 12382u);  // 44100 x 280 ms + 32 taps + 2
    EXPECT_DOUBLE_EQ(r.st.read_pos, 15.0);
    EXPECT_DOUBLE_EQ(r.st.step, 44100.0 / 48000.0);
    for (int p = 0; p < r.st.cfg.phases; p += 37) {
        double sum = 0;
        for (int t = 0; t < r.st.cfg.taps; t++) sum += r.st.table[p * r.st.cfg.taps + t];
        EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
    }
}

TEST(FrontendAudioRing, SilentUntilTheTargetFillWithoutUnderruns) {
    Ring r(frontend_config());
    const auto loud = constant_frames(7000, 12000, -12000);  // 158.7 ms: below 180 ms
    rab_push(&r.st, loud.data(), 7000);
    std::vector<int16_t> out(2 * 480);
    for (int i = 0; i < 5; i++) {
        rab_pull(&r.st, out.data(), 480);
        for (int16_t s : out) ASSERT_EQ(s, 0);
    }
    RabStats st;
    rab_get_stats(&r.st, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.pulled, 5u * 480u);
    // Past 180 ms the output fades in over 3 ms (144 frames at 48 kHz) to the level pushed.
    rab_push(&r.st, loud.data(), 1000);
    rab_pull(&r.st, out.data(), 480);
    EXPECT_LE(out[0], 12000 / 144 + 1);  // the first step of the 3 ms ramp
    EXPECT_GT(out[2 * 20], 0);
    EXPECT_LT(out[2 * 20], 12000 / 2);
    EXPECT_NEAR(out[2 * 479], 12000, 2);
    EXPECT_NEAR(out[2 * 479 + 1], -12000, 2);
}

TEST(FrontendAudioRing, OverflowKeepsTheNewestFrames) {
    Ring r(frontend_config());
    const int total = 20000;
    std::vector<int16_t> ramp(static_cast<size_t>(total) * 2);
    for (int i = 0; i < total; i++) ramp[2 * i] = ramp[2 * i + 1] = static_cast<int16_t>(i % 30000);
    rab_push(&r.st, ramp.data(), total);
    RabStats st;
    rab_get_stats(&r.st, &st);
    const uint64_t kept = r.st.ring_frames - 1;
    // The read position starts at 15 (half the taps less one), so 15 more frames fit at first.
    EXPECT_EQ(st.overflows, total - kept - 15);
    EXPECT_EQ(st.pushed, static_cast<uint64_t>(total));
    EXPECT_DOUBLE_EQ(static_cast<double>(r.st.write_pos) - r.st.read_pos, static_cast<double>(kept));
    // The oldest kept frame is total - kept; the slot that held it is intact.
    const uint64_t oldest = total - kept;
    EXPECT_FLOAT_EQ(r.st.ring[(oldest % r.st.ring_frames) * 2], static_cast<float>(oldest % 30000) / 32768.0f);
}

TEST(FrontendAudioRing, UnderrunFadesOutAndIsCounted) {
    Ring r(frontend_config());
    const auto loud = constant_frames(8000, 10000, 10000);
    rab_push(&r.st, loud.data(), 8000);
    std::vector<int16_t> out(2 * 9000);
    rab_pull(&r.st, out.data(), 9000);  // wants more than is there
    RabStats st;
    rab_get_stats(&r.st, &st);
    EXPECT_GT(st.underruns, 0u);
    EXPECT_EQ(out[2 * 8999], 0);  // faded to silence
    // The fade is a ramp, not a step: no jump larger than one ramp increment of full scale.
    for (int i = 1; i < 9000; i++) ASSERT_LE(std::abs(out[2 * i] - out[2 * (i - 1)]), 10000 / 144 + 2) << i;
}

// Pushes a 1 kHz sine at 44.1 kHz in 10 ms bursts and pulls at 48 kHz in 512-frame device
// buffers, as the producer and the audio thread do.
TEST(FrontendAudioRing, SineKeepsItsFrequencyAndTheFillSettles) {
    Ring r(frontend_config());
    const double f = 1000.0;
    uint64_t in_frames = 0;
    std::vector<int16_t> in(2 * 441), out(2 * 512), tail;
    double in_time = 0, out_time = 0;
    const double seconds = 20.0;
    std::vector<double> fills;
    while (out_time < seconds) {
        while (in_time <= out_time) {
            for (int i = 0; i < 441; i++) {
                const double v = 16000.0 * std::sin(2 * std::numbers::pi * f * static_cast<double>(in_frames + i) / 44100.0);
                in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(std::lrint(v));
            }
            in_frames += 441;
            rab_push(&r.st, in.data(), 441);
            in_time += 0.010;
        }
        rab_pull(&r.st, out.data(), 512);
        out_time += 512.0 / 48000.0;
        if (out_time > seconds - 1.0) tail.insert(tail.end(), out.begin(), out.end());
        if (out_time > seconds - 5.0) fills.push_back(rab_fill_ms(&r.st));
    }
    // Frequency from rising zero crossings over the last second of output.
    int first = -1, last = -1, crossings = 0;
    const int frames = static_cast<int>(tail.size() / 2);
    for (int i = 1; i < frames; i++) {
        if (tail[2 * (i - 1)] < 0 && tail[2 * i] >= 0) {
            if (first < 0) first = i;
            last = i;
            crossings++;
        }
    }
    ASSERT_GT(crossings, 100);
    const double measured = (crossings - 1) * 48000.0 / (last - first);
    EXPECT_NEAR(measured, f, f * 0.005);
    double mean = 0;
    for (double v : fills) mean += v;
    mean /= static_cast<double>(fills.size());
    EXPECT_NEAR(mean, 180.0, 12.0);
    RabStats st;
    rab_get_stats(&r.st, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflows, 0u);
    EXPECT_LE(std::fabs(st.trim), 0.005);
}

TEST(FrontendAudioRing, FillInsideTheDeadbandDecaysTheError) {
    RabConfig c = frontend_config(44100.0);
    Ring r(c);
    // Far above target: the controller speeds the read up (positive trim).
    const auto frames = constant_frames(11000, 1000, 1000);
    rab_push(&r.st, frames.data(), 11000);
    std::vector<int16_t> out(2 * 441);
    rab_pull(&r.st, out.data(), 441);
    EXPECT_GT(r.st.filtered, 0.0);
    EXPECT_GT(r.st.trim, 0.0);
    // Held within 1 ms of the target, the filtered error shrinks by lpf / (lpf + dt) per pull.
    r.st.read_pos = static_cast<double>(r.st.write_pos) - 180.5 * 44.1;
    const double before = r.st.filtered;
    rab_pull(&r.st, out.data(), 441);
    EXPECT_NEAR(r.st.filtered, before * 75.0 / 85.0, 1e-9);
}

}  // namespace
