#include "frame_pacing.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host_time.h"

namespace {

constexpr double kNtsc = 1000.0 / 59.94;

CadenceInputs base() {
    // vsync on and trusted, a 60.00 Hz panel, an NTSC guest.
    return CadenceInputs{1, 0, 0, kNtsc, 0, 0, 0, 60.0, kNtsc};
}

TEST(FrontendCadence, DecisionTable) {
    const struct {
        const char* what;
        void (*edit)(CadenceInputs&);
        int owns, interval;
    } cases[] = {
        {"60.00 Hz panel, 59.94 guest", [](CadenceInputs&) {}, 1, 1},
        {"vsync off", [](CadenceInputs& c) { c.video_vsync = 0; }, 0, 0},
        {"vsync 2 passes its interval", [](CadenceInputs& c) { c.video_vsync = 2; }, 1, 2},
        {"50 Hz panel, NTSC guest", [](CadenceInputs& c) { c.host_refresh_hz = 50.0; }, 0, 0},
        {"144 Hz panel", [](CadenceInputs& c) { c.host_refresh_hz = 144.0; }, 0, 0},
        {"50 Hz panel, PAL guest", [](CadenceInputs& c) { c.host_refresh_hz = 50.0, c.guest_frame_period_ms = 20.0; }, 1, 1},
        {"61.1 Hz panel (within 2 %)", [](CadenceInputs& c) { c.host_refresh_hz = 61.1; }, 1, 1},
        {"61.2 Hz panel (outside 2 %)", [](CadenceInputs& c) { c.host_refresh_hz = 61.2; }, 0, 0},
        {"refresh unknown", [](CadenceInputs& c) { c.host_refresh_hz = 0.0; }, 0, 0},
        {"driver vsync distrusted (WSL)", [](CadenceInputs& c) { c.driver_vsync_unreliable = 1; }, 0, 0},
        {"slow presents switched vsync off", [](CadenceInputs& c) { c.present_vsync_disabled = 1; }, 0, 0},
        {"frame interpolation", [](CadenceInputs& c) { c.frame_interpolation = 1; }, 0, 0},
        {"pacing disabled", [](CadenceInputs& c) { c.frame_period_ms = 0.0; }, 0, 0},
        {"netplay active", [](CadenceInputs& c) { c.netplay_active = 1; }, 0, 0},
        {"netplay forced vsync off", [](CadenceInputs& c) { c.netplay_vsync_forced_off = 1; }, 0, 0},
    };
    for (const auto& c : cases) {
        CadenceInputs in = base();
        c.edit(in);
        EXPECT_EQ(cadence_vsync_owns(in), c.owns) << c.what;
        EXPECT_EQ(cadence_swap_interval(in), c.interval) << c.what;
    }
}

TEST(FrontendCadence, PacerPeriodFollowsAMatchingPanel) {
    int matched = -1;
    EXPECT_NEAR(cadence_panel_period_ms(60.0, kNtsc, &matched), 16.6667, 1e-4);
    EXPECT_EQ(matched, 1);
    EXPECT_NEAR(cadence_panel_period_ms(50.0, kNtsc, &matched), 16.6834, 1e-4);
    EXPECT_EQ(matched, 0);
    EXPECT_DOUBLE_EQ(cadence_panel_period_ms(144.0, kNtsc, &matched), kNtsc);
    EXPECT_EQ(matched, 0);
    EXPECT_DOUBLE_EQ(cadence_panel_period_ms(50.0, 20.0, &matched), 20.0);
    EXPECT_EQ(matched, 1);
    EXPECT_DOUBLE_EQ(cadence_panel_period_ms(0.0, kNtsc, &matched), kNtsc);
    EXPECT_EQ(matched, 0);
}

TEST(FrontendCadence, WslDistrustAndItsOverride) {
    const struct {
        const char* what;
        const char *trust, *interop, *distro, *version;
        int expect;
    } cases[] = {
        {"plain Linux", nullptr, nullptr, nullptr, "Linux version 6.1.0-18-amd64 (debian)", 0},
        {"WSL_INTEROP set", nullptr, "/run/WSL/1_interop", nullptr, "Linux version 6.1.0", 1},
        {"WSL_DISTRO_NAME set, even empty", nullptr, nullptr, "", "Linux", 1},
        {"/proc/version says microsoft", nullptr, nullptr, nullptr, "Linux version 5.15.153.1-microsoft-standard-WSL2", 1},
        {"/proc/version says Microsoft", nullptr, nullptr, nullptr, "Linux version 4.4.0-19041-Microsoft", 1},
        {"/proc/version unreadable", nullptr, nullptr, nullptr, nullptr, 0},
        {"override wins over WSL", "1", "/run/WSL/1_interop", "Ubuntu", "microsoft", 0},
        {"override 0 does not trust", "0", "/run/WSL/1_interop", nullptr, "Linux", 1},
        {"empty override does not trust", "", nullptr, nullptr, "WSL2", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_vsync_distrust_decide(c.trust, c.interop, c.distro, c.version), c.expect) << c.what;
}

TEST(FrontendPacer, SleepIsOneMillisecondShortOfTheDeadline) {
    const struct {
        uint64_t now, deadline, freq, cap, expect;
    } cases[] = {
        {0, 10000, 1000000, 1000000, 9},   // 10 ms left: sleep 9
        {0, 1500, 1000000, 1000000, 0},    // 1.5 ms: spin only
        {0, 2000, 1000000, 1000000, 1},    // 2 ms: sleep 1
        {5000, 4000, 1000000, 1000000, 0}, // late
        {0, 10000, 0, 1000000, 0},         // no counter frequency
        {0, 100000, 1000000, 16683, 15},   // capped at one period
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.expect)
            << c.now << " " << c.deadline << " " << c.cap;
}

// The pacer on a clock the test moves: a microsecond passes at each read of the counter (so a spin
// ends), and a sleep passes its milliseconds and 0.3 ms more, as a host's sleep overshoots.
struct FakeClock {
    static constexpr uint64_t kFreq = 1000000;
    static constexpr uint64_t kOvershoot = 300;
    static inline uint64_t now = 0, reads = 0;
    static inline std::vector<uint64_t> sleeps;
    static uint64_t counter() { return ++reads, now++; }
    static uint64_t frequency() { return kFreq; }
    static void sleep(uint64_t ms) {
        sleeps.push_back(ms);
        now += ms * 1000 + kOvershoot;
    }
    FakeClock() {
        now = 1000000000;
        reads = 0;
        sleeps.clear();
        frame_pacer_set_clock_for_tests(counter, frequency, sleep);
    }
    ~FakeClock() { frame_pacer_set_clock_for_tests(nullptr, nullptr, nullptr); }
    static void restart() {
        reads = 0;
        sleeps.clear();
    }
};

// Late by n periods (negative: early): a first call and twelve or more periods late set the
// deadline one period ahead of now; fewer than twelve keep the old one and advance it a period,
// without waiting; an early call sleeps one millisecond short and spins to the deadline.
TEST(FrontendPacer, LateFramesCatchUpOrResynchronise) {
    const FakeClock clock;
    constexpr uint64_t kTicks = 10000;  // 10 ms
    const struct {
        const char* name;
        bool first;
        int64_t late;  // ticks past the deadline at the call
        bool resync;
        std::vector<uint64_t> sleeps;
    } cases[] = {
        {"first call", true, 0, true, {}},
        {"thirteen periods late", false, 13 * int64_t(kTicks), true, {}},
        {"twelve periods late", false, 12 * int64_t(kTicks), true, {}},
        {"a tick short of twelve periods", false, 12 * int64_t(kTicks) - 1, false, {}},
        {"two periods late", false, 2 * int64_t(kTicks), false, {}},
        {"on the deadline", false, 0, false, {}},
        {"10 ms early", false, -10000, false, {9}},
        {"1.5 ms early: spin only", false, -1500, false, {}},
        {"35 ms early: sleeps of at most a period", false, -35000, false, {9, 9, 9, 6}},
    };
    for (const auto& c : cases) {
        FakeClock::restart();
        const uint64_t called = FakeClock::now;
        const uint64_t old = c.first ? 0 : uint64_t(int64_t(called) - c.late);
        uint64_t deadline = old;
        frame_pacer_wait(&deadline, 10.0);
        EXPECT_EQ(FakeClock::sleeps, c.sleeps) << c.name;
        if (c.resync) {
            EXPECT_EQ(deadline, called + kTicks) << c.name;
            EXPECT_EQ(FakeClock::reads, 1u) << c.name << ": returned at once";
        } else {
            EXPECT_EQ(deadline, old + kTicks) << c.name;
            // Returned at the old deadline when early, at once when late.
            EXPECT_GE(FakeClock::now, std::max(old, called + 1)) << c.name;
            EXPECT_LE(FakeClock::now, std::max(old + 1, called + 1)) << c.name;
        }
    }
}

// Three hundred frames of 3 ms work, one in fifty taking 25 ms: the late frames are made up by the
// next ones, and the run lasts three hundred periods to the microsecond.
TEST(FrontendPacer, MeanPeriodOverThreeHundredFrames) {
    const FakeClock clock;
    constexpr uint64_t kTicks = 20000;  // 20 ms
    uint64_t deadline = 0;
    frame_pacer_wait(&deadline, 20.0);
    const uint64_t start = FakeClock::now, first = deadline;
    for (int i = 0; i < 300; i++) {
        FakeClock::now += i % 50 == 20 ? 25000 : 3000;
        frame_pacer_wait(&deadline, 20.0);
    }
    EXPECT_EQ(deadline, first + 300 * kTicks);
    EXPECT_EQ(FakeClock::now - start, 300 * kTicks);
}

TEST(FrontendHostTime, MonotonicAndSleeps) {
    const uint64_t a = psx_host_mono_ms();
    psx_host_sleep_ms(20);
    const uint64_t b = psx_host_mono_ms();
    EXPECT_GE(b - a, 20u);
    psx_host_sleep_micros(3000);
    EXPECT_GE(psx_host_mono_ms() - b, 3u);
    psx_host_sleep_ms(0);
}

}  // namespace
