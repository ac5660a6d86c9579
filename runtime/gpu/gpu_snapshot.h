#pragma once
#include <cstdint>

// GPU section of the device snapshot (VRAM is saved beside it).
uint32_t gpu_snapshot_bytes();
void gpu_snapshot_write(uint8_t* buf);
int gpu_snapshot_read(const uint8_t* buf, uint32_t size);
uint32_t gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(uint8_t* buf);
void gpu_cosim_dump(char* buf, int size);

// GP0 trace ring.
struct Gp0TraceRecord {
    uint32_t frame;
    uint32_t seq;
    uint32_t src;
    uint32_t pc;
    uint32_t func;
    uint32_t ra;
    uint8_t op;
    uint8_t n;
    int16_t ot;
    uint32_t w[12];
    uint32_t bld[6];
    uint32_t csp;
};
static_assert(sizeof(Gp0TraceRecord) == 104);

void gp0_ring_record(const uint32_t* words, int count);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
int gpu_gp0_ring_max_words();
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0TraceRecord* out, int max);

// Transfer histories.
int gpu_get_a0_count();
int gpu_get_a0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* fw0, uint32_t* fw1,
                       uint32_t* words);
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stk[10]);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
int gpu_get_c0_count();
int gpu_get_c0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* fw0, uint32_t* fw1, uint32_t* reads);

// Gouraud quad capture.
struct GpuQuadCapture {
    int x[4];
    int y[4];
    uint32_t rgb[4];
};
void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(GpuQuadCapture** out);

// Texture correction (perspective-correct texturing) switch and statistics.
int gpu_texture_correction_enabled();
int gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth);
