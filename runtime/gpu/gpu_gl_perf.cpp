// Frame timing of the OpenGL backend. Two timer queries per frame take turns so that one is always
// running: the scene query from the end of one present to the start of the next (everything the
// frame drew), the present query from there until after the buffer swap. Their answers arrive a
// few frames later; a frame is kept once both have answered. Inside the scene, each mirror pass
// (drawing into the wide target) is bracketed by two timestamps, so the frame also carries the GPU
// time of its mirror passes. Drivers without timer queries keep nothing, and the renderer then takes
// no host times either.
#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>

#include "gpu/gpu_gl_internal.h"
#include "gpu/gpu_gl_renderer.h"

GlPerfFrameCounts g_gl_perf_frame;
bool g_gl_perf_on;

namespace {
struct QueryFns {
    PFNGLGENQUERIESPROC GenQueries;
    PFNGLBEGINQUERYPROC BeginQuery;
    PFNGLENDQUERYPROC EndQuery;
    PFNGLGETQUERYOBJECTIVPROC GetQueryObjectiv;
    PFNGLGETQUERYOBJECTUI64VPROC GetQueryObjectui64v;
    PFNGLQUERYCOUNTERPROC QueryCounter;  // optional: mirror passes go untimed without it
} s_q;

struct PerfSample {
    double total_ms, emu_cpu_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, cpu_flush_ms, cpu_wide_ms, mirror_gpu_ms;
    GlPerfFrameCounts counts;
    bool wide;
};

// A frame whose queries have not answered yet. Its mirror passes beyond the timestamp pairs held
// are counted at the timed passes' mean.
constexpr int kMirrorPairs = 256;
struct InFlight {
    GLuint scene = 0, present = 0;
    GLuint mirror[2 * kMirrorPairs] = {};
    int mirror_n = 0;  // pairs written this frame
    bool mirror_open = false;
    bool pending = false;
    PerfSample sample{};
};
constexpr int kInFlight = 8;
InFlight s_flight[kInFlight];
int s_cur;  // the slot whose scene query runs now
bool s_scene_running, s_present_running;
uint64_t s_last_swap_ns, s_present_start_ns;

constexpr int kSamples = 600;
PerfSample s_samples[kSamples];
uint64_t s_sample_total;

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

double mirror_ms(const InFlight& f) {
    GLuint64 sum = 0;
    for (int i = 0; i < f.mirror_n; ++i) {
        GLuint64 t0 = 0, t1 = 0;
        s_q.GetQueryObjectui64v(f.mirror[2 * i], GL_QUERY_RESULT, &t0);
        s_q.GetQueryObjectui64v(f.mirror[2 * i + 1], GL_QUERY_RESULT, &t1);
        if (t1 > t0) sum += t1 - t0;
    }
    const uint32_t passes = f.sample.counts.mirror_passes;
    if (f.mirror_n == 0 || passes <= uint32_t(f.mirror_n)) return ms(sum);
    return ms(sum) * passes / f.mirror_n;
}

// Keeps every answered frame, oldest first; with wait, the oldest is waited for.
void collect(bool wait) {
    for (int k = 1; k <= kInFlight; ++k) {
        InFlight& f = s_flight[(s_cur + k) % kInFlight];
        if (!f.pending) continue;
        GLint ready = 0;
        s_q.GetQueryObjectiv(f.present, GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready && !wait) return;
        wait = false;
        GLuint64 scene = 0, present = 0;
        s_q.GetQueryObjectui64v(f.scene, GL_QUERY_RESULT, &scene);
        s_q.GetQueryObjectui64v(f.present, GL_QUERY_RESULT, &present);
        f.sample.scene_gpu_ms = ms(scene);
        f.sample.present_gpu_ms = ms(present);
        f.sample.mirror_gpu_ms = mirror_ms(f);
        s_samples[s_sample_total++ % kSamples] = f.sample;
        f.pending = false;
    }
}
}  // namespace

uint64_t gl_perf_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void gl_perf_init() {
    g_gl_perf_on = false;
    s_scene_running = s_present_running = false;
    s_q = {reinterpret_cast<PFNGLGENQUERIESPROC>(SDL_GL_GetProcAddress("glGenQueries")),
           reinterpret_cast<PFNGLBEGINQUERYPROC>(SDL_GL_GetProcAddress("glBeginQuery")),
           reinterpret_cast<PFNGLENDQUERYPROC>(SDL_GL_GetProcAddress("glEndQuery")),
           reinterpret_cast<PFNGLGETQUERYOBJECTIVPROC>(SDL_GL_GetProcAddress("glGetQueryObjectiv")),
           reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(SDL_GL_GetProcAddress("glGetQueryObjectui64v")),
           reinterpret_cast<PFNGLQUERYCOUNTERPROC>(SDL_GL_GetProcAddress("glQueryCounter"))};
    if (!s_q.GenQueries || !s_q.BeginQuery || !s_q.EndQuery || !s_q.GetQueryObjectiv || !s_q.GetQueryObjectui64v) return;
    for (InFlight& f : s_flight) {
        s_q.GenQueries(1, &f.scene);
        s_q.GenQueries(1, &f.present);
        f.pending = false;
        if (!f.scene || !f.present) return;
        if (s_q.QueryCounter) {
            s_q.GenQueries(2 * kMirrorPairs, f.mirror);
            if (!f.mirror[2 * kMirrorPairs - 1]) s_q.QueryCounter = nullptr;
        }
    }
    s_cur = 0;
    g_gl_perf_frame = {};
    // The first frame after the context comes up is not timed: its scene query starts at the
    // first present's end.
    g_gl_perf_on = true;
}

void gl_perf_shutdown() {
    // A query left running would outlive its context; the query names go with the context, the
    // samples taken so far stay readable.
    if (g_gl_perf_on && (s_scene_running || s_present_running)) s_q.EndQuery(GL_TIME_ELAPSED);
    g_gl_perf_on = false;
    s_scene_running = s_present_running = false;
    for (InFlight& f : s_flight) f = InFlight{};
}

void gl_perf_present_begin() {
    if (!g_gl_perf_on || !s_scene_running) return;
    s_present_start_ns = gl_perf_now_ns();
    InFlight& f = s_flight[s_cur];
    s_q.EndQuery(GL_TIME_ELAPSED);
    s_q.BeginQuery(GL_TIME_ELAPSED, f.present);
    s_scene_running = false;
    s_present_running = true;
}

void gl_perf_present_end(bool wide) {
    if (!g_gl_perf_on) return;
    if (!s_present_running) {
        s_last_swap_ns = gl_perf_now_ns();
        g_gl_perf_frame = {};
        s_flight[s_cur].mirror_n = 0;
        s_q.BeginQuery(GL_TIME_ELAPSED, s_flight[s_cur].scene);
        s_scene_running = true;
        return;
    }
    s_q.EndQuery(GL_TIME_ELAPSED);
    s_present_running = false;
    const uint64_t now = gl_perf_now_ns();
    InFlight& f = s_flight[s_cur];
    f.sample = {ms(now - s_last_swap_ns),
                ms(s_present_start_ns - s_last_swap_ns),
                ms(now - s_present_start_ns),
                0,
                0,
                ms(g_gl_perf_frame.cpu_flush_ns),
                ms(g_gl_perf_frame.cpu_wide_ns),
                0,
                g_gl_perf_frame,
                wide};
    f.pending = true;
    g_gl_perf_frame = {};
    s_last_swap_ns = now;
    s_cur = (s_cur + 1) % kInFlight;
    collect(false);
    // The next slot must be free before its scene query starts again.
    if (s_flight[s_cur].pending) collect(true);
    s_flight[s_cur].mirror_n = 0;
    s_q.BeginQuery(GL_TIME_ELAPSED, s_flight[s_cur].scene);
    s_scene_running = true;
}

void gl_perf_mirror_begin() {
    if (!g_gl_perf_on || !s_scene_running || !s_q.QueryCounter) return;
    InFlight& f = s_flight[s_cur];
    if (f.mirror_n >= kMirrorPairs) return;
    s_q.QueryCounter(f.mirror[2 * f.mirror_n], GL_TIMESTAMP);
    f.mirror_open = true;
}

void gl_perf_mirror_end() {
    InFlight& f = s_flight[s_cur];
    if (!f.mirror_open) return;
    f.mirror_open = false;
    if (!g_gl_perf_on || !s_scene_running) return;
    s_q.QueryCounter(f.mirror[2 * f.mirror_n + 1], GL_TIMESTAMP);
    ++f.mirror_n;
}

int gl_renderer_perf_aggregate(int filter, GlPerfAggregate* out) {
    gl_renderer_await_context();
    GlPerfAggregate a{};
    const uint64_t held = std::min<uint64_t>(s_sample_total, kSamples);
    for (uint64_t i = 0; i < held; ++i) {
        const PerfSample& s = s_samples[(s_sample_total - 1 - i) % kSamples];
        if (filter >= 0 && s.wide != (filter == 1)) continue;
        ++a.n;
        a.total_ms_avg += s.total_ms;
        a.total_ms_max = std::max(a.total_ms_max, s.total_ms);
        a.emu_cpu_ms_avg += s.emu_cpu_ms;
        a.present_wall_ms_avg += s.present_wall_ms;
        a.scene_gpu_ms_avg += s.scene_gpu_ms;
        a.scene_gpu_ms_max = std::max(a.scene_gpu_ms_max, s.scene_gpu_ms);
        a.present_gpu_ms_avg += s.present_gpu_ms;
        a.present_gpu_ms_max = std::max(a.present_gpu_ms_max, s.present_gpu_ms);
        a.mirror_gpu_ms_avg += s.mirror_gpu_ms;
        a.mirror_gpu_ms_max = std::max(a.mirror_gpu_ms_max, s.mirror_gpu_ms);
        a.prims_avg += s.counts.prims;
        a.mirror_passes_avg += s.counts.mirror_passes;
        a.cpu_flush_ms_avg += s.cpu_flush_ms;
        a.cpu_wide_ms_avg += s.cpu_wide_ms;
        a.batches_avg += s.counts.batches;
        a.wide_sets_avg += s.counts.wide_sets;
        a.fbo_creates_avg += s.counts.fbo_creates;
    }
    if (a.n) {
        const double n = a.n;
        for (double* v : {&a.total_ms_avg, &a.emu_cpu_ms_avg, &a.present_wall_ms_avg, &a.scene_gpu_ms_avg, &a.present_gpu_ms_avg,
                          &a.mirror_gpu_ms_avg, &a.prims_avg, &a.mirror_passes_avg, &a.cpu_flush_ms_avg, &a.cpu_wide_ms_avg, &a.batches_avg,
                          &a.wide_sets_avg, &a.fbo_creates_avg})
            *v /= n;
    }
    if (out) *out = a;
    return a.n;
}
