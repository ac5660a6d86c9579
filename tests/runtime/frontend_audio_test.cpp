// Host audio on SDL's dummy driver: the device pulls through the callback, the producer renders
// SPU frames for the guest time that passed (at most one 2048-frame buffer per call), the mute
// and sink gates, and the legacy queue when KESTROVAN_AUDIO_LEGACY is set.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/psx_cycles.h"
#include "debug/audio_trace.h"
#include "devices/spu.h"
#include "frontend_state.h"
#include "host_audio.h"
#include "psx_sdl_audio.h"

namespace {

// A dummy device at 48 kHz so the ring resamples.
struct HostAudio : testing::Test {
    static void SetUpTestSuite() {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
        spu_init();
        audio_trace_init();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    void SetUp() override {
        host_audio_reset_for_boot();
        psx_cycle_count = 0;
    }
    void TearDown() override { host_audio_close(); }
    // The ring's counters, read under the stream lock the audio thread pulls under.
    static RabStats ring_stats() {
        RabStats st{};
        psx_sdl_audio_lock();
        rab_get_stats(&s_drc, &st);
        psx_sdl_audio_unlock();
        return st;
    }
    static uint64_t pulled() { return ring_stats().pulled; }
    static uint64_t pushed() { return ring_stats().pushed; }
};

TEST_F(HostAudio, TheDummyDevicePullsThroughTheCallback) {
    ASSERT_FALSE(audio_legacy_mode());
    ASSERT_TRUE(host_audio_open(48000));
    EXPECT_NE(sdl_audio_device, 0u);
    EXPECT_EQ(g_audio_host_rate, 48000);
    EXPECT_EQ(s_drc_ready, 1);
    const uint64_t t0 = SDL_GetTicks();
    while (pulled() < 4800 && SDL_GetTicks() - t0 < 60000) SDL_Delay(5);  // a limit for a failing run only
    EXPECT_GE(pulled(), 4800u) << "100 ms of device time pulled on SDL's audio thread";
    double fill = -1, target = -1;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_GT(target, 0.0);
}

TEST_F(HostAudio, GuestTimeDecidesHowManyFramesAreRenderedAndStallsAreCapped) {
    ASSERT_TRUE(host_audio_open(44100));
    sdl_audio_pump(false);  // first call takes the baseline
    const uint64_t p0 = pushed();
    psx_cycle_count += 768 * 100 + 500;
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - p0, 100u);
    psx_cycle_count += 268;  // the 500 left over and 268 more make one frame
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - p0, 101u);
    psx_cycle_count += 768ull * 10000;  // a long stall: one buffer, the rest dropped
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - p0, 101u + 2048u);
    psx_cycle_count += 768 * 10;
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - p0, 101u + 2048u + 10u) << "no debt carried over from the stall";

    // A guest-time jump noted for the next pump takes a new baseline there and renders nothing.
    g_audio_cycle_resync = 1;
    psx_cycle_count += 768 * 500;
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - p0, 2159u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
}

// A state taken at cycle 5000 (the save pumps first) and loaded again renders what the run that
// took it renders next: frames on the guest's 768-cycle grid, not counted from the pump.
TEST_F(HostAudio, FramesAfterALoadMatchTheRunThatSavedTheState) {
    ASSERT_TRUE(host_audio_open(44100));
    const uint64_t base = pushed();
    sdl_audio_pump(false);
    psx_cycle_count = 5000;
    sdl_audio_pump(false);  // the pump before the save
    EXPECT_EQ(pushed() - base, 6u);
    psx_cycle_count = 5400;
    sdl_audio_pump(false);
    const uint64_t saving_run = pushed() - base - 6;

    host_audio_reset_for_boot();
    psx_cycle_count = 123456;  // the loading run was elsewhere
    sdl_audio_pump(false);
    psx_cycle_count = 5000;  // the state's guest time
    host_audio_resync_guest_time();
    const uint64_t before = pushed();
    psx_cycle_count = 5400;
    sdl_audio_pump(false);
    EXPECT_EQ(pushed() - before, saving_run);
    EXPECT_EQ(saving_run, 1u) << "5400 crosses the grid line at 5376";
}

TEST_F(HostAudio, MovieSkipMutesWithAFadeAndLoadAccelerationSinks) {
    ASSERT_TRUE(host_audio_open(44100));
    host_audio_tick(0, 0);
    const uint64_t p0 = pushed();
    host_audio_tick(1, 0);  // skipping a movie: the last 40 ms fade out, then silence
    EXPECT_EQ(pushed() - p0, static_cast<uint64_t>(kAudioFadeFrames));
    EXPECT_EQ(s_audio_gate, 1);
    psx_cycle_count += 768 * 50;
    sdl_audio_pump_midframe();
    host_audio_tick(1, 0);
    EXPECT_EQ(pushed() - p0, static_cast<uint64_t>(kAudioFadeFrames)) << "muted: nothing more reaches the ring";
    for (int i = 0; i < 8; i++) host_audio_tick(0, 0);  // the hang-over
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    host_audio_tick(0, 0);
    EXPECT_EQ(sdl_audio_fadein_left, kAudioFadeFrames - 50)
        << "sound returns with a fade-in, starting with the 50 frames of guest time that passed while muted";

    g_settings.turbo.audio_sink_enabled = 1;
    const uint64_t p1 = pushed(), sunk = g_turbo_audio_sink_frames;
    psx_cycle_count += 768 * 30;
    host_audio_tick(0, 1);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(pushed(), p1) << "sunk frames are rendered, not played";
    EXPECT_EQ(g_turbo_audio_sink_frames - sunk, 30u);
    host_audio_tick(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    g_settings.turbo.audio_sink_enabled = 0;
}

// The legacy switch is read once per process, so it runs in a child.
TEST(HostAudioLegacy, FramesAreQueuedStraightIntoTheStream) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        setenv("KESTROVAN_AUDIO_LEGACY", "1", 1);
        if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) _exit(10);
        spu_init();
        audio_trace_init();
        host_audio_reset_for_boot();
        if (!host_audio_open(44100) || s_drc_ready) _exit(12);
        if (!audio_legacy_mode()) _exit(11);
        psx_cycle_count = 0;
        sdl_audio_pump(false);
        psx_cycle_count += 768 * 2048;
        sdl_audio_pump(false);
        const int first = psx_sdl_audio_queued_size();
        if (first <= 0 || first > 2048 * 4) _exit(13);
        // More than 200 ms queued: the next render is dropped instead of queued.
        for (int i = 0; i < 10 && psx_sdl_audio_queued_size() <= 35280; i++) {
            psx_cycle_count += 768 * 2048;
            sdl_audio_pump(false);
        }
        const int queued = psx_sdl_audio_queued_size();
        if (queued <= 35280) _exit(14);
        psx_cycle_count += 768 * 2048;
        sdl_audio_pump(false);
        if (psx_sdl_audio_queued_size() > queued) _exit(15);
        host_audio_close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
