#pragma once
#include <cstdint>

struct SDL_Window;
struct GpuRenderBackend;

// The Vulkan backend: guest primitives drawn on the host GPU into a scaled VRAM image, CPU-side
// VRAM kept coherent with it, and frames presented through a swapchain. Main thread only.
const GpuRenderBackend* vk_backend_get();

// 1 when the device, swapchain, targets and pipelines are up; 0 after printing why not.
int vk_renderer_init_context(SDL_Window* window);
void vk_renderer_shutdown();
// Swap interval as the frontend computes it (0 off, non-zero on); applies at the next swapchain.
void vk_renderer_set_present_mode(int interval);

// Presenters. `filter` picks linear scaling. The 4:3 flag and `opaque` are accepted for the
// frontend's call shape: this presenter always fits the picture into a 4:3 box.
void vk_renderer_present_blank();
int vk_renderer_present_wide(int fb_x, int y, int rows, int filter);
int vk_renderer_present_vram(int x, int y, int width, int rows, int filter, int four_three = 1);
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int filter, int opaque = 1);

// VRAM coherence: read GPU-drawn VRAM back into the CPU copy; re-upload it after a state load.
void vk_renderer_sync_cpu();
void vk_renderer_restage_vram_after_savestate();

// Per-frame timings and counters of the last `max_frames` presents as JSON; returns its length.
int vk_perf_json(char* buffer, int size, int max_frames);

// One finished frame record (80 bytes).
struct VkbFrameStats {
    uint32_t frame;
    uint64_t counter;
    uint32_t wait_us, acquire_us, present_us;
    uint32_t alloc, alloc_kb;
    uint32_t oneshot, submit, sync, pack, blit, upload, copy, geo, tex, wide, wide_clear;
};
static_assert(sizeof(VkbFrameStats) == 80);

// UV clamp rules of textured primitives: the texel range a primitive may sample, from its
// integer positions and UVs. The triangle form may shift c[] by one (mirrored gradients); the
// rectangle form shifts both ends when the texture runs backwards.
void vk_uv_clamp_triangle(const int xs[3], const int ys[3], int c[3], int* cmin, int* cmax);
void vk_uv_clamp_rect(int* c0, int* c1, int* cmin, int* cmax);

// Views for tests and diagnostics.
void vk_debug_frame_stats(VkbFrameStats* out);  // the frame being built
int vk_debug_upload_rects(int (*out)[4], int max);
int vk_debug_staging_acquire(uint64_t size, uint64_t* got_size, int* cache_slot);  // a handle, -1 on failure
void vk_debug_staging_release(int handle);
int vk_debug_pipeline_creations();
int vk_debug_get_pipeline(int kind, int blend, int stencil_mode, int writes_off);  // 1 when one exists
void vk_debug_fail_pipelines(int on);  // drops cached pipelines; new ones fail while on
int vk_debug_skipped_draws();
int vk_debug_readbacks();
int vk_debug_gpu_dirty();
int vk_debug_ready();
