#include "frontend_tick.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "core/bios_hle.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/psx_scheduler.h"
#include "debug/audio_trace.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/latency_ring.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_vk_renderer.h"
#include "host_frame.h"
#include "psx_netplay.h"
#include "host_audio.h"
#include "host_frontend.h"
#include "host_input.h"
#include "mod_frame_hooks.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "presentation.h"
#include "shutdown.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

namespace {

constexpr int kFmvXaHold = 4;
constexpr int kFmvPresentEvery = 30;
constexpr uint16_t kPadIdle = 0xFFFF;
constexpr uint16_t kPadStartHeld = 0xFFF7;

FmvSkipState s_fmv_skip;
int s_fmv_skip_present_skip;
bool s_ran_ahead;  // frames before the first picture ran without waiting

bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

// Until the first picture, a frame on a black screen with nothing but silence rendered so far shows
// and plays nothing a wall-clock wait would keep in step: it runs at once (guest time is not the
// wall's, so the guest's frames and sound stay the same). Netplay keeps its peers' cadence.
bool unseen_and_unheard() {
    return !psx_netplay_active() && host_audio_silent_since_boot() && presentation_blank_before_first_picture();
}

// Pads from the players, a self-check override, or idle when headless.
void sample_input() {
    if (psx_selfcheck_replay_input()) return;
    uint16_t word = kPadIdle;
    if (psx_selfcheck_mash_override(&word)) apply_input_override_to_sio(word);
    else if (!g_settings.headless)
        sample_pad_into_sio();
    else {
        sio_set_pad_state_slot(0, kPadIdle);
        sio_set_pad_state_slot(1, kPadIdle);
    }
    // Buttons forced by a debug client (press, set_input, input routes) win over the pads.
    if (debug_server_started()) {
        const int forced = debug_server_get_input_override();
        if (forced >= 0) apply_input_override_to_sio(static_cast<uint16_t>(forced));
    }
}

void drain_events() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_EVENT_QUIT) frontend_quit_from_window();
        host_input_on_event(ev);
    }
    host_input_after_events();
}

int movie_skip_step() {
    if (!g_settings.fmv.auto_skip || psx_netplay_active() || resimulating()) return 0;
    const int skip = fmv_skip_decide(&s_fmv_skip, mdec_get_decode_count(), cdrom_xa_stream_active(),
                                     g_settings.fmv.skip_no_xa, static_cast<int>(g_settings.fmv.skip_no_xa_hold));
    if (!skip) return 0;
    if (g_settings.fmv.skip_total_table == 0) {
        sio_set_pad_state_slot(0, kPadStartHeld);
    } else {
        // The game ends the movie itself once its frame total says so.
        const uint32_t id = psx_read_byte(g_settings.fmv.skip_movie_id);
        psx_write_half(g_settings.fmv.skip_total_table + 2 * id, static_cast<uint16_t>(g_settings.fmv.skip_end_total));
    }
    return 1;
}

template <typename F>
void timed(int which, F&& f) {
    if (!runtime_perf_diag_enabled()) {
        f();
        return;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    f();
    runtime_perf_diag_add(which, SDL_GetPerformanceCounter() - t0);
}

}  // namespace

int fmv_skip_decide(FmvSkipState* st, uint32_t decode_count, int xa_active, int no_xa, int no_xa_hold) {
    const bool fresh = decode_count != st->last_mdec;
    st->last_mdec = decode_count;
    if (fresh) {
        if (xa_active) {
            st->hold = kFmvXaHold;
            return 1;
        }
        if (no_xa) {
            st->hold = no_xa_hold;
            return no_xa_hold >= 1;
        }
        if (st->hold > 0) st->hold--;
        return 0;
    }
    if (st->hold >= 1) {
        st->hold--;
        return st->hold != 0 && (xa_active || no_xa);
    }
    return 0;
}

void frontend_quit_from_window() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::fflush(stdout);
    std::exit(0);
}

SdlVblankTickResult sdl_vblank_present_body() {
    SdlVblankTickResult result{static_cast<uint32_t>(psx_netplay_active()), 0, 0};
    psx_scheduler_top_level_resume_clear();
    debug_server_record_frame();
    s_frame_count += 1;
    runtime_perf_diag_begin_tick();
    runtime_perf_diag_tick();
    fps_readout_tick();
    stack_profile_tick(s_frame_count);
    timed(1, [] { overlay_autocapture_tick(); });
    timed(2, [] { code_provider_poll_main(); });

    if (!g_settings.headless) {
        drain_events();
        psx_rewind_note_frame();
        psx_rewind_present_tick();
        savestate_menu_run_if_open();
    }

    // Input.
    if (g_settings.input.offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) sio_set_multitap(1);
    sample_input();
    psx_selfcheck_finish_frame(g_settings.input.offline_pad_count > 2 && !sio_get_multitap() ? 1 : 0);

    if (!g_settings.headless) pad_rumble_tick();

    latency_ring_frame_begin();
    if (!resimulating()) cdrom_savestate_boost_vblank();

    const int started = fntrace_is_game_started();
    const int load = started && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const int accel_enabled = g_settings.turbo.loads_enabled && !psx_netplay_active() && !resimulating();
    int turbo = load_accel_decide(&s_load_accel, accel_enabled, load, g_settings.turbo.load_release_frames);
    if (psx_bios_hle_boot_turbo_active()) turbo = 1;
    load_transition_note(cdrom_data_read_active(), load, turbo, s_load_accel.load_run);

    const int skipping_movie = movie_skip_step();
    audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));
    if (!resimulating()) host_audio_tick(skipping_movie, turbo);

    int presented = 0;
    do {
        if (g_settings.headless) break;
        refresh_host_display_cadence(0, 0);
        int present = 1;
        bool paced = fast_forward_step(fast_forward_hotkey_held(), &present);
        if (!present) break;
        if (turbo) {
            int accel_paced = 0;
            const int show = load_accel_frames_step(&accel_paced);
            paced = paced || accel_paced;
            if (!show) break;
        }
        if (skipping_movie) {
            s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kFmvPresentEvery;
            if (s_fmv_skip_present_skip != 0) break;
        }
        if (!resimulating()) {
            const bool gl_owns =
                g_settings.video.frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence();
            if (!paced && g_settings.frame_period_ms > 0.0 && !gl_owns) {
                if (unseen_and_unheard()) {
                    s_frame_pacer = 0;  // the first paced frame starts a new deadline
                    s_ran_ahead = true;
                } else {
                    if (s_ran_ahead) host_audio_settle_silence();
                    s_ran_ahead = false;
                    timed(0, [] { frame_pacer_wait(&s_frame_pacer, g_settings.frame_period_ms); });
                }
            }
            latency_ring_mark(LATENCY_PACED);
            if (g_settings.video.low_latency_input && !psx_selfcheck_input_locked()) {
                SDL_UpdateGamepads();
                SDL_PumpEvents();
                sample_input();
                latency_ring_restamp_input();
            }
        }
        mod_frame_hooks_run();
        presented = present_frame();
    } while (false);

    result.skipped_present = !presented;
    runtime_perf_diag_end_tick();
    post_load_probe_on_vblank(turbo, presented);
    return result;
}

void sdl_vblank_present() {
    sdl_vblank_present_body();
    psx_selfcheck_flush_load();
}

void frontend_tick_reset_for_boot() {
    s_fmv_skip = FmvSkipState{};
    s_fmv_skip_present_skip = 0;
    s_ran_ahead = false;
}
