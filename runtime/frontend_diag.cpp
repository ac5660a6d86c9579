/*
 * Keeps the frontend's run-time diagnostics: rings of presented frames and loading transitions, a
 * stack sample list, the FPS readout, a performance report and a probe that follows the vblanks
 * after a load. Most of it works on running totals: a snapshot is kept and later subtracted from a
 * new one to give a rate or a difference. The performance record depends on call order, since the
 * time from one end_tick to the next begin_tick is counted as guest work. The probe does nothing
 * until armed, then takes one step per vblank until its countdown reaches zero. State is held in
 * plain globals without locks.
 */
#include "frontend_diag.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "debug/debug_server.h"
#include "devices/cdrom.h"
#include "devices/load_accel.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"
#include "core/psx_env.h"
#include "frame_pacing.h"
#include "debug/audio_trace.h"
#include "frontend_state.h"
#include "gpu/gpu_ws.h"
#include "host_frame.h"
#include "host_audio.h"
#include "host_osd.h"
#include "presentation.h"

uint32_t g_stack_frame_now;
uint32_t g_stack_used_now_kb;

namespace {

constexpr double kNtscHz = 59.94;
constexpr int kFpsOsdMs = 1500;
constexpr uint32_t kPerfIntervalDefault = 5000;

// The record with sequence number seq lives in slot seq % kPresentRingSize. The total counts
// records ever written, so it is also the sequence number the next one gets.
PresentRingRecord s_pres_ring[kPresentRingSize];
uint64_t s_pres_ring_total;
LoadTransitionRecord s_load_transitions[kLoadTransitionRingSize];
uint64_t s_load_transition_total;
int s_lt_cd, s_lt_loading, s_lt_accel;  // flags of the last record

struct StackSample {
    uint32_t frame, kb;
};
StackSample g_stack_prof[kStackProfileSamples];
uint32_t g_stack_prof_seq;

// FPS readout.
int s_fps_telemetry_enabled = -1;
// Zero means there is no baseline, and the next fps_readout_tick takes one instead of reporting.
uint64_t s_fps_last_time;
uint64_t s_fps_last_frame;
// The window title from before the readout added its figures. New titles are built from it, so
// figures don't pile up, and it is put back when the readout is switched off.
std::string s_fps_base_title;
bool s_fps_have_title;

// Runtime performance record.
// The shard loader's, autocapture's and capture's figures a snapshot keeps.
struct OverlayFigures {
    OverlayLoaderCounters loader;
    OverlayHotNative hot;
    uint64_t shadow, divergences;
    uint32_t first_div;
    uint32_t capture_triggers;
    uint64_t last_dispatch_delta;
    int capture_count;
};

// Counters as they stood at one moment. Most fields are running totals that mean something only
// when an earlier snapshot is subtracted.
struct PerfSnapshot {
    uint64_t time, frames;
    uint64_t work[4];
    uint64_t dirty_insns, dirty_dispatches;
    OverlayFigures overlay;
};
// State of the performance record. The bench window and the interval report keep separate
// baselines, so neither disturbs the other's differences.
struct RuntimePerf {
    bool initialised, enabled;
    uint32_t interval_ms;
    uint64_t freq;
    // Counter value at the last end_tick; zero until the first one.
    uint64_t end_stamp;
    uint64_t work[4];  // guest, pacer, autocapture, provider poll
    bool bench_enabled, bench_started, bench_done;
    uint64_t bench_start, bench_end;
    PerfSnapshot bench_snap;
    // Interval report.
    uint64_t last_report;
    // False until one report has stored its totals; without them there is nothing to subtract.
    bool have_prev;
    PerfSnapshot prev;
    uint64_t prev_spu_frames, prev_underruns, prev_overflows;
    uint64_t prev_gl[6];
    uint64_t prev_load_us;
} g_runtime_perf;

// Clamps to the 16-bit record fields instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
uint16_t sat16(long v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// Accepts plain decimal digits, with no sign or spaces. The limit of 19 digits rules out overflow,
// since 9999999999999999999 still fits in 64 bits while some 20-digit numbers don't. *out is
// written only on success.
bool parse_u64(const char* s, size_t len, uint64_t* out) {
    if (len == 0 || len > 19) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    *out = v;
    return true;
}

PerfSnapshot perf_snapshot(uint64_t now) {
    PerfSnapshot s{};
    s.time = now;
    s.frames = s_frame_count;
    std::memcpy(s.work, g_runtime_perf.work, sizeof s.work);
    s.dirty_insns = g_dirty_interp_stats.insns_run;
    s.dirty_dispatches = g_dirty_interp_stats.window_dispatches;
    OverlayFigures& o = s.overlay;
    o.loader = overlay_loader_counters();
    // The report prints this entry and count as taken here, not as a difference between two
    // snapshots.
    o.hot = overlay_loader_take_hot_native();
    overlay_loader_get_shadow_summary(&o.shadow, &o.divergences, &o.first_div);
    overlay_autocapture_get_status(nullptr, &o.capture_triggers, &o.last_dispatch_delta);
    o.capture_count = static_cast<int>(overlay_capture_count());
    return s;
}

// Needs freq, which perf_init sets only when the diagnostics are enabled, so callers check that
// first.
double ticks_ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.freq); }

// Reads the environment once, on the first query. An invalid interval keeps the default, and an
// invalid bench window turns off just the bench; the interval reports go on either way.
void perf_init() {
    RuntimePerf& p = g_runtime_perf;
    p.initialised = true;
    p.enabled = psx_env_flag("PSX_RUNTIME_PERF_DIAG");
    if (!p.enabled) return;
    p.freq = SDL_GetPerformanceFrequency();
    // ticks_ms divides by this.
    if (p.freq == 0) p.freq = 1;
    p.interval_ms = kPerfIntervalDefault;
    if (const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS"); ms && ms[0]) {
        const long v = perf_diag_parse_interval(ms);
        if (v < 0) std::fprintf(stderr, "kestrovan: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
        else p.interval_ms = static_cast<uint32_t>(v);
    }
    if (const char* bw = std::getenv("PSX_BENCH_WINDOW"); bw && bw[0]) {
        if (perf_diag_parse_bench(bw, &p.bench_start, &p.bench_end)) p.bench_enabled = true;
        else
            std::fprintf(stderr,
                         "kestrovan: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         bw);
    }
    std::printf("kestrovan: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_enabled)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
}

}  // namespace

// Writes the next ring slot from the widescreen state and the given sizes. The returned pointer
// refers to the slot itself, so the caller can still amend the record; after kPresentRingSize
// further commits the same slot is overwritten.
PresentRingRecord* present_ring_commit(int kind, int width, int rows, int presented_width) {
    GpuWsDebug ws;
    gpu_ws_get_debug(&ws);
    PresentRingRecord& r = s_pres_ring[s_pres_ring_total % kPresentRingSize];
    // The slot may hold an older record, and fallback isn't set below, so the old value would show
    // through without this.
    r = PresentRingRecord{};
    r.frame = static_cast<uint32_t>(ws.frame);
    r.width = sat16(width);
    r.rows = sat16(rows);
    r.presented_width = sat16(presented_width);
    r.extra_width = sat16(ws.nw_extra);
    r.kind = static_cast<uint8_t>(kind);
    r.gate = static_cast<uint8_t>(ws.gameplay != 0);
    r.present_43 = static_cast<uint8_t>(ws.present_43 != 0);
    // The stamps are the frame's low 32 bits, compared as the widescreen code compares them.
    const uint32_t since_tag = static_cast<uint32_t>(ws.frame) - ws.tag_stamp;
    // The unsigned subtraction survives a wrap of the counter: frame 5 with stamp 0xFFFFFFFE gives
    // 7. A stamp ahead of the frame, such as 103 at frame 100, gives 0xFFFFFFFD, which is above
    // INT32_MAX and is stored as the maximum.
    r.frames_since_tag = since_tag > uint32_t(INT32_MAX) ? 0x7FFFFFFF : static_cast<int32_t>(since_tag);
    r.gte_vertices = sat16(ws.gte_prev_verts);
    r.overhead = sat16(ws.ovh_prev);
    s_pres_ring_total++;
    return &r;
}

uint64_t present_ring_total() { return s_pres_ring_total; }

// Valid sequence numbers run from total - kPresentRingSize, or 0 while the ring is filling, up to
// total - 1. Testing seq >= total first keeps the later subtraction from wrapping.
int present_ring_get(uint64_t seq, PresentRingRecord* out) {
    const uint64_t total = s_pres_ring_total;
    if (!out || seq >= total || total - seq > kPresentRingSize) return 0;
    *out = s_pres_ring[seq % kPresentRingSize];
    return 1;
}

// Adds a record only when one of the three flags changes, so calling it on each tick yields edges
// and not a sample per tick. A change of load_run alone records nothing. The stored flags start at
// zero, so a first call with three zeros adds no record either.
void load_transition_note(int cd_read, int loading, int accelerated, int load_run) {
    // Reduced to 0 or 1 first; otherwise a change from 1 to 2 would pass for a transition.
    cd_read = cd_read != 0;
    loading = loading != 0;
    accelerated = accelerated != 0;
    if (cd_read == s_lt_cd && loading == s_lt_loading && accelerated == s_lt_accel) return;
    s_lt_cd = cd_read;
    s_lt_loading = loading;
    s_lt_accel = accelerated;
    LoadTransitionRecord& r = s_load_transitions[s_load_transition_total % kLoadTransitionRingSize];
    r.frame = static_cast<uint32_t>(s_frame_count);
    r.time_ms = static_cast<uint32_t>(SDL_GetTicks());
    r.load_run = sat16(load_run);
    r.cd_read = static_cast<uint8_t>(cd_read);
    r.loading = static_cast<uint8_t>(loading);
    r.accelerated = static_cast<uint8_t>(accelerated);
    s_load_transition_total++;
}

uint64_t load_transition_total() { return s_load_transition_total; }

// Same window rule as present_ring_get: numbers not written yet and those already overwritten
// return 0.
int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    const uint64_t total = s_load_transition_total;
    if (!out || seq >= total || total - seq > kLoadTransitionRingSize) return 0;
    *out = s_load_transitions[seq % kLoadTransitionRingSize];
    return 1;
}

// Updates the current values on each call, but adds to the sample ring only when the frame number
// is a multiple of kStackProfileStride.
void stack_profile_tick(uint64_t frame_count) {
    g_stack_frame_now = static_cast<uint32_t>(frame_count);
    g_stack_used_now_kb = 0;
    if (frame_count % kStackProfileStride == 0) {
        g_stack_prof[g_stack_prof_seq % kStackProfileSamples] = {g_stack_frame_now, 0};
        g_stack_prof_seq++;
    }
}

// Writes the JSON in three steps: header, samples from oldest to newest, closing brackets. The
// result counts as snprintf's does, so a value of size or more means that the text was cut off.
int stack_profile_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const uint32_t n = g_stack_prof_seq < kStackProfileSamples ? g_stack_prof_seq : kStackProfileSamples;
    int len = std::snprintf(buffer, static_cast<size_t>(size),
                            "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":0,\"stride\":%u,\"count\":%u,\"samples\":[",
                            g_stack_frame_now, g_stack_used_now_kb, kStackProfileStride, n);
    // The longest sample, with two ten-digit numbers and a comma, takes 33 characters. Asking for
    // 48 free bytes therefore leaves room for it, the closing brackets and the terminator.
    for (uint32_t i = 0; i < n && len >= 0 && len + 48 <= size; i++) {
        // g_stack_prof_seq - n is the oldest sample kept. Before the ring fills this is 0;
        // afterwards it is the slot that will be overwritten next.
        const StackSample& s = g_stack_prof[(g_stack_prof_seq - n + i) % kStackProfileSamples];
        len += std::snprintf(buffer + len, static_cast<size_t>(size - len), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "",
                             s.frame, s.kb);
    }
    // If the header alone overran the buffer, room is 0 and the call below just counts, because
    // buffer + len would point past the end.
    const int room = len < size ? size - len : 0;
    len += std::snprintf(room ? buffer + len : nullptr, static_cast<size_t>(room), "]}");
    return len;
}

// Reads the environment default before flipping it, so if PSX_FPS_TELEMETRY turned the readout on,
// the first toggle turns it off.
void fps_readout_toggle() {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_env_flag("PSX_FPS_TELEMETRY");
    s_fps_telemetry_enabled = !s_fps_telemetry_enabled;
    if (s_fps_telemetry_enabled) {
        // Drops the old baseline; otherwise the first figure would average over the whole time the
        // readout was off.
        s_fps_last_time = 0;
        host_osd_push("FPS readout on", kFpsOsdMs);
        return;
    }
    if (sdl_window && s_fps_have_title) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
    // Forgotten so that the next switch-on captures whatever title the window has by then.
    s_fps_have_title = false;
    host_osd_set_status(nullptr);
    host_osd_push("FPS readout off", kFpsOsdMs);
}

// Makes the next tick take a new baseline. If the frame count started again from a lower value,
// subtracting the old one would wrap to a huge number. The saved title is kept.
void fps_readout_restart() {
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
}

// The rate for the Display part of the readout, where 0 leaves that part out. A configured rate of
// at least 1 wins over the host's refresh rate.
double fps_readout_display_hz() {
    if (!g_gl_active || !g_settings.video.frame_interpolation) return 0;
    if (g_settings.video.frame_interpolation_fps >= 1) return g_settings.video.frame_interpolation_fps;
    return g_host_refresh_hz > 0 ? g_host_refresh_hz : 0;
}

// Builds both strings without touching a window or any state. The shared buffer holds 320 bytes,
// and snprintf cuts a longer title, which can cost the figures at its end.
void fps_readout_texts(const char* base_title, double fps, double speed, double display_hz, std::string* title,
                       std::string* status) {
    char text[320];
    if (display_hz > 0)
        std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base_title, fps, speed,
                      display_hz);
    else
        std::snprintf(text, sizeof text, "%s  [Game %.0f fps %.2fx]", base_title, fps, speed);
    *title = text;
    if (display_hz > 0)
        std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display_hz);
    else
        std::snprintf(text, sizeof text, "Game %.0f FPS  %.2fx", fps, speed);
    *status = text;
}

// Reports about once a second by comparing the present time and frame count with the baseline,
// then makes them the new baseline. The first tick after a toggle or restart only sets the
// baseline.
void fps_readout_tick() {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_env_flag("PSX_FPS_TELEMETRY");
    if (!s_fps_telemetry_enabled) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = s_frame_count;
        if (sdl_window && !s_fps_have_title) {
            const char* t = SDL_GetWindowTitle(sdl_window);
            s_fps_base_title = t ? t : "";
            s_fps_have_title = true;
        }
        return;
    }
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Less than one second has passed. Waiting for a full second also keeps secs from being zero
    // in the division.
    if (freq == 0 || now - s_fps_last_time < freq) return;
    // Uses the measured time, not a nominal second: 90 frames in 1.5 s give 60 fps, and 60 / 59.94
    // shows as 1.00x.
    const double secs = static_cast<double>(now - s_fps_last_time) / static_cast<double>(freq);
    const double fps = static_cast<double>(s_frame_count - s_fps_last_frame) / secs;
    const double speed = fps / kNtscHz;
    // Headless runs skip the title and the on-screen status but still get the stderr line.
    if (!g_settings.headless) {
        std::string title, status;
        fps_readout_texts(s_fps_base_title.c_str(), fps, speed, fps_readout_display_hz(), &title, &status);
        if (sdl_window) SDL_SetWindowTitle(sdl_window, title.c_str());
        host_osd_set_status(status.c_str());
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                 (unsigned long long)s_frame_count);
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}

// Returns -1 for null, empty or non-numeric text. Numbers are clamped, not rejected: 100 becomes
// 250 and 900000 becomes 600000.
long perf_diag_parse_interval(const char* text) {
    uint64_t v = 0;
    if (!text || !parse_u64(text, std::strlen(text), &v)) return -1;
    if (v < 250) v = 250;
    if (v > 600000) v = 600000;
    return static_cast<long>(v);
}

// Parses start:end, so "100:400" gives 100 and 400. "0:50" fails because start must be at least 1,
// and "400:400" because the window would be empty. The outputs are written only once both numbers
// pass.
bool perf_diag_parse_bench(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    uint64_t a = 0, b = 0;
    if (!parse_u64(text, static_cast<size_t>(colon - text), &a) || !parse_u64(colon + 1, std::strlen(colon + 1), &b))
        return false;
    if (a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// The first call reads the environment; later calls return the stored answer.
int runtime_perf_diag_enabled() {
    if (!g_runtime_perf.initialised) perf_init();
    return g_runtime_perf.enabled;
}

// Callers pass 0 to 2 for pacer, autocapture and provider poll, which land in slots 1 to 3. Slot
// 0, guest work, is filled by runtime_perf_diag_begin_tick. Other values are ignored.
void runtime_perf_diag_add(int which, uint64_t ticks) {
    if (which >= 0 && which < 3) g_runtime_perf.work[which + 1] += ticks;
}

// Closes the guest's share of time, then checks the bench window. Guest time is added before a
// snapshot is taken, so both ends of the window include the work up to now.
void runtime_perf_diag_begin_tick() {
    if (!runtime_perf_diag_enabled()) return;
    RuntimePerf& p = g_runtime_perf;
    const uint64_t now = SDL_GetPerformanceCounter();
    // On the first tick there is no earlier end stamp, and the whole counter value would be added
    // as work.
    if (p.end_stamp) p.work[0] += now - p.end_stamp;
    if (!p.bench_enabled || p.bench_done) return;
    // Snapshots at the first tick that reaches the start frame. The end is tested in the else
    // branch, so one tick can't both open and close the window. With 100:400 and a tick at each
    // frame, the result covers 300 frames.
    if (!p.bench_started && s_frame_count >= p.bench_start) {
        p.bench_started = true;
        p.bench_snap = perf_snapshot(now);
    } else if (p.bench_started && s_frame_count >= p.bench_end) {
        // Set so that the result is printed a single time.
        p.bench_done = true;
        const PerfSnapshot e = perf_snapshot(now), &s = p.bench_snap;
        const OverlayLoaderCounters &eo = e.overlay.loader, &so = s.overlay.loader;
        const OverlayFigures &ec = e.overlay, &sc = s.overlay;
        std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                    "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                    "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                    "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                    "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                    (unsigned long long)p.bench_start, (unsigned long long)p.bench_end,
                    (unsigned long long)(e.frames - s.frames), ticks_ms(e.time - s.time),
                    ticks_ms(e.work[0] - s.work[0]), ticks_ms(e.work[1] - s.work[1]), ticks_ms(e.work[2] - s.work[2]),
                    ticks_ms(e.work[3] - s.work[3]), (unsigned long long)(e.dirty_insns - s.dirty_insns),
                    (unsigned long long)(e.dirty_dispatches - s.dirty_dispatches),
                    (unsigned long long)(eo.disp_native - so.disp_native),
                    (unsigned long long)(eo.disp_interp - so.disp_interp), eo.loads - so.loads,
                    eo.invalidations - so.invalidations, eo.unregistered - so.unregistered,
                    (unsigned long long)(eo.stale_blocked - so.stale_blocked), eo.revalidations - so.revalidations,
                    ec.capture_triggers - sc.capture_triggers, ec.capture_count - sc.capture_count,
                    (unsigned long long)ec.last_dispatch_delta);
    }
}

// Prints one line per interval, with rates and differences against the previous report. The first
// call passes the interval test because last_report is 0, but it just stores the totals.
void runtime_perf_diag_tick() {
    if (!runtime_perf_diag_enabled()) return;
    RuntimePerf& p = g_runtime_perf;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (p.last_report && ticks_ms(now - p.last_report) < p.interval_ms) return;
    p.last_report = now;
    const PerfSnapshot s = perf_snapshot(now);
    AudioTraceStats at{};
    audio_trace_get_stats(&at);
    double fill = 0, target = 0, trim = 0;
    uint64_t under = 0, over = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &under, &over, &trim, &legacy, &rate);
    uint64_t gl[6] = {};
    // Entries 0 to 2 are counts and 3 to 5 are times in performance-counter ticks, as their use
    // below shows.
    gl_renderer_runtime_diag(gl);
    const OverlayLoadTiming load = overlay_loader_get_load_timing();
    const uint64_t load_total = load.total_us, load_max = load.max_us, load_last = load.last_us;
    if (p.have_prev) {
        const double secs = ticks_ms(s.time - p.prev.time) / 1000.0;
        const auto per_s = [&](uint64_t a, uint64_t b) { return secs > 0 ? static_cast<double>(a - b) / secs : 0.0; };
        // Milliseconds of work per second of wall time: 4000 ms of guest work over 5 s prints as
        // 800 ms/s. An empty interval gives 0 and avoids dividing by zero.
        const auto ms_s = [&](int i) { return secs > 0 ? ticks_ms(s.work[i] - p.prev.work[i]) / secs : 0.0; };
        const auto gl_ms_s = [&](int i) { return secs > 0 ? ticks_ms(gl[i] - p.prev_gl[i]) / secs : 0.0; };
        const OverlayFigures &o = s.overlay, &po = p.prev.overlay;
        std::printf("kestrovan: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                    "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                    "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                    "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu "
                    "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; "
                    "capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
                    per_s(s.frames, p.prev.frames), per_s(at.frames[0], p.prev_spu_frames), fill,
                    (unsigned long long)(under - p.prev_underruns), (unsigned long long)(over - p.prev_overflows), trim,
                    per_s(gl[0], p.prev_gl[0]), per_s(gl[1], p.prev_gl[1]), per_s(gl[2], p.prev_gl[2]) / 1e6,
                    gl_ms_s(3), gl_ms_s(4), gl_ms_s(5), ms_s(0), ms_s(1), ms_s(2), ms_s(3),
                    per_s(s.dirty_insns, p.prev.dirty_insns), per_s(s.dirty_dispatches, p.prev.dirty_dispatches),
                    (unsigned long long)(o.loader.disp_native - po.loader.disp_native),
                    (unsigned long long)(o.loader.disp_interp - po.loader.disp_interp), o.hot.entry,
                    (unsigned long long)o.hot.count, (unsigned long long)(o.shadow - po.shadow),
                    (unsigned long long)(o.divergences - po.divergences), o.first_div, o.loader.loads - po.loader.loads,
                    o.loader.revalidations - po.loader.revalidations, static_cast<double>(load_total - p.prev_load_us) / 1000.0,
                    static_cast<double>(load_max) / 1000.0, static_cast<double>(load_last) / 1000.0,
                    o.capture_triggers - po.capture_triggers, o.capture_count - po.capture_count,
                    (unsigned long long)o.last_dispatch_delta);
    }
    // Stored even when nothing was printed; this is how the first call creates the baseline.
    p.prev = s;
    p.have_prev = true;
    p.prev_spu_frames = at.frames[0];
    p.prev_underruns = under;
    p.prev_overflows = over;
    std::memcpy(p.prev_gl, gl, sizeof gl);
    p.prev_load_us = load_total;
}

// Belongs at the end of the tick's own work, since whatever runs between this stamp and the next
// begin_tick is booked as guest work. It tests the flag directly, so nothing is stamped before the
// first query has run perf_init.
void runtime_perf_diag_end_tick() {
    if (g_runtime_perf.enabled) g_runtime_perf.end_stamp = SDL_GetPerformanceCounter();
}

// ---- post-load probe ----

namespace {

// The length of one probe, about five seconds at 60 vblanks per second.
constexpr int kProbeVblanks = 300;
constexpr int kProbePcs = 8;

// Every counter the probe reports as a difference from the previous probe.
struct ProbeCounters {
    uint64_t gp0, vb_raise, vb_deliver, vb_ack;
    uint64_t blocks, insns, pumps, stores;
    uint64_t chk_entry, chk_fast_sr, chk_fast_none, chk_mid, chk_eval, chk_irq;
    OverlayCiSkipDiag ci;
    uint64_t idle_n, idle_cyc, hz_n, hz_cyc, svc, cycles;
};

struct ProbePc {
    uint32_t pc, count;
};

// State of the probe. left counts down from kProbeVblanks while i counts up, so i is the number
// printed in the rows. A stall here is a run of vblanks in which the GP0 count did not move.
struct PostLoadProbe {
    int enabled = -1;
    int left, i;
    uint64_t armed_at;  // performance counter
    ProbeCounters prev;
    uint64_t tot_swap, tot_skip, tot_dirty, tot_gp0;
    bool in_stall;
    int stall_run;
    ProbePc stall_pcs[kProbePcs], live_pcs[kProbePcs];
    int n_stall_pcs, n_live_pcs;
} s_plp;

// Reads the counters in one place so that two results can be subtracted field by field. They are
// running totals and are not reset here.
ProbeCounters probe_counters() {
    ProbeCounters c{};
    c.gp0 = gpu_get_gp0_count();
    c.vb_raise = g_vblank_raise_count;
    c.vb_deliver = g_vblank_deliver_count;
    c.vb_ack = g_vblank_ack_count;
    c.blocks = g_dirty_interp_stats.blocks_run;
    c.insns = g_dirty_interp_stats.insns_run;
    c.pumps = g_dirty_interp_stats.pump_count;
    c.stores = g_guest_store_count;
    // The mid count is skipped in this call and taken from the delivery counters below.
    psx_interrupt_check_path_diag(&c.chk_entry, &c.chk_fast_sr, &c.chk_fast_none, nullptr, &c.chk_eval, &c.chk_irq);
    psx_interrupt_delivery_diag(&c.chk_mid, nullptr, nullptr, nullptr, nullptr, nullptr);
    c.ci = overlay_loader_get_ci_skip_diag();
    c.idle_n = g_idle_skip_count;
    c.idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cyc);
    c.svc = g_plp_svc_calls;
    c.cycles = psx_cycle_count;
    return c;
}

// Masks the address to a word-aligned offset within 2 MB, so 0x80000108 and 0x108 read the same
// word and a read can't run past that range.
uint32_t probe_ram_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFC), 4);
    return v;
}

// Counts pc in a table of at most kProbePcs distinct PCs; later new PCs are not kept.
void probe_count_pc(ProbePc* table, int* n, uint32_t pc) {
    for (int k = 0; k < *n; ++k)
        if (table[k].pc == pc) {
            // Stops at the maximum instead of wrapping to zero.
            if (table[k].count != 0xFFFFFFFFu) ++table[k].count;
            return;
        }
    if (*n < kProbePcs) table[(*n)++] = {pc, 1};
}

void probe_print_pcs(const char* what, const char* label, const ProbePc* table, int n) {
    std::fprintf(stderr, "post_load_probe %s (%s):", what, label);
    for (int k = 0; k < n; ++k) std::fprintf(stderr, " 0x%08X\u00d7%u", table[k].pc, table[k].count);
    std::fputc('\n', stderr);
}

void probe_print_tables(const char* label) {
    probe_print_pcs("stall_pcs", label, s_plp.stall_pcs, s_plp.n_stall_pcs);
    probe_print_pcs("live_pcs", label, s_plp.live_pcs, s_plp.n_live_pcs);
}

// Setting the table sizes to zero is enough, since entries beyond the size are not read and are
// overwritten when added.
void probe_clear_stall() {
    s_plp.in_stall = false;
    s_plp.stall_run = 0;
    s_plp.n_stall_pcs = s_plp.n_live_pcs = 0;
}

}  // namespace

// Starts a probe, or restarts one still running with fresh totals. It stays off unless
// PSX_POST_LOAD_PROBE begins with the character 1, which is looked up once.
void post_load_probe_arm() {
    PostLoadProbe& p = s_plp;
    if (p.enabled < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        p.enabled = v && v[0] == '1';
    }
    if (!p.enabled) return;
    p.left = kProbeVblanks;
    p.i = 0;
    p.armed_at = SDL_GetPerformanceCounter();
    // The baseline for the first vblank, so its row counts from the moment of arming and not from
    // program start.
    p.prev = probe_counters();
    p.tot_swap = p.tot_skip = p.tot_dirty = p.tot_gp0 = 0;
    probe_clear_stall();
    // Stays set while the probe runs; the last vblank clears it.
    g_plp_cycle_diag = 1;
    gl_renderer_present_probe_reset();
}

int post_load_probe_remaining() { return s_plp.enabled > 0 ? s_plp.left : 0; }

// One probe step: take the differences since the last vblank, follow stalls, print a row when due,
// then move the baseline forward. The final step also prints the totals.
void post_load_probe_on_vblank(int turbo, int presented) {
    PostLoadProbe& p = s_plp;
    if (p.enabled <= 0 || p.left <= 0) return;
    --p.left;
    ++p.i;
    const ProbeCounters now = probe_counters();
    const ProbeCounters& was = p.prev;
    uint64_t swap = 0, skip = 0, marks = 0;
    int forced = 0;
    // Added straight to the totals, so these are treated as amounts for this vblank and not as
    // running counts.
    gl_renderer_present_probe_take(&skip, &swap, &marks, &forced);
    p.tot_swap += swap, p.tot_skip += skip, p.tot_dirty += marks;
    const uint64_t gp0 = now.gp0 - was.gp0;
    p.tot_gp0 += gp0;

    const CPUState* cpu = debug_cpu_ptr;
    // Without a CPU pointer the registers print as zero.
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->r[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0, cause = cpu ? cpu->cop0[COP0_CAUSE] : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    // A zero seq means no dispatch has been recorded, so there is no newest entry to read.
    const uint32_t func = g_disp_tail.seq ? g_disp_tail.newest().target : 0;
    const int unit = overlay_loader_call_unit_depth(), disp = g_psx_dispatch_depth;

    if (gp0 == 0) {
        p.in_stall = true;
        ++p.stall_run;
        // Uses the resume PC when there is no interrupt-check PC. The function address goes into
        // the same table, so one vblank can take two of its eight places.
        probe_count_pc(p.stall_pcs, &p.n_stall_pcs, irq_pc ? irq_pc : resume);
        probe_count_pc(p.stall_pcs, &p.n_stall_pcs, func);
        probe_count_pc(p.live_pcs, &p.n_live_pcs, live);
    } else if (p.in_stall) {
        // The first vblank with GP0 activity ends the stall. The collected PCs are printed and
        // then cleared, so the next stall starts with empty tables.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     p.i, p.stall_run, irq_pc, resume, func, live, ra, unit, disp);
        probe_print_tables("end");
        probe_clear_stall();
    }

    // Prints the first 32 vblanks, where detail matters most, then each multiple of 15 from 45 to
    // 300. That makes 50 rows for a full probe.
    if (p.i <= 32 || p.i % 15 == 0 || p.left == 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        CdromDebugSnapshot cd{};
        cdrom_debug_snapshot(&cd);
        uint64_t checks = 0, cool = 0;
        int dispatches = 0;
        uint32_t exc = 0;
        psx_get_freeze_diag(&checks, &dispatches, &exc, &cool, nullptr, nullptr);
        const uint32_t tcb = probe_ram_word(0x108), gp = cpu ? cpu->r[28] : 0;
        const double host_ms = static_cast<double>(SDL_GetPerformanceCounter() - p.armed_at) * 1000.0 /
                               static_cast<double>(SDL_GetPerformanceFrequency());
        // Differences cover a single vblank, even after skipped rows: row 45 describes vblank 45,
        // not the span from 33.
        const auto d64 = [](uint64_t a, uint64_t b) { return (unsigned long long)(a - b); };
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) "
            "idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            p.i, live, ra, irq_pc, resume, func, 0u, g_idle_skip_last_pc, unit, disp, turbo, presented,
            (unsigned long long)swap, (unsigned long long)skip, (unsigned long long)marks, forced, marks != 0,
            unsigned(d.width), unsigned(d.height), unsigned(d.display_x), unsigned(d.display_y), d.disabled, d.depth24,
            (unsigned long long)gp0, cd.pending_active, cd.pending_cmd, cd.pending_due_cycles, cd.reading,
            cd.read_delay, cd.filter_channel, cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(),
            int(exc), int(cool), i_stat, i_mask, d64(now.vb_raise, was.vb_raise), d64(now.vb_deliver, was.vb_deliver),
            d64(now.vb_ack, was.vb_ack), tcb, int(probe_ram_word(gp + 0x9F8)), int(probe_ram_word(gp + 0xA48)),
            d64(now.blocks, was.blocks), d64(now.insns, was.insns), d64(now.pumps, was.pumps),
            d64(now.stores, was.stores), sr, int(sr & 1), int((sr >> 10) & 1), cause, d64(now.cycles, was.cycles),
            host_ms, d64(now.chk_entry, was.chk_entry), d64(now.chk_fast_sr, was.chk_fast_sr),
            d64(now.chk_fast_none, was.chk_fast_none), d64(now.chk_mid, was.chk_mid), d64(now.chk_eval, was.chk_eval),
            d64(now.chk_irq, was.chk_irq), d64(now.ci.unit, was.ci.unit), d64(now.ci.supp, was.ci.supp),
            d64(now.ci.none, was.ci.none), d64(now.ci.sr, was.ci.sr), d64(now.ci.deliv, was.ci.deliv),
            d64(now.ci.enter, was.ci.enter), (unsigned long long)g_plp_adv_n, (unsigned long long)g_plp_adv_sum,
            g_plp_adv_max, d64(now.svc, was.svc), d64(now.idle_n, was.idle_n), d64(now.idle_cyc, was.idle_cyc),
            d64(now.hz_n, was.hz_n), d64(now.hz_cyc, was.hz_cyc));
    }
    // Cleared whether or not a row was printed. The row prints these without subtracting, so
    // leftovers from earlier vblanks would inflate it.
    g_plp_adv_n = g_plp_adv_sum = 0;
    g_plp_adv_max = 0;
    // Must follow the printing, because was refers to p.prev and the differences would otherwise
    // come out as zero.
    p.prev = now;

    if (p.left == 0) {
        // A stall that outlasts the probe gets no STALL_END line, so its PCs are printed here.
        if (p.in_stall) probe_print_tables("done-still-stalled");
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", p.i,
                     (unsigned long long)p.tot_swap, (unsigned long long)p.tot_skip, (unsigned long long)p.tot_dirty,
                     (unsigned long long)p.tot_gp0);
        probe_clear_stall();
        g_plp_cycle_diag = 0;
    }
}

// Returns this state to its start values. Ring slots keep their contents, but with totals of zero
// the getters reject them. The FPS flag at -1 and the fresh perf and probe records make the
// environment be read again on next use.
void frontend_diag_reset_for_tests() {
    s_pres_ring_total = 0;
    s_load_transition_total = 0;
    s_lt_cd = s_lt_loading = s_lt_accel = 0;
    g_stack_prof_seq = 0;
    g_stack_frame_now = 0;
    s_fps_telemetry_enabled = -1;
    s_fps_last_time = 0;
    s_fps_have_title = false;
    g_runtime_perf = RuntimePerf{};
    s_plp = PostLoadProbe{};
    g_plp_cycle_diag = 0;
}
