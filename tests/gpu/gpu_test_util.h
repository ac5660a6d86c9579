#pragma once
#include <cstdint>
#include <initializer_list>

#include "fakes/gpu_fakes.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"

// Fresh machine: software backend at 1x, cleared VRAM, registers at reset values, widescreen off
// (an earlier test's widescreen setting would reach the decode; a console reset keeps it).
inline void gpu_test_fresh() {
    gpu_fake_reset();
    gpu_ws_configure(4, 3, 0, 0, 0);
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    gpu_init();
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

inline uint16_t px(int x, int y) { return gpu_get_vram()[(y & 511) * 1024 + (x & 1023)]; }
inline void set_px(int x, int y, uint16_t v) { gpu_get_vram()[(y & 511) * 1024 + (x & 1023)] = v; }

// Open the draw area to the whole VRAM, no offset.
inline void gp0_full_area() { gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000}); }

inline uint64_t vram_hash() {
    uint64_t h = 1469598103934665603ull;
    const uint16_t* v = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++) {
        h ^= v[i];
        h *= 1099511628211ull;
    }
    return h;
}
