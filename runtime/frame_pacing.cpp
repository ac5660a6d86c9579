/*
 * Decides whether driver vsync or the wall clock holds the guest frame rate, and does the waiting
 * for the wall clock. The cadence functions work only from the values passed in. frame_pacer_wait
 * keeps its schedule in the caller's deadline, so callers that share a deadline share one
 * schedule.
 */
#include "frame_pacing.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host_time.h"

namespace {

constexpr double kPanelMatch = 0.02;  // panel within 2 % of the guest rate
constexpr uint64_t kResyncPeriods = 12;

// The pacer's clock and sleep; tests put a clock of their own in place.
uint64_t host_counter() { return SDL_GetPerformanceCounter(); }
uint64_t host_frequency() { return SDL_GetPerformanceFrequency(); }
uint64_t (*s_counter)() = host_counter;
uint64_t (*s_frequency)() = host_frequency;
void (*s_sleep_ms)(uint64_t) = psx_host_sleep_ms;

double guest_hz(double period_ms) { return period_ms > 0.0 ? 1000.0 / period_ms : 0.0; }

int contains_any(const char* text, std::initializer_list<const char*> needles) {
    for (const char* n : needles)
        if (std::strstr(text, n)) return 1;
    return 0;
}

}  // namespace

int cadence_vsync_owns(const CadenceInputs& in) {
    if (!in.video_vsync || in.present_vsync_disabled || in.driver_vsync_unreliable) return 0;
    if (in.frame_period_ms <= 0.0 || in.frame_interpolation) return 0;
    if (in.netplay_vsync_forced_off || in.netplay_active) return 0;
    if (in.host_refresh_hz <= 0.0 || in.guest_frame_period_ms <= 0.0) return 0;
    const double guest = 1000.0 / in.guest_frame_period_ms;
    // For a guest period of 20 ms the rate is 50 Hz, so panels from about 49 to 51 Hz qualify.
    return std::fabs(in.host_refresh_hz - guest) <= kPanelMatch * guest;
}

int cadence_swap_interval(const CadenceInputs& in) {
    if (in.netplay_vsync_forced_off || in.netplay_active || in.frame_interpolation || in.frame_period_ms <= 0.0) return 0;
    return cadence_vsync_owns(in) ? in.video_vsync : 0;
}

double cadence_panel_period_ms(double panel_hz, double guest_period_ms, int* matched) {
    const double guest = guest_hz(guest_period_ms);
    // An unknown guest period gives a rate of 0, which no panel matches.
    const bool match = panel_hz > 0.0 && std::fabs(panel_hz - guest) <= kPanelMatch * guest;
    if (matched) *matched = match;
    return match ? 1000.0 / panel_hz : guest_period_ms;
}

int host_vsync_distrust_decide(const char* trust_env, const char* wsl_interop, const char* wsl_distro,
                               const char* proc_version) {
    if (trust_env && trust_env[0] && trust_env[0] != '0') return 0;
    // Being set is enough, even to an empty string. The override above has to be tested first to
    // win over this.
    if (wsl_interop || wsl_distro) return 1;
    if (!proc_version) return 0;
    return contains_any(proc_version, {"Microsoft", "microsoft", "WSL", "wsl"});
}

uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap) {
    if (now >= deadline || frequency == 0) return 0;
    uint64_t left = deadline - now;
    if (left > cap) left = cap;
    // With 16000 ticks left at 1000000 per second this is 16 ms, and the sleep is 15.
    const uint64_t ms = left * 1000u / frequency;
    return ms > 1 ? ms - 1 : 0;
}

void frame_pacer_wait(uint64_t* deadline, double period_ms) {
    const uint64_t f = s_frequency();
    const uint64_t ticks = static_cast<uint64_t>(std::floor(static_cast<double>(f) * period_ms / 1000.0));
    uint64_t now = s_counter();
    const uint64_t d = *deadline;
    // Zero marks a pacer that has not started. A smaller delay skips the wait and advances from
    // the old deadline, so the lost time is caught up.
    if (d == 0 || now >= d + kResyncPeriods * ticks) {
        *deadline = now + ticks;
        return;
    }
    if (now < d) {
        for (;;) {
            const uint64_t ms = frame_pacing_sleep_ms(now, d, f, ticks);
            if (ms < 1) break;
            s_sleep_ms(ms);
            now = s_counter();
        }
        // Sleeps stop just short of the deadline, and spinning covers the rest precisely.
        while (s_counter() < d) {
        }
    }
    *deadline = d + ticks;
}

void frame_pacer_set_clock_for_tests(uint64_t (*counter)(), uint64_t (*frequency)(), void (*sleep_ms)(uint64_t)) {
    s_counter = counter ? counter : host_counter;
    s_frequency = frequency ? frequency : host_frequency;
    s_sleep_ms = sleep_ms ? sleep_ms : psx_host_sleep_ms;
}
