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
