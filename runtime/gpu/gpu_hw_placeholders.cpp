#include "gpu/gpu_hw_placeholders.h"

#include <cstring>

// Weak so the real backends replace these when they are linked in.
__attribute__((weak)) const GpuRenderBackend* gl_backend_get() { return nullptr; }
__attribute__((weak)) const GpuRenderBackend* vk_backend_get() { return nullptr; }

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

int screen_kind_from_name(const char* name, int* kind, int fallback) {
    (void)fallback;
    if (!name || !kind) return 0;
    static const char* const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; i++) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = i;
            return 1;
        }
    }
    return 0;
}

__attribute__((weak)) ColorLut* color_lut_create(const ColorLutParams*) { return nullptr; }
__attribute__((weak)) int color_lut_is_passthrough(const ColorLut*) { return 0; }
__attribute__((weak)) void color_lut_map555(const ColorLut*, uint32_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
    *r = static_cast<uint8_t>((pixel & 0x1F) << 3);
    *g = static_cast<uint8_t>(((pixel >> 5) & 0x1F) << 3);
    *b = static_cast<uint8_t>(((pixel >> 10) & 0x1F) << 3);
}
__attribute__((weak)) void color_lut_destroy(ColorLut*) {}
