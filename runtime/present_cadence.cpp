/*
 * Decides who times the presented frames, the driver's vsync or a wall-clock pacer, and keeps that
 * choice in step with the display the window is on. refresh_host_display_cadence probes the panel
 * and either adopts its rate or falls back to the guest's period. Both paths update the shared
 * settings first and then call apply_present_cadence, which derives the swap interval from a
 * snapshot of those settings and pushes it to the active presenters.
 */
#include "frame_pacing.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/latency_ring.h"
#include "frontend_state.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_vk_renderer.h"
#include "psx_netplay.h"
#include "presentation.h"

// Zero means the panel rate is unknown.
double g_host_refresh_hz;
// Starts at -1, so the first probe counts as a change of display.
int g_host_refresh_display_idx = -1;
uint64_t g_host_refresh_last_probe_ms;
int g_present_vsync_disabled;
int g_netplay_vsync_forced_off;
uint64_t s_frame_pacer;

namespace {

constexpr double kRateChangeHz = 0.05;  // smaller changes of the reported rate are ignored
constexpr uint64_t kProbeIntervalMs = 1000;

// -1 until host_driver_vsync_unreliable has decided; the answer is then kept.
int s_vsync_distrust = -1;

double guest_hz(double period_ms) { return period_ms > 0.0 ? 1000.0 / period_ms : 0.0; }

// The values are positional, so their order must match the declaration of CadenceInputs.
CadenceInputs current_inputs() {
    return CadenceInputs{g_settings.video.vsync,
                         g_present_vsync_disabled,
                         host_driver_vsync_unreliable(),
                         g_settings.frame_period_ms,
                         g_settings.video.frame_interpolation,
                         g_netplay_vsync_forced_off,
                         psx_netplay_active(),
                         g_host_refresh_hz,
                         g_settings.guest_frame_period_ms};
}

uint64_t stamp_now() {
    const uint64_t now = SDL_GetTicks();
    // The tick count can be 0 in the first millisecond; a stamp is therefore at least 1.
    return now ? now : 1;
}

// Takes the panel rate r of display d and re-derives the pacer period.
void adopt_panel_rate(SDL_DisplayID d, double r) {
    g_host_refresh_display_idx = static_cast<int>(d);
    g_host_refresh_hz = r;
    int matched = 0;
    // The helper returns the period to pace with and reports through matched whether the panel
    // suits the guest's cadence.
    g_settings.frame_period_ms = cadence_panel_period_ms(r, g_settings.guest_frame_period_ms, &matched);
    if (matched)
        std::printf("kestrovan: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", r,
                    g_settings.frame_period_ms);
    else
        std::printf("kestrovan: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", r,
                    guest_hz(g_settings.guest_frame_period_ms));
    // Comes after the rate and period are stored, because the swap interval is computed from them.
    apply_present_cadence();
}

void forget_panel_rate(SDL_DisplayID d, bool changed, int force) {
    // Nothing is done when the rate was already unknown on this display, which avoids repeating
    // the message at each probe.
    if (!changed && !force && std::fabs(g_host_refresh_hz) <= kRateChangeHz) return;
    g_host_refresh_display_idx = static_cast<int>(d);
    g_host_refresh_hz = 0.0;
    g_settings.frame_period_ms = g_settings.guest_frame_period_ms;
    std::printf("kestrovan: host refresh unknown; keeping %.2f Hz pacing\n",
                guest_hz(g_settings.guest_frame_period_ms));
    apply_present_cadence();
}

}  // namespace

int host_driver_vsync_unreliable() {
    if (s_vsync_distrust >= 0) return s_vsync_distrust;
    char version[512] = {};
    const char* text = nullptr;
    if (FILE* f = std::fopen("/proc/version", "rb")) {
        // One byte is held back for the terminator. If the file cannot be opened, text stays null
        // and the environment variables are still passed on.
        const size_t n = std::fread(version, 1, sizeof version - 1, f);
        version[n] = 0;
        std::fclose(f);
        text = version;
    }
    s_vsync_distrust = host_vsync_distrust_decide(std::getenv("PSX_TRUST_DRIVER_VSYNC"), std::getenv("WSL_INTEROP"),
                                                  std::getenv("WSL_DISTRO_NAME"), text);
    return s_vsync_distrust;
}

int present_vsync_owns_cadence() { return cadence_vsync_owns(current_inputs()); }
int psx_present_vsync_owns_cadence() { return present_vsync_owns_cadence(); }
int present_effective_swap_interval() { return cadence_swap_interval(current_inputs()); }

void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (g_vk_active) vk_renderer_set_present_mode(interval);
    // SDL's renderer is told just on or off: any non-zero interval, a negative one included,
    // becomes 1.
    if (sdl_renderer) SDL_SetRenderVSync(sdl_renderer, interval != 0 ? 1 : 0);
    latency_ring_set_present_mode(interval);
}

// The two flags differ: immediate skips the one-second limit between probes, while force
// re-applies the cadence even if the rate has not changed.
void refresh_host_display_cadence(int force, int immediate) {
    if (!sdl_window) return;
    const uint64_t now = stamp_now();
    SDL_DisplayID d = SDL_GetDisplayForWindow(sdl_window);
    if (d == 0) d = SDL_GetPrimaryDisplay();  // no answer for the window: the primary display
    const bool changed = static_cast<int>(d) != g_host_refresh_display_idx;
    // After a probe at 5000 ms, a plain call at 5400 ms returns here, unless the window has moved
    // to another display.
    if (!immediate && !changed && now - g_host_refresh_last_probe_ms < kProbeIntervalMs) return;
    g_host_refresh_last_probe_ms = now;
    if (d == 0) {
        forget_panel_rate(d, changed, force);
        return;
    }
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(d);
    const double r = mode ? mode->refresh_rate : 0.0;
    if (r <= 0.0) {
        forget_panel_rate(d, changed, force);
        return;
    }
    // The comparison is with the last adopted rate: from 59.94 Hz, 59.96 is ignored and 60.00 is
    // taken. Slow drift is thus picked up once it adds up to more than the limit.
    if (!changed && !force && std::fabs(r - g_host_refresh_hz) <= kRateChangeHz) return;
    adopt_panel_rate(d, r);
}

// Prints the first reason that applies, so the order of the tests matters; the last branch is
// reached when the rate is unknown.
void report_present_cadence() {
    if (present_vsync_owns_cadence()) {
        std::printf("kestrovan: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_settings.frame_period_ms);
    } else if (g_settings.frame_period_ms <= 0.0) {
        std::printf("kestrovan: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (!g_settings.video.vsync || g_settings.video.frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("kestrovan: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_settings.frame_period_ms);
    } else if (host_driver_vsync_unreliable()) {
        std::printf("kestrovan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off under WSL\n",
                    g_settings.frame_period_ms);
    } else if (g_host_refresh_hz > 0.0) {
        std::printf("kestrovan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_settings.frame_period_ms, g_host_refresh_hz);
    } else {
        std::printf(
            "kestrovan: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
            "unknown)\n",
            g_settings.frame_period_ms);
    }
}

