// Float shadow mix and its verifier: the judge on synthetic streams, degradation through the SPU,
// and the PSX_AUDIO_SHADOW switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "devices/audio_shadow.h"
#include "devices/spu_test_util.h"

using namespace spu_test;

namespace {

// The judge tests send exactly this many frames per round, so each feed_window call can complete
// one window and expect at most its verdict.
constexpr int kWindow = 65536;  // frames per judged window

// Canonical test signal: a tone whose amplitude swells and fades over about 20,000 frames.
float canon_at(uint64_t t) {
    const double a = 0.3 + 0.25 * std::sin(2 * M_PI * double(t) / 20000.0);
    return float(a * std::sin(2 * M_PI * double(t) / 50.0));
}

// Seeded with a fixed value, so each run sees the same sequence. The shift keeps the top 24 bits
// as a signed number, which a float holds exactly; dividing by 2^24 then gives the range.
struct Noise {
    uint32_t x = 1;
    float next() {
        x = x * 1664525u + 1013904223u;
        return float(int32_t(x) >> 8) / float(1 << 24);  // -0.5 .. 0.5
    }
};

// Feeds one window; the shadow sample comes from `shadow(t, canonical)`. Returns the verdicts
// other than "no verdict".
std::vector<int> feed_window(ShadowVerifierState* s, uint64_t& t, const std::function<float(uint64_t, float)>& shadow) {
    std::vector<int> verdicts;
    for (int i = 0; i < kWindow; ++i, ++t) {
        const float c = canon_at(t), sh = shadow(t, c);
        const int v = shadow_verifier_judge(s, c, c, sh, sh);
        // Relies on kShadowNoVerdict being zero.
        if (v) verdicts.push_back(v);
    }
    return verdicts;
}

TEST(SpuShadowJudge, SilenceNeverChangesTheVerifier) {
    static ShadowVerifierState s;
    shadow_verifier_init(&s);
    // Only the canonical side is silent: the shadow is loud, and even so no calibration may start
    // and the initial gain and pass count must stay.
    for (int i = 0; i < 4 * kWindow; ++i) ASSERT_EQ(shadow_verifier_judge(&s, 0, 0, 0.3f, -0.3f), kShadowNoVerdict);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.cal_count, 0u);
    EXPECT_EQ(s.calibrated, 0);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.passes_required, 1u);
}

TEST(SpuShadowJudge, SteadyLevelFactorCalibratesAfterThreeWindowsThenPasses) {
    static ShadowVerifierState s;
    shadow_verifier_init(&s);
    uint64_t t = 0;
    // A pure level factor leaves the correlation near 1 and moves only the ratio. The calibrated
    // gain is its inverse, 1 / 1.3 or about 0.769, and the fourth window passes with it.
    auto scaled = [](uint64_t, float c) { return 1.3f * c; };
    for (int w = 0; w < 3; ++w) EXPECT_TRUE(feed_window(&s, t, scaled).empty()) << "window " << w;
    EXPECT_EQ(s.calibrated, 1);
    EXPECT_NEAR(s.gain, 1.0f / 1.3f, 1e-3);
    EXPECT_GT(s.last_correlation, 0.99f);
    EXPECT_NEAR(s.last_ratio, 1.3f, 1e-3);
    EXPECT_EQ(feed_window(&s, t, scaled), std::vector<int>{kShadowPass});
    EXPECT_EQ(s.active, 1);
}

TEST(SpuShadowJudge, UncorrelatedNoiseFails) {
    static ShadowVerifierState s;
    shadow_verifier_init(&s);
    uint64_t t = 0;
    Noise n;
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(feed_window(&s, t, [&](uint64_t, float) { return n.next(); }), std::vector<int>{kShadowFail});
        EXPECT_LT(s.last_correlation, 0.5f);
    }
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.degradations, 0u);  // never active, so nothing to degrade
}

TEST(SpuShadowJudge, ThreeNetFailuresDegradeAndEachDegradationDoublesThePassesNeeded) {
    static ShadowVerifierState s;
    shadow_verifier_init(&s);
    uint64_t t = 0;
    Noise n;
    auto good = [](uint64_t, float c) { return c; };
    // Captures the generator by reference, so successive bad windows carry new noise instead of
    // repeating one stretch.
    auto bad = [&](uint64_t, float) { return n.next(); };
    EXPECT_EQ(feed_window(&s, t, good), std::vector<int>{kShadowPass});
    ASSERT_EQ(s.active, 1);
    // Fail, pass, fail, fail: two strikes net, still active.
    feed_window(&s, t, bad);
    feed_window(&s, t, good);
    feed_window(&s, t, bad);
    feed_window(&s, t, bad);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(s.strikes, 2u);
    // Passes needed after each degradation: doubling from the initial 1, then held at 16. Round 0
    // starts from the two strikes above; later rounds must first earn activation with the previous
    // entry's count of passes.
    const uint32_t expect_required[] = {2, 4, 8, 16, 16};
    for (int round = 0; round < 5; ++round) {
        if (round > 0) {
            for (uint32_t p = 0; p < expect_required[round - 1]; ++p) {
                // Checked before each pass, the last needed one included, so activation that comes
                // too early is caught.
                EXPECT_EQ(s.active, 0) << round;
                feed_window(&s, t, good);
            }
            ASSERT_EQ(s.active, 1) << round;
            feed_window(&s, t, bad);
            feed_window(&s, t, bad);
        }
        feed_window(&s, t, bad);  // the third strike
        EXPECT_EQ(s.active, 0) << round;
        EXPECT_EQ(s.degradations, uint64_t(round) + 1);
        EXPECT_EQ(s.passes_required, expect_required[round]);
        EXPECT_EQ(std::string(s.message).rfind("shadow/canon correlation ", 0), 0u) << s.message;
        // Emptied so that the next round's check can only succeed on a message written by that
        // round's degradation.
        s.message[0] = 0;
    }
}

// ---- through the SPU ----

class SpuShadow : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("PSX_AUDIO_SHADOW"); }
    // The variable goes first: while it is set it overrides the argument, so a leftover "yes"
    // would keep the shadow on for later tests.
    void TearDown() override {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
    }
};

TEST_F(SpuShadow, EnvironmentSwitchOverridesTheSetting) {
    struct Case {
        const char* env;  // nullptr: unset
        int configured, expect;
    };
    // Wherever the variable is set, the configured value is the opposite of the expected one, so a
    // pass shows that the variable decided. Note that "2" means off and a lone "O" means on.
    const Case cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"no", 1, 0},   {"0", 1, 0},    {"yes", 0, 1}, {"", 1, 0},  {"1", 0, 1},
        {"on", 0, 1},    {"off", 1, 0},   {"True", 0, 1}, {"Y", 0, 1},    {"2", 1, 0},   {"O", 0, 1}, {"OFF", 1, 0},
    };
    for (const Case& c : cases) {
        if (c.env) setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.configured);
        EXPECT_EQ(spu_shadow_enabled(), c.expect) << (c.env ? c.env : "(unset)") << " configured " << c.configured;
    }
    // The answer is cached until the next setting.
    setenv("PSX_AUDIO_SHADOW", "yes", 1);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    setenv("PSX_AUDIO_SHADOW", "no", 1);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 0);
}

TEST_F(SpuShadow, OffLeavesTheOutputAloneAndTapsNothing) {
    spu_shadow_set_enabled(0);
    fresh();
    upload_blocks(0x1000, {flat_block(0x04, 4, 3), flat_block(0x04, 3, -3)});
    setup_voice(0, 0x1000);
    key_on(0);
    render(100);
    EXPECT_EQ(spu_shadow_tap_count(), 0);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 0u);
    EXPECT_EQ(info.gain, 1.0f);
    spu_shadow_get_info(nullptr);
}

// A tone sample (two periods of a sine over four blocks), looping.
void load_tone(uint32_t at) {
    std::vector<Block> blocks;
    for (int b = 0; b < 4; ++b) {
        // Shift 4, filter 0: sample = nibble << 8. Nibbles follow a sine of amplitude 7.
        std::array<int, 28> n;
        // The 112 samples are two whole periods of 56, so the jump from the last block back to the
        // first continues the sine. Values stay within -7 to 7, which fits a signed nibble.
        for (int i = 0; i < 28; ++i) n[i] = int(std::lround(7 * std::sin(2 * M_PI * (b * 28 + i) / 56.0)));
        blocks.push_back(make_block(0x04, b == 0 ? 4 : b == 3 ? 3 : 0, n));
    }
    upload_blocks(at, blocks);
}

TEST_F(SpuShadow, TapRecordsVoicesAndMain) {
    spu_shadow_set_enabled(1);
    fresh();
    load_tone(0x1000);
    setup_voice(2, 0x1000, 0x0800, 0x2000);
    key_on(2);
    render(10);
    ASSERT_EQ(spu_shadow_tap_count(), 10);
    // The last of the ten frames. At half a sample per frame the fraction alternates between 0 and
    // 0.5, so the expected value below depends on this index.
    const SpuShadowFrameTap& f = spu_shadow_tap_buffer()[9];
    EXPECT_EQ(f.main.enabled, 1);
    EXPECT_EQ(f.main.vol_left, 0x7FFE >> 1);
    EXPECT_EQ(f.voice[2].marker, 1);
    EXPECT_EQ(f.voice[2].vol_left, 0x4000 >> 1);
    EXPECT_EQ(f.voice[2].adsr_level, 0x7FFF);
    EXPECT_FLOAT_EQ(f.voice[2].frac, 0.5f);  // pitch 0x800: half a sample per frame
    EXPECT_EQ(f.voice[0].marker, 0);
    EXPECT_EQ(f.voice[0].vol_left, 0);
    render(3000);
    // A longer call is tapped only up to this many frames; the output test below relies on the
    // same limit.
    EXPECT_EQ(spu_shadow_tap_count(), 2048);
}

TEST_F(SpuShadow, DegradesOnceWhenTheCanonicalMixDriftsAway) {
    spu_shadow_set_enabled(1);
    fresh(kEnable | kCdAudio);
    spu_write(kCdVolL, 0x7FFF);
    spu_write(kCdVolR, 0x7FFF);
    load_tone(0x1000);
    setup_voice(0, 0x1000, 0x1000, 0x3FFF);
    vw(0, kAdsr1, 0x0FA2);  // attack in 32 frames, exponential decay over some 3,400 to sustain 0x1800
    vw(0, kAdsr2, 0x1FC0);
    std::vector<StereoFrame> out(735);
    std::vector<StereoFrame> cd(735, StereoFrame{20000, 20000});
    uint64_t t = 0;
    // Renders whole calls of 735 frames, so the length is rounded up: kWindow + 735 becomes 91
    // calls, 66,885 frames. CD frames are pushed before the render that consumes them, one for
    // one.
    auto play = [&](int frames, bool with_cd) {
        for (int done = 0; done < frames; done += 735, t += 735) {
            // True for one call in twelve, since 8820 is 12 * 735. It still holds after `t` is
            // moved by 3000 below, because the range tested is as wide as the step.
            if (t % 8820 < 735) key_on(0);  // a new note every 0.2 s
            if (with_cd) spu_cd_audio_push(cd.data(), 735);
            spu_render(out.data(), 735);
        }
    };
    SpuShadowInfo info;
    testing::internal::CaptureStderr();
    // No CD audio is pushed yet, so both mixes carry just the voice and the shadow can pass its
    // first window and become active.
    play(kWindow + 735, false);
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.active, 1u) << "correlation " << info.last_correlation << " ratio " << info.last_ratio;
    EXPECT_GT(info.last_correlation, 0.9f);
    EXPECT_NEAR(info.last_ratio, 1.0f, 0.1f);

    // While active the output is the shadow: it has no CD input. Frames past 2048 of a call are not.
    std::vector<StereoFrame> big(3000);
    spu_cd_audio_push(std::vector<StereoFrame>(3000, StereoFrame{20000, 20000}).data(), 3000);
    spu_render(big.data(), 3000);
    // This render bypasses play(), so the clock is advanced by hand.
    t += 3000;
    long sum_tapped = 0, sum_rest = 0;
    // The tone averages out to nearly zero over 900 frames while the CD input is a constant
    // offset, so the mean tells whether CD audio is present. The second range, 2100 to 2999, lies
    // wholly past the tap limit.
    for (int i = 0; i < 900; ++i) sum_tapped += big[i].left, sum_rest += big[2100 + i].left;
    EXPECT_LT(std::abs(sum_tapped / 900), 2000);
    EXPECT_GT(sum_rest / 900, 10000);

    // Three net failures are needed; the fourth window leaves room for one already partly filled
    // when the CD audio begins.
    play(4 * kWindow, true);  // the canonical mix now carries loud CD audio the shadow lacks
    const std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, 0u);
    EXPECT_EQ(info.degradations, 1u);
    EXPECT_EQ(std::string(info.message).rfind("shadow/canon correlation ", 0), 0u) << info.message;
    // The escapes are the UTF-8 bytes of a dash. The space after the last one also ends the hex
    // escape, which would otherwise swallow a following hex digit.
    const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation ";
    size_t count = 0;
    // Counts every occurrence over the whole captured run, as the notice must be printed once per
    // degradation and not once per call or window.
    for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << err;
    // `out` still holds the last call made by play(), and frame 700 is within the tapped range, so
    // a shadow still active would show here as missing CD audio.
    EXPECT_GT(out[700].left, 10000);  // canonical again: the CD audio is heard
}

}  // namespace
