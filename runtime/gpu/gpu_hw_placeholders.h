#pragma once
#include <cstdint>

// Hardware backends. Until they are built the getters return no table (the selection falls
// back to software).
struct GpuRenderBackend;

const GpuRenderBackend* gl_backend_get();
const GpuRenderBackend* vk_backend_get();

// Backdrop stretch controls, kept with the OpenGL backend's state.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// OpenGL renderer settings start-up hands over (no effect until the backend exists).
void gl_renderer_set_cpu_auth_dual(int on);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_wide_fast(int on);
