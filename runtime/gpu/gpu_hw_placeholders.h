#pragma once
#include <cstdint>

// Hardware backends and screen-colour tables. Until those backends are built the getters
// return no table (the selection falls back to software) and no colour table is made.
struct GpuRenderBackend;
struct ColorLut;

struct ColorLutParams {
    int kind;        // 0 raw, 1 crt, 2 composite, 3 trinitron
    float strength;  // -1.0: the kind's default
    int flags;
};

const GpuRenderBackend* gl_backend_get();
const GpuRenderBackend* vk_backend_get();

// Backdrop stretch controls, kept with the OpenGL backend's state.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

int screen_kind_from_name(const char* name, int* kind, int fallback);
ColorLut* color_lut_create(const ColorLutParams* params);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint32_t pixel, uint8_t* r, uint8_t* g, uint8_t* b);
void color_lut_destroy(ColorLut* lut);
