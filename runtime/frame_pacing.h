#pragma once
#include <cstdint>

// Presentation cadence: whether the display driver's vsync or the wall-clock pacer holds the
// guest frame rate, the panel's refresh rate per display, and the pacer itself.

// Inputs of the cadence decision (the frontend's settings and run state).
struct CadenceInputs {
    int video_vsync;
    int present_vsync_disabled;
    int driver_vsync_unreliable;
    double frame_period_ms;
    int frame_interpolation;
    int netplay_vsync_forced_off;
    int netplay_active;
    double host_refresh_hz;
    double guest_frame_period_ms;
};
// Driver vsync holds the frame rate: vsync on and trusted, pacing enabled, no interpolation or
// netplay, and a known panel within 2 % of the guest rate.
int cadence_vsync_owns(const CadenceInputs& in);
// The swap interval to request from the presenters.
int cadence_swap_interval(const CadenceInputs& in);
// The pacer period for a panel: 1000 / panel Hz when the panel is within 2 % of the guest rate
// (matched = 1), else the guest period.
double cadence_panel_period_ms(double panel_hz, double guest_period_ms, int* matched);
// Driver vsync distrust from its inputs: the trust override, the two WSL variables (null when
// unset) and the text of /proc/version (null when it cannot be read).
int host_vsync_distrust_decide(const char* trust_env, const char* wsl_interop, const char* wsl_distro,
                               const char* proc_version);

// Frontend run state of this module.
extern double g_host_refresh_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_present_vsync_disabled;
extern int g_netplay_vsync_forced_off;
extern uint64_t s_frame_pacer;

int host_driver_vsync_unreliable();  // decided once, cached
int present_vsync_owns_cadence();
int psx_present_vsync_owns_cadence();
int present_effective_swap_interval();
void apply_present_cadence();
void refresh_host_display_cadence(int force, int immediate);
// The start-up report of who holds the cadence.
void report_present_cadence();

// Waits until the frame's deadline (performance-counter ticks) and advances it by one period;
// a call more than twelve periods late resynchronises instead of racing to catch up.
void frame_pacer_wait(uint64_t* deadline, double period_ms);
// Tests drive the pacer's clock: the counter, its ticks per second and the sleep (null restores
// the host's).
void frame_pacer_set_clock_for_tests(uint64_t (*counter)(), uint64_t (*frequency)(), void (*sleep_ms)(uint64_t));
// The sleep the pacer would take before spinning: 0 unless now < deadline; one millisecond
// short of the remaining time (at most cap ticks).
uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
