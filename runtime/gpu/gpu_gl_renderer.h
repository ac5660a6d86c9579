#pragma once
#include <cstdint>

struct SDL_Window;
struct GpuRenderBackend;

// The OpenGL backend: the GPU core's drawing on the host GPU at an integer scale, and the presenter
// the frontend drives once per guest frame. Everything runs on the emulation thread.
const GpuRenderBackend* gl_backend_get();

// Context and pipeline. init_context returns 1 when drawing runs on the GPU, 0 when the caller must
// fall back to software.
int gl_renderer_init_context(SDL_Window* window);
// The same with the context and the pipeline's objects built on a thread of their own while the
// caller goes on; the builder shows the window's black frame as soon as the context exists, or,
// when the window system already shows it black (`window_black`), only readies the window's
// buffers so the first frame does not pay for them. 1 when
// the build started (or, with no thread to be had, succeeded in place). Until the emulation thread
// takes the context over, the backend draws with its software twin and journals what the GPU must
// draw; drawing a primitive, reading a picture back, presenting and the entry points of this header
// take it over first (waiting for the build). After a failed build the twin holds everything drawn
// and gl_renderer_context_ok answers 0.
int gl_renderer_start_context(SDL_Window* window, bool window_black = false);
int gl_renderer_context_pending();  // a build not yet taken over
int gl_renderer_context_built();    // one that has ended: taking it over will not wait
void gl_renderer_await_context();
void gl_renderer_shutdown();
void gl_renderer_set_swap_interval(int interval);
// Once per present: 1 while the context is usable. On a lost context (a reset the driver reports,
// GL_CONTEXT_LOST, a context that cannot be made current) it prints the fallback line, puts the
// GPU's picture into `vram` and leaves drawing to the software rasteriser, then returns 0.
int gl_renderer_context_ok();

// VRAM coherence.
void gl_renderer_sync_cpu();
void gl_renderer_flush_cpu_uploads();
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
int gl_renderer_vram_diff(int* count_out, int rect_out[4], int xy_out[16], uint32_t values_out[8]);
void gl_renderer_diag(int* dirty_out, int upload_out[5], int pack_out[5]);
void gl_renderer_runtime_diag(uint64_t out[6]);
// Counts of whole-VRAM readbacks and of upload flushes since start (tests and diagnostics).
uint64_t gl_renderer_readback_count();
uint64_t gl_renderer_upload_flush_count();
// The hi-res target's rectangle (VRAM units) as 0xAARRGGBB at render scale: (w*s) x (h*s) pixels.
int gl_renderer_read_hires(int x, int y, int w, int h, uint32_t* dst);

// Wide targets, and the backdrop knobs they read (set by the debug server).
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();

// Presentation.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int crop_w);
void gl_renderer_present_blank();
int gl_renderer_present_hold_last();
void gl_renderer_invalidate_present();
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_fmv_filter(int mode);
int gl_renderer_get_fmv_filter();
void gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength_out);
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel();

// Frame blending to a host rate above the guest's.
void gl_renderer_set_interpolation(int on, int blend_mode, double host_hz, int target_hz, double source_hz);
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps);

// Present probe and coherence rings.
struct GlPresentProbeRecord {
    uint32_t frame;
    uint32_t ticks;
    uint8_t path;
    uint8_t win_rgb[3];
    uint16_t gl_error;
    int16_t src[4];
    int16_t viewport[4];
    uint8_t hr_rgb[3];
    uint8_t hr_taken;
};
struct GlCoherenceRecord {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
};
void gl_renderer_present_probe_reset();
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* marks, int* forced);
uint64_t gl_renderer_pres_total();
uint32_t gl_renderer_pres_now_ticks();  // the clock of the records' ticks (milliseconds)
int gl_renderer_pres_get(uint64_t n, GlPresentProbeRecord* out);
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t n, GlCoherenceRecord* out);
void gl_renderer_batch_diag(uint64_t out[8]);
int gl_renderer_perf_prim_split(double* ratio_out);
// Averages over the last frames whose timer queries have answered: all frames (filter -1), wide
// frames (1) or 4:3 frames (0). Returns the frames counted (0: no timer queries or no frames yet).
struct GlPerfAggregate {
    int n;
    double total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg, scene_gpu_ms_max,
        present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max, mirror_passes_avg,
        cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};
int gl_renderer_perf_aggregate(int filter, GlPerfAggregate* out);

// Test seam: the loader reports the named entry point as missing (null clears).
void gl_renderer_test_hide_proc(const char* name);
// Test seam: the textured program's source fails to compile.
void gl_renderer_test_break_shader(int on);
// Test seam: the context check reports a reset after this many more checks (-1 never); the entry
// points are then cleared, so any GL call after the loss faults.
void gl_renderer_test_lose_context_after(int checks);
