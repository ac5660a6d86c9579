#pragma once
#include <cstdint>

#include "gpu/gpu_gl_renderer.h"

// Hardware backends' getters; each returns its table.
struct GpuRenderBackend;

const GpuRenderBackend* vk_backend_get();

// Backdrop stretch controls, kept with the OpenGL backend's state.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
