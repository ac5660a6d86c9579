#pragma once
// Row kernels of the software rasteriser shared by its two files: gpu_sw_renderer.cpp walks the
// primitives and picks a kernel per primitive; gpu_sw_spans_avx2.cpp holds the kernels that use
// AVX2 (chosen at run time when the processor has it). Only those two files include this.
#include <cstdint>

namespace sw_span {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// How a textured pixel's colour is made from its texel.
enum class Mod { Raw, Flat, Shaded };

// Draw state that every pixel write reads, fetched once per primitive.
struct PixCtx {
    bool check;
    uint16_t set;
    bool semi;
    int mode;
    bool vram;
};

// Texture source of one primitive with the per-pixel constants resolved.
struct TexSrc {
    const uint16_t* vram;
    const uint16_t* clut;  // colour-table row
    int clut_x, xbase, vbase;
    int and_u, or_u, and_v, or_v;  // texture window; identity when off
    uint8_t clut4_lo[16], clut4_hi[16];  // the 4-bit colour table, low and high bytes (4-bit pages only)
};

struct ModRgb {
    int r, g, b;
};

// A kernel may read and write back up to this many pixels past the end of its span, within the
// row, where `room` (pixels from the span's start to the row's end) allows: the pixels keep their
// values. Before VRAM is drawn, queued commands reading texels that far to the right finish.
constexpr int kSpanSlack = 15;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KV_SW_SPANS_AVX2 1

// Whether the AVX2 kernels are used: when the processor has AVX2, unless turned off.
bool avx2_on();
void avx2_set(bool on);

// The kernels draw a primitive's rows in batches. A row is n pixels from `o`; n0 = its first
// column minus the row's left edge XL and span = XR - XL, so that the row position of pixel i is
// (n0 + i) / span, computed exactly as the baseline rows do (n0 + n + 16 stays inside int).
// `room` (pixels from `o` to the row's end) bounds the slack above. Every pixel comes out as the
// per-pixel rules make it.
constexpr int kRowBatch = 64;

// Gouraud: channel c = clamp(cl[c] + trunc(dc[c] * position), 0, 31).
struct GouraudRow {
    uint16_t* o;
    int n, n0, room;
    float span;
    int cl[4];  // the fourth lane unused (filled four at a time)
    float dc[4];
};
using GouraudFn = void (*)(const GouraudRow* rows, int count, const PixCtx& k);
GouraudFn avx2_gouraud(const PixCtx& k);

// Flat colour, blended and/or mask-tested (the plain store is a fill).
using FlatFn = void (*)(uint16_t* o, int n, uint16_t colour, const PixCtx& k, int room);
FlatFn avx2_flat(const PixCtx& k);

// Affine textured triangle: attributes at the row's left edge `a` and their left-to-right
// differences `d` (u, v, and for Shaded r, g, b at indices 5-7); uv_bytes when every vertex's u
// and v lie in 0-255.
struct TexTriRow {
    uint16_t* o;
    int n, n0, room;
    float span;
    float a[8], d[8];
};
using TexTriFn = void (*)(const TexTriRow* rows, int count, bool uv_bytes, const TexSrc& s, const PixCtx& k,
                          ModRgb m);
TexTriFn avx2_tex_tri(int depth, Mod mod, const PixCtx& k);

// Textured rectangle: every row n (at most kRectCols) pixels wide with texel columns U (n rounded
// up to 16 entries readable) and `room` to its end; each row's pixels and texel row.
constexpr int kRectCols = 1024;
struct TexRectRow {
    uint16_t* o;
    int v;
};
using TexRectFn = void (*)(const TexRectRow* rows, int count, int n, const int* U, int room, const TexSrc& s,
                           const PixCtx& k, ModRgb m);
TexRectFn avx2_tex_rect(int depth, Mod mod, const PixCtx& k);

// Display read-out: 0xAARRGGBB of the first pixels of n, a multiple of 16; returns how many.
int64_t avx2_argb_run(uint32_t* o, const uint16_t* src, int64_t n);
#endif

}  // namespace sw_span
