#pragma once
// Fixed GP0 workloads for comparing a hardware backend with the software rasteriser. Each runs on
// a fresh GPU core (fakes for the neighbours) with the draw area open over all of VRAM.
#include <cstdint>
#include <vector>

struct HwWorkload {
    const char* name;
    std::vector<uint32_t> gp0;  // fed to GP0 after the common prologue
    bool exact;                 // fills, copies, uploads and read-outs: every pixel must match
    bool textured;              // draws textured pixels (whose texel STP some backends store as the mask bit)
    int tolerance;              // largest per-channel difference (5-bit units) counted as a match
    int max_over;               // pixels allowed beyond the tolerance (triangle edges)
    int readout_x, readout_y, readout_w, readout_h;  // GP0(C0h) after the workload when w > 0
};

// What one run left: VRAM after the sync hook and the words read through GPUREAD.
struct HwRun {
    std::vector<uint16_t> vram;
    std::vector<uint32_t> readout;
};

// How a backend is driven: its number for gr_set_backend, a hook run after the core's reset (the
// backend re-stages the cleared VRAM), and one that brings the core's VRAM up to date.
struct HwBackendHooks {
    int backend;
    void (*after_reset)();
    void (*sync)();
};

struct HwDiff {
    int over;        // pixels beyond the tolerance (or with a different mask bit)
    int max_delta;   // largest channel difference seen
    int first_x, first_y;
    uint16_t first_ref, first_got;
};

const std::vector<HwWorkload>& hw_workloads();
HwRun hw_run_workload(const HwWorkload& w, const HwBackendHooks& hooks);
// 15-bit VRAM images: channel differences and, when compare_mask, mask bits. The software rasteriser
// never stores a texel's STP bit; the OpenGL backend stores it as the hardware does.
HwDiff hw_diff_vram(const uint16_t* ref, const uint16_t* got, int tolerance, bool compare_mask = true);
// 0xAARRGGBB images of n pixels: 8-bit channel differences.
HwDiff hw_diff_argb(const uint32_t* ref, const uint32_t* got, int n, int width, int tolerance);

// The guest GPU scene (guest/tests/gpu) fed straight into GP1/GP0 on the active backend.
void hw_feed_guest_scene();

// The software reference of a workload (backend 0).
HwRun hw_run_software(const HwWorkload& w);
