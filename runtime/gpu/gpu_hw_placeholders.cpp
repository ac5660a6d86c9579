#include "gpu/gpu_hw_placeholders.h"

// Weak so the real backends replace these when they are linked in.
__attribute__((weak)) const GpuRenderBackend* gl_backend_get() { return nullptr; }
__attribute__((weak)) const GpuRenderBackend* vk_backend_get() { return nullptr; }

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

__attribute__((weak)) void gl_renderer_set_cpu_auth_dual(int) {}
__attribute__((weak)) void gl_renderer_set_scanlines(int, float) {}
__attribute__((weak)) void gl_renderer_set_display_aspect(int, int) {}
__attribute__((weak)) void gl_renderer_set_wide_fast(int) {}
