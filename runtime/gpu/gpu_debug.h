#pragma once
// GPU diagnostics: the GP0 trace ring, command counters, the CPU<->VRAM transfer histories, the
// Gouraud quad capture, the texture-correction counters and the co-simulation dump. Nothing here
// feeds back into emulation; the GPU core calls the recorders below on its own paths and the
// debug server reads the getters. None of it is reset by a GPU reset or restored by a state load.
#include <cstdint>

// Every GP1 write before it acts, while a trace recorder is attached (null: nothing is called).
extern void (*g_gpu_gp1_observer)(uint32_t word);

// ---- recording (called by the GPU core) ----

struct GpuTexCorrStats {
    uint64_t attempts, armed, no_correction, no_source, no_depth;
};

// What the recorders test inline on the GPU's hot paths (owned by gpu_debug.cpp).
struct GpuDebugHot {
    uint64_t gp0_write_count;         // every GP0 word
    int a0_capture_slot = -1;         // upload history entry being filled, -1 none
    int c0_capture_slot_fwd = -1;     // read-out history entry being filled, -1 none
    int sq_cap_armed;
    GpuTexCorrStats texcorr;
};
extern GpuDebugHot g_gpu_debug;

inline void gpu_debug_word() { ++g_gpu_debug.gp0_write_count; }

// An executed command (or a polyline start, count 1): opcode and class counters and one trace
// record. The GPU passes the state the record needs, so the ring's cost is the recorder's alone.
void gpu_debug_command(const uint32_t* words, int count, uint32_t source_addr, int16_t ot_rank);

// GP0(A0h): a CPU-to-VRAM upload begins; each data word; the upload ends.
void gpu_debug_upload_begin(int x, int y, int w, int h);
void gpu_debug_upload_word_slow(uint32_t word);
inline void gpu_debug_upload_word(uint32_t word) {
    if (g_gpu_debug.a0_capture_slot >= 0) gpu_debug_upload_word_slow(word);
}
inline void gpu_debug_upload_end() { g_gpu_debug.a0_capture_slot = -1; }

// GP0(C0h): a VRAM-to-CPU read-out begins; each GPUREAD value, `last` on the read-out's end.
void gpu_debug_readout_begin(int x, int y, int w, int h);
void gpu_debug_readout_word_slow(uint32_t value, bool last);
inline void gpu_debug_readout_word(uint32_t value, bool last) {
    if (g_gpu_debug.c0_capture_slot_fwd >= 0) gpu_debug_readout_word_slow(value, last);
}

// A Gouraud quad after the drawing offset (24-bit vertex colours).
void gpu_debug_shaded_quad_slow(const int x[4], const int y[4], const uint32_t rgb[4]);
inline void gpu_debug_shaded_quad(const int x[4], const int y[4], const uint32_t rgb[4]) {
    if (g_gpu_debug.sq_cap_armed) gpu_debug_shaded_quad_slow(x, y, rgb);
}

// One textured triangle's perspective-correction attempt and how it ended.
inline void gpu_debug_texcorr(uint64_t GpuTexCorrStats::*outcome) {
    ++g_gpu_debug.texcorr.attempts;
    ++(g_gpu_debug.texcorr.*outcome);
}

// ---- GP0 trace ring (0x100000 records, allocated on first use) ----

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

// Records with the executing command's source address and linked-list rank.
void gp0_ring_record(const uint32_t* words, int count);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
int gpu_gp0_ring_max_words();
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0TraceRecord* out, int max);

// ---- transfer histories (128 uploads, 32 read-outs; they never wrap) ----

int gpu_get_a0_count();
int gpu_get_a0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* fw0, uint32_t* fw1,
                       uint32_t* words);
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stk[10]);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
int gpu_get_c0_count();
int gpu_get_c0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* fw0, uint32_t* fw1, uint32_t* reads);

// ---- Gouraud quad capture (32 quads) ----

struct GpuQuadCapture {
    int x[4];
    int y[4];
    uint32_t rgb[4];
};
void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(GpuQuadCapture** out);

// ---- texture correction (the switch itself is in gpu_ws.h) ----

int gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth);

// ---- co-simulation: the snapshot's bytes and its text dump ----

uint32_t gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(uint8_t* buf);
void gpu_cosim_dump(char* buf, int size);
