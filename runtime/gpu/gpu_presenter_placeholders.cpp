#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_vk_renderer.h"

// Placeholders until the OpenGL and Vulkan presenters land: neither context ever starts, so
// the frontend presents through software and the other calls have nothing to act on.
int gl_renderer_init_context(SDL_Window*) { return 0; }
void gl_renderer_shutdown() {}
void gl_renderer_set_swap_interval(int) {}
void gl_renderer_set_interpolation(int, int, double, int, double) {}
int gl_renderer_interpolation_owns_cadence() { return 0; }
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_flush_cpu_uploads() {}
void gl_renderer_sync_cpu() {}
void gl_renderer_present_blank() {}
int gl_renderer_present_wide_fbo(int, int, int, int) { return 0; }
void gl_renderer_present_vram(int, int, int, int, int, int) {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_present(const uint32_t*, int, int, int, int, int) {}
void gl_renderer_present_hold_last() {}
void gl_renderer_restage_vram_after_savestate() {}
void gl_renderer_invalidate_present() {}

int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown() {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_present_blank() {}
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_vram(int, int, int, int, int, int) {}
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
void vk_renderer_restage_vram_after_savestate() {}
