/*
 * Fills g_debug_frontend, the table of callbacks the debug server's commands call through, so that
 * they can read and switch frontend state. Functions that fit a table entry are stored as they
 * are, while small adapters copy ring records into the debug structs, apply a setting or read a
 * global variable. Nothing is sampled at install time; the values are fetched when a command calls
 * its entry.
 */
#include "frontend_debug_ops.h"

#include "debug/debug_frontend_ops.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_services.h"
#include "frontend_state.h"
#include "game_options.h"
#include "host_audio.h"
#include "host_frame.h"
#include "psx_netplay.h"
#include "screenshots.h"

namespace {
void audio_out(DebugAudioOut* o) {
    *o = DebugAudioOut{};
    o->active = psx_audio_out_stats(&o->fill_ms, &o->target_ms, &o->underruns, &o->overflow_drops, &o->correction,
                                    &o->legacy, &o->host_rate);
}

// Fetches into a local record first, so *out stays untouched when seq is not in the ring. The
// braces fill DebugLoadEdge by position, so their order has to match its fields.
int load_get(uint64_t seq, DebugLoadEdge* out) {
    LoadTransitionRecord r{};
    if (!load_transition_get(seq, &r)) return 0;
    *out = DebugLoadEdge{r.frame, r.time_ms, r.load_run, r.cd_read, r.loading, r.accelerated};
    return 1;
}

int present_get(uint64_t seq, DebugPresentEdge* out) {
    PresentRingRecord r{};
    if (!present_ring_get(seq, &r)) return 0;
    *out = DebugPresentEdge{r.frame,    r.width, r.rows, r.presented_width, r.extra_width, r.kind, r.fallback,
                            r.gate,     r.present_43, r.frames_since_tag, r.gte_vertices, r.overhead};
    return 1;
}

// A negative set is a pure query: -1 returns the current setting, while 0 or 1 stores it and
// returns the new value.
int turbo_loads(int set) {
    if (set >= 0) g_settings.turbo.loads_enabled = set;
    return g_settings.turbo.loads_enabled;
}

int turbo_sink(int set) {
    if (set >= 0) g_settings.turbo.audio_sink_enabled = set;
    return g_settings.turbo.audio_sink_enabled;
}
}  // namespace

void frontend_debug_ops_install() {
    DebugFrontendOps& o = g_debug_frontend;
    o.set_scanlines = psx_video_set_scanlines;
    o.get_scanlines = psx_video_get_scanlines;
    o.set_native_wide = psx_ws_set_native_wide;
    o.get_native_wide = psx_ws_get_native_wide;
    o.audio_out = audio_out;
    o.load_transition_total = load_transition_total;
    o.load_transition_get = load_get;
    o.turbo_loads = turbo_loads;
    // Wrapped in a lambda so the counter is read when the command runs, not once at install.
    o.turbo_loads_frames = [] { return g_turbo_loads_frames; };
    o.turbo_audio_sink = turbo_sink;
    o.turbo_audio_sink_active = [] { return g_turbo_audio_sink_active; };
    o.turbo_audio_sink_frames = [] { return g_turbo_audio_sink_frames; };
    o.fmv_config = debug_get_fmv_config;
    o.stack_profile_json = stack_profile_json;
    o.present_slow_count = [] { return g_present_slow_count; };
    o.present_vsync_disabled = [] { return g_present_vsync_disabled; };
    o.present_ring_total = present_ring_total;
    o.present_ring_get = present_get;
    o.present_shot_request = present_shot_request;
    o.present_shot_seq = present_shot_seq;
    o.present_shot_ok = present_shot_ok;
    o.netplay_active = psx_netplay_active;
    o.netplay_is_host = psx_netplay_is_host;
    o.game_options_json = game_options_debug_json;
}
