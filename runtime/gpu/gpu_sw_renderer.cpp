#include "gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <sched.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_pages.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_spans.h"
#include "gpu/gpu_vram_dirty.h"
#include "gpu/gpu_ws.h"

using sw_span::kVramH;
using sw_span::kVramW;
using sw_span::Mod;
using sw_span::ModRgb;
using sw_span::PixCtx;
using sw_span::GouraudRow;
using sw_span::TexRectRow;
using sw_span::TexSrc;
using sw_span::TexTriRow;

namespace {

// Stores one colour over [p, end): the generic fill compiles to a store per pixel here. The last
// store of a run may overlap the one before it (the same colour twice), so a short row or a
// row's tail costs one or two stores, not a store per pixel.
inline void fill_px(uint16_t* p, uint16_t* end, uint16_t colour) {
#if defined(__SSE2__)
    const std::ptrdiff_t n = end - p;
    if (n >= 8) {
        const __m128i v = _mm_set1_epi16(static_cast<int16_t>(colour));
        for (; end - p > 8; p += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 8), v);
        return;
    }
    const uint64_t c4 = 0x0001000100010001ull * colour;
    if (n >= 4) {
        std::memcpy(p, &c4, 8);
        std::memcpy(end - 4, &c4, 8);
    } else if (n >= 2) {
        std::memcpy(p, &c4, 4);
        std::memcpy(end - 2, &c4, 4);
    } else if (n == 1) {
        *p = colour;
    }
#else
    for (; p < end; ++p) *p = colour;
#endif
}

// Where one raster routine draws: pixels, size, factor and inclusive clip. A worker thread
// draws only its own rows: stripes of kBandRows rows dealt out in turn to band_k workers.
struct RasterTarget {
    uint16_t* pixels;
    int width;
    int height;
    int scale;
    int x1, y1, x2, y2;
    int band_k = 1, band_j = 0;
};

constexpr int kBandShift = 3;  // stripes of 8 rows

inline bool own_row(const RasterTarget& t, int64_t y) {
    return t.band_k <= 1 || ((y >> kBandShift) % t.band_k) == t.band_j;
}

// The draw state that the raster routines read, taken when a primitive is issued: a worker
// draws a queued primitive with the state of that moment. Kept small: every queued command
// carries one.
struct DrawState {
    uint16_t set;
    uint8_t mode;
    bool check, semi, raw, filter;
    uint8_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    uint8_t mod_r, mod_g, mod_b;
    uint8_t uv_lim[4];  // the filtering box, texel coordinates 0..255
};

}  // namespace

// Read by the workers for texels: on a line of its own, away from the draw state the emulation
// thread writes for every primitive (a line shared that way moves between cores at each access).
struct alignas(64) VramLine {
    uint16_t* p = nullptr;
};
static VramLine g_vram_line;
static uint16_t*& g_vram = g_vram_line.p;
static int g_scale = 1;
static uint16_t* g_hr = nullptr;
static int g_hr_w = kVramW, g_hr_h = kVramH;
static int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 0, g_clip_y2 = 0;
static int g_semi_trans_enabled = 0;
static int g_semi_trans_mode = 0;
static int g_mask_set_bit = 0;
static int g_mask_check_bit = 0;
static uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
static uint8_t g_mod_r = 0, g_mod_g = 0, g_mod_b = 0;
static int g_raw_texture = 0;
static int g_texture_filter = 0;
static int g_uv_lim[4] = {0, 0, 255, 255};
static int g_precise_x16[3], g_precise_y16[3];
static int g_precise_valid = 0;
static float g_perspective_q[3];
static int g_perspective_valid = 0;
static int g_perspective_triangles = 0;
static uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
static int g_wide_base[4] = {-1, -1, -1, -1};
static int g_wide_w = 0;
static int g_wide_off = 0;
static uint16_t* g_wide_cur = nullptr;
static int g_wide_cur_base = 0;

// ---------------------------------------------------------------------------------------------
// Small helpers

static inline int clamp_i32(int64_t v) {
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// Round half away from zero of a / d for d > 0.
static inline int64_t div_round_away(int64_t a, int64_t d) { return a >= 0 ? (a + d / 2) / d : -((d / 2 - a) / d); }

static inline int round_away(float f) { return static_cast<int>(f >= 0.0f ? f + 0.5f : f - 0.5f); }

static inline uint16_t blend_px(uint16_t b, uint16_t f, int mode) {
    int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    int r, g, bl;
    switch (mode) {
    case 0:
        r = (br + fr) >> 1, g = (bg + fg) >> 1, bl = (bb + fb) >> 1;
        break;
    case 1:
        r = std::min(br + fr, 31), g = std::min(bg + fg, 31), bl = std::min(bb + fb, 31);
        break;
    case 2:
        r = std::max(br - fr, 0), g = std::max(bg - fg, 0), bl = std::max(bb - fb, 0);
        break;
    default:
        r = std::min(br + (fr >> 2), 31), g = std::min(bg + (fg >> 2), 31), bl = std::min(bb + (fb >> 2), 31);
        break;
    }
    return static_cast<uint16_t>(r | (g << 5) | (bl << 10));
}

static DrawState draw_state() {
    DrawState st;
    st.check = g_mask_check_bit != 0;
    st.set = static_cast<uint16_t>(g_mask_set_bit ? 0x8000 : 0);
    st.semi = g_semi_trans_enabled != 0;
    st.mode = static_cast<uint8_t>(g_semi_trans_mode);
    st.tw_mask_x = g_tw_mask_x, st.tw_mask_y = g_tw_mask_y, st.tw_off_x = g_tw_off_x, st.tw_off_y = g_tw_off_y;
    st.mod_r = g_mod_r, st.mod_g = g_mod_g, st.mod_b = g_mod_b;
    st.raw = g_raw_texture != 0;
    st.filter = g_texture_filter != 0;
    for (int i = 0; i < 4; i++) st.uv_lim[i] = static_cast<uint8_t>(g_uv_lim[i]);
    return st;
}

static inline PixCtx pix_ctx(const DrawState& st, const RasterTarget& t) {
    return PixCtx{st.check, st.set, st.semi, st.mode, t.pixels == g_vram};
}

// Untextured pixel: blended, or the colour as given.
static inline void put_plain(uint16_t* p, uint16_t c, const PixCtx& k) {
    uint16_t d = *p;
    if (k.check && (d & 0x8000)) return;
    *p = static_cast<uint16_t>((k.semi ? blend_px(d, c, k.mode) : c) | k.set);
}

// Textured pixel: texel already known to be non-zero; f is the modulated colour.
static inline void put_tex(uint16_t* p, uint16_t texel, uint16_t f, const PixCtx& k) {
    uint16_t d = *p;
    if (k.check && (d & 0x8000)) return;
    *p = static_cast<uint16_t>(((k.semi && (texel & 0x8000)) ? blend_px(d, f, k.mode) : f) | k.set);
}

static inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
    int r = std::min(((t & 31) * mr) >> 4, 31);
    int g = std::min((((t >> 5) & 31) * mg) >> 4, 31);
    int b = std::min((((t >> 10) & 31) * mb) >> 4, 31);
    return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

static inline uint16_t flat_modulated(const DrawState& st, uint16_t t) {
    if (st.raw) return t & 0x7FFF;
    return modulate(t, st.mod_r, st.mod_g, st.mod_b);
}

static inline void mark_row(const PixCtx& k, int y) {
    if (k.vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(y));
}

static RasterTarget vram_target() {
    return RasterTarget{g_vram, kVramW, kVramH, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

static RasterTarget shadow_target() {
    int s = g_scale;
    return RasterTarget{g_hr, g_hr_w, g_hr_h, s, g_clip_x1 * s, g_clip_y1 * s, (g_clip_x2 + 1) * s - 1,
                        (g_clip_y2 + 1) * s - 1};
}

static RasterTarget wide_target() {
    int s = g_scale;
    return RasterTarget{g_wide_cur, g_wide_w * s, kVramH * s, s, 0, g_clip_y1 * s, g_wide_w * s - 1,
                        (g_clip_y2 + 1) * s - 1};
}

static inline bool has_shadow() { return g_hr != nullptr && g_scale > 1; }
static inline bool has_wide() { return g_wide_cur != nullptr && g_wide_w > 0; }

// Wide surface x of a 1x x.
static inline int wide_x(int64_t x) {
    return clamp_i32(static_cast<int64_t>(g_scale) * (x + g_wide_off - g_wide_cur_base));
}

// Backdrop stretch about the 4:3 picture's centre; false when it does not apply.
static bool backdrop_stretch(float* k_out, float* c_out) {
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return false;
    int W = g_wide_w - 2 * g_wide_off;
    if (W <= 0) return false;
    if (!psx_ws_prim_in_backdrop()) return false;
    *k_out = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                     : static_cast<float>(g_wide_w) / static_cast<float>(W);
    *c_out = static_cast<float>(g_wide_cur_base) + static_cast<float>(W) * 0.5f;
    return true;
}

static inline int stretch_x(int x, float k, float c) {
    return round_away((static_cast<float>(x) - c) * k + c);
}

static inline int scale_coord(int v) { return clamp_i32(static_cast<int64_t>(v) * g_scale); }

static inline int precise_to_target(int p) {
    int64_t ps = static_cast<int64_t>(p) * g_scale;
    return clamp_i32(ps >= 0 ? (ps + 0x8000) >> 16 : -((0x8000 - ps) >> 16));
}

// ---------------------------------------------------------------------------------------------
// Texels

static inline uint16_t fetch_texel(const DrawState& st, int u, int v, uint16_t texpage, uint16_t clut_x,
                                   uint16_t clut_y) {
    if (st.tw_mask_x | st.tw_mask_y) {
        u = (u & ~(st.tw_mask_x * 8)) | ((st.tw_off_x & st.tw_mask_x) * 8);
        v = (v & ~(st.tw_mask_y * 8)) | ((st.tw_off_y & st.tw_mask_y) * 8);
    }
    int xbase = (texpage & 15) * 64;
    int row = (v + 256 * ((texpage >> 4) & 1)) & 511;
    const uint16_t* r = g_vram + row * kVramW;
    switch ((texpage >> 7) & 3) {
    case 0: {
        uint16_t word = r[(xbase + u / 4) & 1023];
        int index = (word >> (4 * (u & 3))) & 0xF;
        return g_vram[(clut_y & 511) * kVramW + ((clut_x + index) & 1023)];
    }
    case 1: {
        uint16_t word = r[(xbase + u / 2) & 1023];
        int index = (word >> (8 * (u & 1))) & 0xFF;
        return g_vram[(clut_y & 511) * kVramW + ((clut_x + index) & 1023)];
    }
    default:
        return r[(xbase + u) & 1023];
    }
}

static uint16_t fetch_bilinear(const DrawState& st, uint16_t texpage, uint16_t clut_x, uint16_t clut_y, float u,
                               float v) {
    // Keep the float-to-int conversions defined for any caller-supplied coordinate.
    if (!(u > -1.0e6f && u < 1.0e6f)) u = 0.0f;
    if (!(v > -1.0e6f && v < 1.0e6f)) v = 0.0f;
    float fiu = std::floor(u), fiv = std::floor(v);
    int iu = static_cast<int>(fiu), iv = static_cast<int>(fiv);
    int fu = static_cast<int>((u - fiu) * 256.0f), fv = static_cast<int>((v - fiv) * 256.0f);
    int du, dv, iu2, iv2;
    if (fu >= 128) iu2 = iu + 1, du = fu - 128;
    else iu2 = iu - 1, du = 128 - fu;
    if (fv >= 128) iv2 = iv + 1, dv = fv - 128;
    else iv2 = iv - 1, dv = 128 - fv;
    du = std::min(du, 128);
    dv = std::min(dv, 128);
    int uA = iu & 255, uB = iu2 & 255, vA = iv & 255, vB = iv2 & 255;
    if (!(st.tw_mask_x | st.tw_mask_y)) {
        auto cl = [](int c, int lo, int hi) {
            if (c < lo) c = lo;
            if (c > hi) c = hi;
            return c;
        };
        uA = cl(uA, st.uv_lim[0], st.uv_lim[2]);
        uB = cl(uB, st.uv_lim[0], st.uv_lim[2]);
        vA = cl(vA, st.uv_lim[1], st.uv_lim[3]);
        vB = cl(vB, st.uv_lim[1], st.uv_lim[3]);
    }
    uint16_t t00 = fetch_texel(st, uA, vA, texpage, clut_x, clut_y);
    if (t00 == 0) return 0;
    uint16_t t10 = fetch_texel(st, uB, vA, texpage, clut_x, clut_y);
    uint16_t t01 = fetch_texel(st, uA, vB, texpage, clut_x, clut_y);
    uint16_t t11 = fetch_texel(st, uB, vB, texpage, clut_x, clut_y);
    const uint16_t t[4] = {t00, t10, t01, t11};
    int w[4] = {(256 - du) * (256 - dv), du * (256 - dv), (256 - du) * dv, du * dv};
    int W = 0, wm = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; i++) {
        if (t[i] == 0) w[i] = 0;
        W += w[i];
        if (t[i] & 0x8000) wm += w[i];
        r += w[i] * (t[i] & 31);
        g += w[i] * ((t[i] >> 5) & 31);
        b += w[i] * ((t[i] >> 10) & 31);
    }
    uint16_t out = static_cast<uint16_t>((r / W) | ((g / W) << 5) | ((b / W) << 10));
    if (2 * wm >= W) out |= 0x8000;
    return out;
}

uint16_t texel_fetch_bilinear(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, float u, float v) {
    return fetch_bilinear(draw_state(), texpage, clut_x, clut_y, u, v);
}

uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    return fetch_texel(draw_state(), u, v, texpage, clut_x, clut_y);
}

// Truncated texture coordinate within the page; out-of-range floats (direct callers) give 0.
static inline int wrap_texcoord(float f) {
    return (f > -2.0e9f && f < 2.0e9f) ? static_cast<int>(f) & 255 : 0;
}

static inline float filter_offset(int scale) { return 0.5f / static_cast<float>(std::max(scale, 1)) - 1.0f / 64.0f; }

// ---------------------------------------------------------------------------------------------
// Filtering coordinate box

// Coordinates from direct callers may be anywhere in the 32-bit range: work in 64 bits.
static void uv_box_finish(int axis, int64_t cmin, int64_t cmax) {
    if ((cmin >> 8) == (cmax >> 8)) {
        g_uv_lim[axis] = static_cast<int>(cmin & 255);
        g_uv_lim[axis + 2] = static_cast<int>(cmax & 255);
    } else {
        g_uv_lim[axis] = 0;
        g_uv_lim[axis + 2] = 255;
    }
}

static void uv_box_triangle(const int xi[3], const int yi[3], const int u[3], const int v[3]) {
    const int64_t x[3] = {xi[0], xi[1], xi[2]}, y[3] = {yi[0], yi[1], yi[2]};
    const __int128 A = static_cast<__int128>(x[1] - x[0]) * (y[2] - y[0]) - static_cast<__int128>(x[2] - x[0]) * (y[1] - y[0]);
    const int* cs[2] = {u, v};
    for (int axis = 0; axis < 2; axis++) {
        const int64_t c[3] = {cs[axis][0], cs[axis][1], cs[axis][2]};
        int64_t cmin = std::min({c[0], c[1], c[2]}), cmax = std::max({c[0], c[1], c[2]});
        const __int128 Cx = static_cast<__int128>(c[0]) * (y[1] - y[2]) + static_cast<__int128>(c[1]) * (y[2] - y[0]) +
                            static_cast<__int128>(c[2]) * (y[0] - y[1]);
        const __int128 Cy = static_cast<__int128>(c[0]) * (x[2] - x[1]) + static_cast<__int128>(c[1]) * (x[0] - x[2]) +
                            static_cast<__int128>(c[2]) * (x[1] - x[0]);
        const __int128 D = Cx == 0 ? Cy : (Cy == 0 ? Cx : 0);
        if (cmin < cmax && D != 0) {
            if ((D > 0) == (A > 0)) cmax -= 1;
            else cmin += 1;
        }
        uv_box_finish(axis, cmin, cmax);
    }
}

static void uv_box_range(int axis, int64_t c0, int64_t c1) {
    int64_t cmin = std::min(c0, c1), cmax = std::max(c0, c1);
    if (cmin < cmax) {
        if (c1 - c0 > 0) cmax -= 1;
        else if (c1 - c0 < 0) cmin += 1;
    }
    uv_box_finish(axis, cmin, cmax);
}

// ---------------------------------------------------------------------------------------------
// Triangle edge walk

namespace {

// x of an edge at row y: 32.32 fixed point, rounded up, stepping rounded away from zero.
// Vertices may lie anywhere in the 32-bit range, so wide spans take 128-bit arithmetic.
struct Edge {
    int64_t a, step;
    __int128 a128, step128;
    int ya;
    bool wide;

    void init(int xa, int ya_, int xb, int yb) {
        ya = ya_;
        int64_t dx = static_cast<int64_t>(xb) - xa, dy = static_cast<int64_t>(yb) - ya_;
        wide = xa < -(1 << 30) || xa > (1 << 30) || xb < -(1 << 30) || xb > (1 << 30);
        if (dy <= 0) {
            a = step = 0;
            a128 = step128 = 0;
            return;
        }
        int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
        if (!wide) {
            step = (dx * (int64_t{1} << 32) + bias) / dy;
            a = static_cast<int64_t>(xa) * (int64_t{1} << 32) + 0xFFFFF800LL;
        } else {
            step128 = ((static_cast<__int128>(dx) << 32) + bias) / dy;
            a128 = (static_cast<__int128>(xa) << 32) + 0xFFFFF800LL;
        }
    }

    int x_at(int y) const {
        int64_t n = static_cast<int64_t>(y) - ya;
        if (!wide) return static_cast<int>((a + n * step) >> 32);
        __int128 v = (a128 + static_cast<__int128>(n) * step128) >> 32;
        if (v < INT_MIN) return INT_MIN;
        if (v > INT_MAX) return INT_MAX;
        return static_cast<int>(v);
    }
};

struct RowSpan {
    int y, xs, xe;  // clipped columns xs..xe
    int XL;
    float span;     // XR - XL, unclipped
    bool long_left;
    float fL, fS;
    bool upper;
};

}  // namespace

namespace {
// A triangle's vertices by y: top, middle and bottom.
struct TriOrder {
    int top, mid, bot;
};
}  // namespace

static inline TriOrder tri_order(const int ys[3]) {
    int o[3] = {0, 1, 2};
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    return TriOrder{o[0], o[1], o[2]};
}

// (n0 + j) / d for j = 0..3, each the division of the integer converted to float.
static inline void row_fractions(float out[4], int64_t n0, float d) {
#if defined(__SSE2__)
    if (n0 >= INT_MIN && n0 <= INT_MAX - 3) {
        const int b = static_cast<int>(n0);
        _mm_storeu_ps(out, _mm_div_ps(_mm_cvtepi32_ps(_mm_setr_epi32(b, b + 1, b + 2, b + 3)), _mm_set1_ps(d)));
        return;
    }
#endif
    for (int j = 0; j < 4; j++) out[j] = static_cast<float>(n0 + j) / d;
}

// Walks rows of the triangle inside the target; calls fn(row, order, span) for each non-empty row.
template <class Fn>
static void walk_triangle(const RasterTarget& t, const int xs[3], const int ys[3], const TriOrder& ord, Fn&& fn) {
    const int top = ord.top, mid = ord.mid, bot = ord.bot;
    if (ys[top] == ys[bot]) return;
    int64_t ylo = std::max<int64_t>({ys[top], t.y1, 0});
    int64_t yhi = std::min<int64_t>({static_cast<int64_t>(ys[bot]) - 1, t.y2, t.height - 1});
    if (ylo > yhi) return;
    Edge el, eu, ed;
    el.init(xs[top], ys[top], xs[bot], ys[bot]);
    eu.init(xs[top], ys[top], xs[mid], ys[mid]);
    ed.init(xs[mid], ys[mid], xs[bot], ys[bot]);
    const float dl = static_cast<float>(static_cast<int64_t>(ys[bot]) - ys[top]);
    const float du = static_cast<float>(static_cast<int64_t>(ys[mid]) - ys[top]);
    const float dd = static_cast<float>(static_cast<int64_t>(ys[bot]) - ys[mid]);
    const int xclip_lo = std::max(t.x1, 0), xclip_hi = std::min(t.x2, t.width - 1);
    if (xclip_lo > xclip_hi) return;
    // The upper half's rows take the upper short edge, the lower half's the lower one; the rows'
    // fractions along the long and the short edge are divided four rows at a time.
    for (int half = 0; half < 2; half++) {
        const bool upper = half == 0;
        const int64_t h0 = upper ? ylo : std::max<int64_t>(ylo, ys[mid]);
        const int64_t h1 = upper ? std::min<int64_t>(yhi, static_cast<int64_t>(ys[mid]) - 1) : yhi;
        const Edge& es = upper ? eu : ed;
        const int ybase = upper ? ys[top] : ys[mid];
        const float ds = upper ? du : dd;
        for (int64_t y0 = h0; y0 <= h1; y0 += 4) {
            alignas(16) float fl[4], fs[4];
            row_fractions(fl, y0 - ys[top], dl);
            row_fractions(fs, y0 - ybase, ds);
            const int rows = static_cast<int>(std::min<int64_t>(4, h1 - y0 + 1));
            for (int j = 0; j < rows; j++) {
                const int y = static_cast<int>(y0) + j;
                if (!own_row(t, y)) continue;
                const int xl = el.x_at(y), xsh = es.x_at(y);
                if (xl == xsh) continue;
                RowSpan r;
                r.y = y;
                r.upper = upper;
                r.long_left = xl < xsh;
                r.XL = r.long_left ? xl : xsh;
                const int XR = r.long_left ? xsh : xl;
                r.xs = std::max(r.XL, xclip_lo);
                r.xe = std::min(XR - 1, xclip_hi);
                if (r.xs > r.xe) continue;
                r.span = static_cast<float>(static_cast<int64_t>(XR) - r.XL);
                r.fL = fl[j];
                r.fS = fs[j];
                fn(r, top, mid, bot);
            }
        }
    }
}

template <class Fn>
static void walk_triangle(const RasterTarget& t, const int xs[3], const int ys[3], Fn&& fn) {
    walk_triangle(t, xs, ys, tri_order(ys), std::forward<Fn>(fn));
}

namespace {
// Attributes along a triangle's edges, a + (b - a) * f with b - a formed once: edge 0 the long
// one (top to bottom), 1 the upper short edge (top to middle), 2 the lower (middle to bottom).
template <class Base, class Diff, int N>
struct EdgeAttrs {
    alignas(16) Base base[3][N];
    alignas(16) Diff diff[3][N];

    template <class At>
    EdgeAttrs(const TriOrder& o, const At& at) {
        const int ends[3][2] = {{o.top, o.bot}, {o.top, o.mid}, {o.mid, o.bot}};
        for (int e = 0; e < 3; e++)
            for (int c = 0; c < N; c++) {
                base[e][c] = at[ends[e][0]][c];
                diff[e][c] = static_cast<Diff>(at[ends[e][1]][c] - at[ends[e][0]][c]);
            }
    }
    // The long edge's and the row's short edge's values.
    static constexpr int short_edge(const RowSpan& r) { return r.upper ? 1 : 2; }
};
}  // namespace

// out[c] = base[c] + diff[c] * f for eight attributes, each the same single multiply and add as
// one at a time (16-byte aligned arrays).
static inline void lerp8(float* out, const float* base, const float* diff, float f) {
#if defined(__SSE2__)
    const __m128 vf = _mm_set1_ps(f);
    for (int c = 0; c < 8; c += 4)
        _mm_store_ps(out + c, _mm_add_ps(_mm_load_ps(base + c), _mm_mul_ps(_mm_load_ps(diff + c), vf)));
#else
    for (int c = 0; c < 8; c++) out[c] = base[c] + diff[c] * f;
#endif
}

static inline float tpos(const RowSpan& r, int x) {
    return static_cast<float>(static_cast<int64_t>(x) - r.XL) / r.span;
}

// Whether the row's positions (x - XL) stay inside int for the AVX2 kernels' 16-lane steps.
static inline bool span_positions_fit(const RowSpan& r) { return static_cast<int64_t>(r.xe) - r.XL + 16 < INT_MAX; }

namespace {
// Rows gathered for a batched kernel: drawn when the batch is full and by flush.
template <class Row, class Draw>
struct RowBatch {
    explicit RowBatch(Draw d) : draw(std::move(d)) {}  // the rows are written before they are read

    Draw draw;
    Row rows[sw_span::kRowBatch];
    int count = 0;

    Row& next() {
        if (count == sw_span::kRowBatch) flush();
        return rows[count++];
    }
    void flush() {
        if (count) draw(rows, count);
        count = 0;
    }
};
template <class Row, class Draw>
RowBatch<Row, Draw> row_batch(Draw&& draw) {
    return RowBatch<Row, Draw>(std::forward<Draw>(draw));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Row kernels: the per-pixel float divide is kept (it fixes every result), but done a chunk
// at a time so it pipelines, and the texel/pixel loop is specialised on the primitive's state.

namespace {

constexpr int kChunk = 256;  // multiple of 16

}  // namespace

static inline TexSrc tex_src(const DrawState& st, uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    TexSrc s;
    s.vram = g_vram;
    s.clut = g_vram + (clut_y & 511) * kVramW;
    s.clut_x = clut_x;
    s.xbase = (texpage & 15) * 64;
    s.vbase = 256 * ((texpage >> 4) & 1);
    s.and_u = ~(st.tw_mask_x * 8);
    s.or_u = (st.tw_off_x & st.tw_mask_x) * 8;
    s.and_v = ~(st.tw_mask_y * 8);
    s.or_v = (st.tw_off_y & st.tw_mask_y) * 8;
    if (((texpage >> 7) & 3) == 0) {
#if defined(__SSE2__)
        if (clut_x <= kVramW - 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.clut + clut_x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.clut + clut_x + 8));
            const __m128i m = _mm_set1_epi16(0xFF);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s.clut4_lo), _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(s.clut4_hi), _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
            return s;
        }
#endif
        for (int i = 0; i < 16; i++) {
            const uint16_t c = s.clut[(clut_x + i) & 1023];
            s.clut4_lo[i] = static_cast<uint8_t>(c), s.clut4_hi[i] = static_cast<uint8_t>(c >> 8);
        }
    }
    return s;
}

static inline int tex_depth(uint16_t texpage) {
    int d = (texpage >> 7) & 3;
    return d > 2 ? 2 : d;
}

// Same texel as fetch_texel for u, v in 0..255.
template <int D>
static inline uint16_t tex_fetch(const TexSrc& s, int u, int v) {
    u = (u & s.and_u) | s.or_u;
    v = (v & s.and_v) | s.or_v;
    const uint16_t* r = s.vram + ((v + s.vbase) & 511) * kVramW;
    if constexpr (D == 0) {
        uint16_t word = r[(s.xbase + u / 4) & 1023];
        int index = (word >> (4 * (u & 3))) & 0xF;
        return s.clut[(s.clut_x + index) & 1023];
    } else if constexpr (D == 1) {
        uint16_t word = r[(s.xbase + u / 2) & 1023];
        int index = (word >> (8 * (u & 1))) & 0xFF;
        return s.clut[(s.clut_x + index) & 1023];
    } else {
        return r[(s.xbase + u) & 1023];
    }
}

// Row positions (n0 + i) / span, i < n; the exact divide of tpos.
static inline void row_positions(float* P, int64_t n0, int n, float span) {
#if defined(__SSE2__)
    if (n0 >= 0 && n0 + n + 4 < INT_MAX) {
        const __m128 vs = _mm_set1_ps(span);
        __m128i vn = _mm_setr_epi32(static_cast<int>(n0), static_cast<int>(n0 + 1), static_cast<int>(n0 + 2),
                                    static_cast<int>(n0 + 3));
        const __m128i four = _mm_set1_epi32(4);
        for (int i = 0; i < n; i += 4) {
            _mm_storeu_ps(P + i, _mm_div_ps(_mm_cvtepi32_ps(vn), vs));
            vn = _mm_add_epi32(vn, four);
        }
        return;
    }
#endif
    // Whole groups of four, as the vector readers expect.
    for (int i = 0; i < ((n + 3) & ~3); i++) P[i] = static_cast<float>(n0 + i) / span;
}

// out[i] = int(a + d * P[i]); with Wrap, wrap_texcoord of it instead; with InRange, the caller
// knows a + d * P[i] lies in 0..255 (a row between texture coordinates of 0..255), where
// wrap_texcoord is the plain truncation.
template <bool Wrap, bool InRange = false>
static inline void row_trunc(int* out, const float* P, int n, float a, float d) {
#if defined(__SSE2__)
    const __m128 va = _mm_set1_ps(a), vd = _mm_set1_ps(d);
    const __m128 lo = _mm_set1_ps(-2.0e9f), hi = _mm_set1_ps(2.0e9f);
    const __m128i m255 = _mm_set1_epi32(255);
    for (int i = 0; i < n; i += 4) {
        __m128 f = _mm_add_ps(va, _mm_mul_ps(vd, _mm_loadu_ps(P + i)));
        __m128i q = _mm_cvttps_epi32(f);
        if constexpr (Wrap && !InRange) {
            __m128 in = _mm_and_ps(_mm_cmpgt_ps(f, lo), _mm_cmplt_ps(f, hi));
            q = _mm_and_si128(_mm_and_si128(q, m255), _mm_castps_si128(in));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), q);
    }
#else
    for (int i = 0; i < n; i++) {
        float f = a + d * P[i];
        out[i] = (Wrap && !InRange) ? wrap_texcoord(f) : static_cast<int>(f);
    }
#endif
}

template <bool Semi>
static inline void put_tex_t(uint16_t* p, uint16_t texel, uint16_t f, const PixCtx& k) {
    uint16_t d = *p;
    if (k.check && (d & 0x8000)) return;
    *p = static_cast<uint16_t>(((Semi && (texel & 0x8000)) ? blend_px(d, f, k.mode) : f) | k.set);
}

namespace {
struct TexRowArgs {
    uint16_t* dst;
    int n;
    const int *U, *V, *R, *G, *B;
};
}  // namespace

// One pixel at a time, fetch then write: exact even when the row overwrites its own texels.
template <int D, Mod M, bool Semi>
static void tex_row_scalar(const TexRowArgs& a, const TexSrc& s, const PixCtx& k, ModRgb m) {
    // Off VRAM, drawing cannot change the texture: a repeated texel coordinate reuses the
    // last fetch (and, unshaded, its colour). Supersampled targets repeat each texel s times.
    const bool reuse = !k.vram;
    int last_u = -1, last_v = -1;
    uint16_t texel = 0, f = 0;
    for (int i = 0; i < a.n; i++) {
        const int u = a.U[i], v = a.V[i];
        const bool same = reuse && u == last_u && v == last_v;
        if (!same) {
            texel = tex_fetch<D>(s, u, v);
            last_u = u, last_v = v;
            if constexpr (M == Mod::Raw) f = texel & 0x7FFF;
            else if constexpr (M == Mod::Flat) f = modulate(texel, m.r, m.g, m.b);
        }
        if (texel == 0) continue;
        if constexpr (M == Mod::Shaded)
            f = modulate(texel, std::clamp(a.R[i], 0, 31), std::clamp(a.G[i], 0, 31), std::clamp(a.B[i], 0, 31));
        put_tex_t<Semi>(a.dst + i, texel, f, k);
    }
}

#if defined(__SSE2__)
// Whether a VRAM row segment overlaps what its texels are read from (page or colour table).
template <int D>
static bool tex_overlaps_row(const TexRowArgs& a, const TexSrc& s) {
    const std::ptrdiff_t off = a.dst - s.vram;
    const int y = static_cast<int>(off / kVramW), x = static_cast<int>(off % kVramW);
    if (D != 2 && y == static_cast<int>((s.clut - s.vram) / kVramW)) return true;
    if (((y - s.vbase) & 511) >= 256) return false;
    constexpr int kPageCols = D == 0 ? 64 : (D == 1 ? 128 : 256);
    // Two column intervals on the 1024-column circle.
    return ((x - s.xbase) & 1023) < kPageCols || ((s.xbase - x) & 1023) < a.n;
}

static inline __m128i sel16(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

static inline __m128i pack_channel(const int* c) {
    const __m128i v = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4)));
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(31));
}

// Eight destination pixels blended with eight 5-bit source channels; 15-bit results.
template <int Mode>
static inline __m128i blend8(__m128i d, __m128i fr, __m128i fg, __m128i fb) {
    const __m128i m31 = _mm_set1_epi16(31);
    const __m128i br = _mm_and_si128(d, m31), bg = _mm_and_si128(_mm_srli_epi16(d, 5), m31),
                  bb = _mm_and_si128(_mm_srli_epi16(d, 10), m31);
    __m128i r, g, b;
    if constexpr (Mode == 0) {
        r = _mm_srli_epi16(_mm_add_epi16(br, fr), 1), g = _mm_srli_epi16(_mm_add_epi16(bg, fg), 1),
        b = _mm_srli_epi16(_mm_add_epi16(bb, fb), 1);
    } else if constexpr (Mode == 1) {
        r = _mm_min_epi16(_mm_add_epi16(br, fr), m31), g = _mm_min_epi16(_mm_add_epi16(bg, fg), m31),
        b = _mm_min_epi16(_mm_add_epi16(bb, fb), m31);
    } else if constexpr (Mode == 2) {
        r = _mm_subs_epu16(br, fr), g = _mm_subs_epu16(bg, fg), b = _mm_subs_epu16(bb, fb);
    } else {
        r = _mm_min_epi16(_mm_add_epi16(br, _mm_srli_epi16(fr, 2)), m31);
        g = _mm_min_epi16(_mm_add_epi16(bg, _mm_srli_epi16(fg, 2)), m31);
        b = _mm_min_epi16(_mm_add_epi16(bb, _mm_srli_epi16(fb, 2)), m31);
    }
    return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(b, 10));
}

// Eight pixels or fewer (the rest of the row) loaded and stored as one vector.
static inline __m128i load8(const uint16_t* p, int left, uint16_t* tmp) {
    if (left >= 8) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    std::memcpy(tmp, p, sizeof(uint16_t) * left);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}

static inline void store8(uint16_t* p, int left, __m128i v, uint16_t* tmp) {
    if (left >= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        return;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(tmp), v);
    std::memcpy(p, tmp, sizeof(uint16_t) * left);
}

// Texels first, then eight pixels at a time: modulation, blending (mode Blend, -1 none), mask
// test and mask set. Texels that are 0 and masked pixels keep what the target holds.
// The texels of a row that does not overlap its texture (tex_fetch for each U, V in 0..255):
// addresses four at a time, each packed as VRAM index | shift << 24, then the dependent loads.
// A 4-bit colour table is read once into a local.
template <int D>
static void tex_gather(uint16_t* T, const TexRowArgs& a, const TexSrc& s) {
    alignas(16) uint32_t I[kChunk];
    const __m128i and_u = _mm_set1_epi32(s.and_u), or_u = _mm_set1_epi32(s.or_u);
    const __m128i and_v = _mm_set1_epi32(s.and_v), or_v = _mm_set1_epi32(s.or_v);
    const __m128i vbase = _mm_set1_epi32(s.vbase), xbase = _mm_set1_epi32(s.xbase);
    const __m128i m511 = _mm_set1_epi32(511), m1023 = _mm_set1_epi32(1023);
    constexpr int kLog = D == 0 ? 2 : (D == 1 ? 1 : 0);  // texels per VRAM word: 1 << kLog
    const __m128i sub = _mm_set1_epi32((1 << kLog) - 1);
    for (int i = 0; i < a.n; i += 4) {
        const __m128i u = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.U + i)), and_u), or_u);
        const __m128i v = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.V + i)), and_v), or_v);
        const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, vbase), m511), 10);
        const __m128i col = _mm_and_si128(_mm_add_epi32(xbase, _mm_srli_epi32(u, kLog)), m1023);
        __m128i e = _mm_or_si128(row, col);
        if constexpr (D != 2) e = _mm_or_si128(e, _mm_slli_epi32(_mm_and_si128(u, sub), 28 - kLog));  // (u & sub) * (16 >> kLog) << 24
        _mm_store_si128(reinterpret_cast<__m128i*>(I + i), e);
    }
    const uint16_t* const vram = s.vram;
    if constexpr (D == 0) {
        uint16_t clut[16];
        const uint16_t* const src = s.clut;
        if (s.clut_x <= kVramW - 16)
            std::memcpy(clut, src + s.clut_x, sizeof clut);
        else
            for (int j = 0; j < 16; j++) clut[j] = src[(s.clut_x + j) & 1023];
        for (int i = 0; i < a.n; i++) T[i] = clut[(vram[I[i] & 0xFFFFF] >> (I[i] >> 24)) & 0xF];
    } else if constexpr (D == 1) {
        for (int i = 0; i < a.n; i++) T[i] = s.clut[(s.clut_x + ((vram[I[i] & 0xFFFFF] >> (I[i] >> 24)) & 0xFF)) & 1023];
    } else {
        for (int i = 0; i < a.n; i++) T[i] = vram[I[i]];
    }
}

template <int D, Mod M, int Blend>
static void tex_row_vec(const TexRowArgs& a, const TexSrc& s, const PixCtx& k, ModRgb m) {
    alignas(16) uint16_t T[kChunk + 8];
    tex_gather<D>(T, a, s);
    for (int i = a.n; i < ((a.n + 7) & ~7); i++) T[i] = 0;
    const __m128i m31 = _mm_set1_epi16(31), set = _mm_set1_epi16(static_cast<int16_t>(k.set));
    const __m128i chk = _mm_set1_epi16(static_cast<int16_t>(k.check ? 0x8000 : 0));
    const __m128i fr_m = _mm_set1_epi16(static_cast<int16_t>(m.r)), fg_m = _mm_set1_epi16(static_cast<int16_t>(m.g)),
                  fb_m = _mm_set1_epi16(static_cast<int16_t>(m.b));
    for (int i = 0; i < a.n; i += 8) {
        const int left = a.n - i;
        alignas(16) uint16_t tmp[8];
        const __m128i d = load8(a.dst + i, left, tmp);
        const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(T + i));
        __m128i fr = _mm_and_si128(t, m31), fg = _mm_and_si128(_mm_srli_epi16(t, 5), m31),
                fb = _mm_and_si128(_mm_srli_epi16(t, 10), m31);
        if constexpr (M != Mod::Raw) {
            __m128i mr = fr_m, mg = fg_m, mb = fb_m;
            if constexpr (M == Mod::Shaded) mr = pack_channel(a.R + i), mg = pack_channel(a.G + i), mb = pack_channel(a.B + i);
            fr = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(fr, mr), 4), m31);
            fg = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(fg, mg), 4), m31);
            fb = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(fb, mb), 4), m31);
        }
        __m128i out = _mm_or_si128(_mm_or_si128(fr, _mm_slli_epi16(fg, 5)), _mm_slli_epi16(fb, 10));
        if constexpr (Blend >= 0)
            out = sel16(_mm_srai_epi16(t, 15), blend8<Blend>(d, fr, fg, fb), out);  // only texels with bit 15 blend
        out = _mm_or_si128(out, set);
        const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()),
                                          _mm_srai_epi16(_mm_and_si128(d, chk), 15));
        store8(a.dst + i, left, sel16(keep, d, out), tmp);
    }
}
#endif

template <int D, Mod M, int Blend>
static void tex_row(const TexRowArgs& a, const TexSrc& s, const PixCtx& k, ModRgb m) {
#if defined(__SSE2__)
    if (!k.vram || !tex_overlaps_row<D>(a, s)) {
        tex_row_vec<D, M, Blend>(a, s, k, m);
        return;
    }
#endif
    tex_row_scalar<D, M, (Blend >= 0)>(a, s, k, m);
}

using TexRowFn = void (*)(const TexRowArgs&, const TexSrc&, const PixCtx&, ModRgb);

template <int D, Mod M>
static TexRowFn pick_row_blend(bool semi, int mode) {
    if (!semi) return tex_row<D, M, -1>;
    switch (mode & 3) {
    case 0: return tex_row<D, M, 0>;
    case 1: return tex_row<D, M, 1>;
    case 2: return tex_row<D, M, 2>;
    default: return tex_row<D, M, 3>;
    }
}

template <int D>
static TexRowFn pick_row_mod(Mod m, bool semi, int mode) {
    switch (m) {
    case Mod::Raw: return pick_row_blend<D, Mod::Raw>(semi, mode);
    case Mod::Flat: return pick_row_blend<D, Mod::Flat>(semi, mode);
    default: return pick_row_blend<D, Mod::Shaded>(semi, mode);
    }
}

// The row routine of one primitive: texture depth, modulation and blend mode resolved once.
static TexRowFn pick_row(int depth, Mod m, const PixCtx& k) {
    switch (depth) {
    case 0: return pick_row_mod<0>(m, k.semi, k.mode);
    case 1: return pick_row_mod<1>(m, k.semi, k.mode);
    default: return pick_row_mod<2>(m, k.semi, k.mode);
    }
}

// The AVX2 kernels of a primitive, or null for the baseline rows.
#if defined(KV_SW_SPANS_AVX2)
using FlatSpanFn = sw_span::FlatFn;
static inline FlatSpanFn flat_span_fn(const PixCtx& k) { return sw_span::avx2_on() ? sw_span::avx2_flat(k) : nullptr; }
using GouraudSpanFn = sw_span::GouraudFn;
static inline GouraudSpanFn gouraud_span_fn(const PixCtx& k) {
    return sw_span::avx2_on() ? sw_span::avx2_gouraud(k) : nullptr;
}
using TexTriSpanFn = sw_span::TexTriFn;
static inline TexTriSpanFn tex_tri_span_fn(int depth, Mod m, const PixCtx& k) {
    return sw_span::avx2_on() ? sw_span::avx2_tex_tri(depth, m, k) : nullptr;
}
using TexRectSpanFn = sw_span::TexRectFn;
static inline TexRectSpanFn tex_rect_span_fn(int depth, Mod m, const PixCtx& k) {
    return sw_span::avx2_on() ? sw_span::avx2_tex_rect(depth, m, k) : nullptr;
}
#else
using FlatSpanFn = void (*)(uint16_t*, int, uint16_t, const PixCtx&, int);
static inline FlatSpanFn flat_span_fn(const PixCtx&) { return nullptr; }
using GouraudSpanFn = void (*)(const GouraudRow*, int, const PixCtx&);
static inline GouraudSpanFn gouraud_span_fn(const PixCtx&) { return nullptr; }
using TexTriSpanFn = void (*)(const TexTriRow*, int, bool, const TexSrc&, const PixCtx&, ModRgb);
static inline TexTriSpanFn tex_tri_span_fn(int, Mod, const PixCtx&) { return nullptr; }
using TexRectSpanFn = void (*)(const TexRectRow*, int, int, const int*, int, const TexSrc&, const PixCtx&, ModRgb);
static inline TexRectSpanFn tex_rect_span_fn(int, Mod, const PixCtx&) { return nullptr; }
#endif

// Whether a VRAM box (inclusive) may hold texels of the page or colour table that s reads: the
// colour table's whole row counts.
static bool tex_reads_box(const TexSrc& s, int depth, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (depth != 2) {
        const int64_t cy = (s.clut - s.vram) / kVramW;
        if (y0 <= cy && cy <= y1) return true;
    }
    if (y1 < s.vbase || y0 >= s.vbase + 256) return false;
    const int64_t cols = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    if (x1 - x0 + 1 >= kVramW) return true;
    // Two column intervals on the 1024-column circle.
    const int64_t w = x1 - x0 + 1;
    return ((x0 - s.xbase) & 1023) < cols || ((s.xbase - x0) & 1023) < w;
}

static inline Mod flat_mod_kind(const DrawState& st) { return st.raw ? Mod::Raw : Mod::Flat; }
static inline ModRgb flat_mod_rgb(const DrawState& st) { return ModRgb{st.mod_r, st.mod_g, st.mod_b}; }

static void raster_flat_triangle(const RasterTarget& t, const DrawState& st, const int xs[3], const int ys[3],
                                 uint16_t colour) {
    PixCtx k = pix_ctx(st, t);
    const FlatSpanFn wide_fn = flat_span_fn(k);
    walk_triangle(t, xs, ys, [&](const RowSpan& r, int, int, int) {
        uint16_t* row = t.pixels + static_cast<size_t>(r.y) * t.width;
        if (!k.check && !k.semi) {
            uint16_t c = static_cast<uint16_t>(colour | k.set);
            fill_px(row + r.xs, row + r.xe + 1, c);
        } else if (wide_fn) {
            wide_fn(row + r.xs, r.xe - r.xs + 1, colour, k, t.width - r.xs);
        } else {
            for (int x = r.xs; x <= r.xe; x++) put_plain(row + x, colour, k);
        }
        mark_row(k, r.y);
    });
}

#if defined(__SSE2__)
// Gouraud row: each channel is the left colour plus its truncated step, clamped to 0-31;
// blended in mode Blend (-1 none), then the mask test and mask set, eight pixels at a time.
template <int Blend>
static void gouraud_row(uint16_t* o, int n, int (*D)[kChunk], const int cl[3], const PixCtx& k) {
    for (int c = 0; c < 3; c++)
        for (int i = n; i < ((n + 7) & ~7); i++) D[c][i] = 0;
    const __m128i m31 = _mm_set1_epi16(31), zero = _mm_setzero_si128();
    const __m128i set = _mm_set1_epi16(static_cast<int16_t>(k.set));
    const __m128i chk = _mm_set1_epi16(static_cast<int16_t>(k.check ? 0x8000 : 0));
    __m128i base[3];
    for (int c = 0; c < 3; c++) base[c] = _mm_set1_epi32(cl[c]);
    for (int i = 0; i < n; i += 8) {
        __m128i ch[3];
        for (int c = 0; c < 3; c++) {
            const __m128i lo = _mm_add_epi32(base[c], _mm_load_si128(reinterpret_cast<const __m128i*>(D[c] + i)));
            const __m128i hi = _mm_add_epi32(base[c], _mm_load_si128(reinterpret_cast<const __m128i*>(D[c] + i + 4)));
            ch[c] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), zero), m31);
        }
        alignas(16) uint16_t tmp[8];
        const int left = n - i;
        const __m128i d = load8(o + i, left, tmp);
        __m128i out;
        if constexpr (Blend >= 0) out = blend8<Blend>(d, ch[0], ch[1], ch[2]);
        else out = _mm_or_si128(_mm_or_si128(ch[0], _mm_slli_epi16(ch[1], 5)), _mm_slli_epi16(ch[2], 10));
        out = _mm_or_si128(out, set);
        store8(o + i, left, sel16(_mm_srai_epi16(_mm_and_si128(d, chk), 15), d, out), tmp);
    }
}

using GouraudRowFn = void (*)(uint16_t*, int, int (*)[kChunk], const int*, const PixCtx&);

static GouraudRowFn pick_gouraud_row(const PixCtx& k) {
    if (!k.semi) return gouraud_row<-1>;
    switch (k.mode & 3) {
    case 0: return gouraud_row<0>;
    case 1: return gouraud_row<1>;
    case 2: return gouraud_row<2>;
    default: return gouraud_row<3>;
    }
}
#endif

static void raster_gouraud_triangle(const RasterTarget& t, const DrawState& st, const int xs[3], const int ys[3],
                                    const int ch[3][3]) {
    PixCtx k = pix_ctx(st, t);
#if defined(__SSE2__)
    const GouraudRowFn row_fn = pick_gouraud_row(k);
#endif
    const GouraudSpanFn wide_fn = gouraud_span_fn(k);
    auto batch = row_batch<GouraudRow>([&](const GouraudRow* rows, int n) { wide_fn(rows, n, k); });
    const TriOrder ord = tri_order(ys);
    // Channels at the edges: c_upper + trunc((c_lower - c_upper) * f), worked as four lanes (the
    // fourth a 0 channel).
    const int ch4[3][4] = {{ch[0][0], ch[0][1], ch[0][2], 0}, {ch[1][0], ch[1][1], ch[1][2], 0},
                           {ch[2][0], ch[2][1], ch[2][2], 0}};
    const EdgeAttrs<int, float, 4> edges(ord, ch4);
    walk_triangle(t, xs, ys, ord, [&](const RowSpan& r, int, int, int) {
        alignas(16) int L[4], S[4];
        const int se = edges.short_edge(r);
#if defined(__SSE2__)
        const __m128i vl = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(edges.base[0])),
                                         _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(edges.diff[0]), _mm_set1_ps(r.fL))));
        const __m128i vs = _mm_add_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(edges.base[se])),
                                         _mm_cvttps_epi32(_mm_mul_ps(_mm_load_ps(edges.diff[se]), _mm_set1_ps(r.fS))));
        _mm_store_si128(reinterpret_cast<__m128i*>(L), vl);
        _mm_store_si128(reinterpret_cast<__m128i*>(S), vs);
#else
        for (int c = 0; c < 4; c++) {
            L[c] = edges.base[0][c] + static_cast<int>(edges.diff[0][c] * r.fL);
            S[c] = edges.base[se][c] + static_cast<int>(edges.diff[se][c] * r.fS);
        }
#endif
        const int* cl = r.long_left ? L : S;
        const int* cr = r.long_left ? S : L;
        uint16_t* row = t.pixels + static_cast<size_t>(r.y) * t.width;
        if (wide_fn && span_positions_fit(r)) {
            GouraudRow& g = batch.next();
            g.o = row + r.xs, g.n = r.xe - r.xs + 1, g.n0 = r.xs - r.XL, g.room = t.width - r.xs, g.span = r.span;
#if defined(__SSE2__)
            const __m128i a = r.long_left ? vl : vs, b = r.long_left ? vs : vl;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(g.cl), a);
            _mm_storeu_ps(g.dc, _mm_cvtepi32_ps(_mm_sub_epi32(b, a)));
#else
            for (int c = 0; c < 4; c++) g.cl[c] = cl[c], g.dc[c] = static_cast<float>(cr[c] - cl[c]);
#endif
            mark_row(k, r.y);
            return;
        }
        alignas(16) float P[kChunk];
        alignas(16) int D[3][kChunk];
        const bool direct = !k.check && !k.semi;
        for (int x0 = r.xs; x0 <= r.xe; x0 += kChunk) {
            const int n = std::min(kChunk, r.xe - x0 + 1);
            row_positions(P, static_cast<int64_t>(x0) - r.XL, n, r.span);
            for (int c = 0; c < 3; c++) row_trunc<false>(D[c], P, n, 0.0f, static_cast<float>(cr[c] - cl[c]));
            uint16_t* o = row + x0;
#if defined(__SSE2__)
            if (row_fn) {
                row_fn(o, n, D, cl, k);
                continue;
            }
#endif
            for (int i = 0; i < n; i++) {
                int rr = std::clamp(cl[0] + D[0][i], 0, 31), gg = std::clamp(cl[1] + D[1][i], 0, 31),
                    bb = std::clamp(cl[2] + D[2][i], 0, 31);
                uint16_t c = static_cast<uint16_t>(rr | (gg << 5) | (bb << 10));
                if (direct) o[i] = static_cast<uint16_t>(c | k.set);
                else put_plain(o + i, c, k);
            }
        }
        mark_row(k, r.y);
    });
    batch.flush();
}

namespace {
struct TexTri {
    int u[3], v[3];
    float q[3];
    uint16_t clut_x, clut_y, texpage;
    bool persp;
    bool shaded;
    bool raw;          // shaded only
    uint8_t ch[3][3];  // shaded only: 5-bit channels
};
}  // namespace

static void raster_textured_common(const RasterTarget& t, const DrawState& st, const int xs[3], const int ys[3],
                                   const TexTri& tt) {
    PixCtx k = pix_ctx(st, t);
    const bool filter = st.filter;
    const float off = filter_offset(t.scale);
    // Attributes per vertex: u, v, q, u*q, v*q, r, g, b.
    alignas(16) float at[3][8];
    for (int i = 0; i < 3; i++) {
        at[i][0] = static_cast<float>(tt.u[i]);
        at[i][1] = static_cast<float>(tt.v[i]);
        at[i][2] = tt.q[i];
        at[i][3] = static_cast<float>(tt.u[i]) * tt.q[i];
        at[i][4] = static_cast<float>(tt.v[i]) * tt.q[i];
        for (int c = 0; c < 3; c++) at[i][5 + c] = tt.shaded ? static_cast<float>(tt.ch[i][c]) : 0.0f;
    }
    // Interpolated between texture coordinates of 0..255, a row's coordinates stay in 0..255.
    bool uv_bytes = true;
    for (int i = 0; i < 3; i++) uv_bytes = uv_bytes && (tt.u[i] & ~255) == 0 && (tt.v[i] & ~255) == 0;
    // Unfiltered affine texturing takes the specialised row kernel.
    const bool fast = !filter && !tt.persp;
    const Mod mk = tt.shaded ? (tt.raw ? Mod::Raw : Mod::Shaded) : flat_mod_kind(st);
    const ModRgb mrgb = flat_mod_rgb(st);
    const TexSrc src = tex_src(st, tt.texpage, tt.clut_x, tt.clut_y);
    const int depth = tex_depth(tt.texpage);
    const TexRowFn row_fn = pick_row(depth, mk, k);
    const TexTriSpanFn wide_fn = fast ? tex_tri_span_fn(depth, mk, k) : nullptr;
    // Drawn into VRAM, a row may overwrite texels it has still to read: rows that can are drawn
    // pixel by pixel. Most triangles lie away from their page and table altogether.
    const bool may_overlap =
        k.vram && tex_reads_box(src, depth, std::max<int64_t>({std::min({xs[0], xs[1], xs[2]}), t.x1, 0}),
                                std::max<int64_t>({std::min({ys[0], ys[1], ys[2]}), t.y1, 0}),
                                std::min<int64_t>({std::max({xs[0], xs[1], xs[2]}), t.x2, t.width - 1}),
                                std::min<int64_t>({std::max({ys[0], ys[1], ys[2]}), t.y2, t.height - 1}));
    PixCtx k_rows = k;
    k_rows.vram = may_overlap;  // the baseline rows test each row only then
    auto batch = row_batch<TexTriRow>([&](const TexTriRow* rows, int n) { wide_fn(rows, n, uv_bytes, src, k, mrgb); });
    const TriOrder ord = tri_order(ys);
    const EdgeAttrs<float, float, 8> edges(ord, at);  // all eight (unused ones are 0)
    walk_triangle(t, xs, ys, ord, [&](const RowSpan& r, int, int, int) {
        alignas(16) float L[8], S[8];
        const int se = edges.short_edge(r);
        lerp8(L, edges.base[0], edges.diff[0], r.fL);
        lerp8(S, edges.base[se], edges.diff[se], r.fS);
        const float* al = r.long_left ? L : S;
        const float* ar = r.long_left ? S : L;
        uint16_t* row = t.pixels + static_cast<size_t>(r.y) * t.width;
        if (wide_fn && span_positions_fit(r) && !(may_overlap && tex_reads_box(src, depth, r.xs, r.y, r.xe, r.y))) {
            TexTriRow& g = batch.next();
            g.o = row + r.xs, g.n = r.xe - r.xs + 1, g.n0 = r.xs - r.XL, g.room = t.width - r.xs, g.span = r.span;
#if defined(__SSE2__)
            for (int c = 0; c < 8; c += 4) {
                const __m128 a = _mm_load_ps(al + c);
                _mm_storeu_ps(g.a + c, a);
                _mm_storeu_ps(g.d + c, _mm_sub_ps(_mm_load_ps(ar + c), a));
            }
#else
            for (int c = 0; c < 8; c++) g.a[c] = al[c], g.d[c] = ar[c] - al[c];
#endif
            mark_row(k, r.y);
            return;
        }
        batch.flush();  // rows drawn otherwise may read what the batched ones write
        if (fast) {
            alignas(16) float P[kChunk];
            alignas(16) int U[kChunk], V[kChunk], C[3][kChunk + 8];
            for (int x0 = r.xs; x0 <= r.xe; x0 += kChunk) {
                const int n = std::min(kChunk, r.xe - x0 + 1);
                row_positions(P, static_cast<int64_t>(x0) - r.XL, n, r.span);
                if (uv_bytes) {
                    row_trunc<true, true>(U, P, n, al[0], ar[0] - al[0]);
                    row_trunc<true, true>(V, P, n, al[1], ar[1] - al[1]);
                } else {
                    row_trunc<true>(U, P, n, al[0], ar[0] - al[0]);
                    row_trunc<true>(V, P, n, al[1], ar[1] - al[1]);
                }
                if (mk == Mod::Shaded)
                    for (int c = 0; c < 3; c++) {
                        row_trunc<false>(C[c], P, n, al[5 + c], ar[5 + c] - al[5 + c]);
                        // Read whole by the vector row.
#if defined(__SSE2__)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(C[c] + n), _mm_setzero_si128());
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(C[c] + n + 4), _mm_setzero_si128());
#else
                        for (int i = n; i < ((n + 7) & ~7); i++) C[c][i] = 0;
#endif
                    }
#if defined(__SSE2__)
                // The next row is drawn next, over nearly the same columns: fetch its lines now.
                if (r.y + 1 < t.height)
                    for (int j = 0; j < n; j += 32) _mm_prefetch(reinterpret_cast<const char*>(row + t.width + x0 + j), _MM_HINT_T0);
#endif
                row_fn(TexRowArgs{row + x0, n, U, V, C[0], C[1], C[2]}, src, k_rows, mrgb);
            }
            mark_row(k, r.y);
            return;
        }
        for (int x = r.xs; x <= r.xe; x++) {
            float p = tpos(r, x);
            float u = al[0] + (ar[0] - al[0]) * p;
            float v = al[1] + (ar[1] - al[1]) * p;
            if (tt.persp) {
                float q = al[2] + (ar[2] - al[2]) * p;
                if (q > 1e-12f) {
                    u = (al[3] + (ar[3] - al[3]) * p) / q;
                    v = (al[4] + (ar[4] - al[4]) * p) / q;
                }
            }
            uint16_t texel = filter ? fetch_bilinear(st, tt.texpage, tt.clut_x, tt.clut_y, u + off, v + off)
                                    : fetch_texel(st, wrap_texcoord(u), wrap_texcoord(v),
                                                  tt.texpage, tt.clut_x, tt.clut_y);
            if (texel == 0) continue;
            uint16_t f;
            if (!tt.shaded) {
                f = flat_modulated(st, texel);
            } else if (tt.raw) {
                f = texel & 0x7FFF;
            } else {
                int cr = std::clamp(static_cast<int>(al[5] + (ar[5] - al[5]) * p), 0, 31);
                int cg = std::clamp(static_cast<int>(al[6] + (ar[6] - al[6]) * p), 0, 31);
                int cb = std::clamp(static_cast<int>(al[7] + (ar[7] - al[7]) * p), 0, 31);
                f = modulate(texel, cr, cg, cb);
            }
            put_tex(row + x, texel, f, k);
        }
        mark_row(k, r.y);
    });
    batch.flush();
}

// Integer vertices of one target: VRAM as given, shadow and wide surface mapped.
enum class Tgt { Vram, Shadow, Wide };

static void map_vertices(Tgt which, const int xs[3], const int ys[3], int ox[3], int oy[3]) {
    if (which == Tgt::Vram) {
        for (int i = 0; i < 3; i++) ox[i] = xs[i], oy[i] = ys[i];
        return;
    }
    const int s = g_scale;
    if (g_precise_valid) {
        for (int i = 0; i < 3; i++) {
            ox[i] = precise_to_target(g_precise_x16[i]);
            oy[i] = precise_to_target(g_precise_y16[i]);
            if (which == Tgt::Wide)
                ox[i] = clamp_i32(static_cast<int64_t>(ox[i]) + static_cast<int64_t>(s) * (g_wide_off - g_wide_cur_base));
        }
        return;
    }
    float k, c;
    const bool stretch = which == Tgt::Wide && backdrop_stretch(&k, &c);
    // Read once: the stores through ox and oy could alias these globals.
    const int64_t off = which == Tgt::Wide ? static_cast<int64_t>(g_wide_off) - g_wide_cur_base : 0;
    for (int i = 0; i < 3; i++) {
        const int64_t x = stretch ? stretch_x(xs[i], k, c) : xs[i];
        oy[i] = clamp_i32(static_cast<int64_t>(ys[i]) * s);
        ox[i] = clamp_i32(s * (x + off));
    }
}

// ---------------------------------------------------------------------------------------------
// Rectangles

// Clipped row and column ranges of a rectangle in a target; false when empty.
static bool rect_clip(const RasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h, int64_t* r0, int64_t* r1,
                      int64_t* c0, int64_t* c1) {
    if (w <= 0 || h <= 0 || !t.pixels) return false;
    *r0 = std::max<int64_t>({y, t.y1, 0});
    *r1 = std::min<int64_t>({y + h - 1, t.y2, t.height - 1});
    *c0 = std::max<int64_t>({x, t.x1, 0});
    *c1 = std::min<int64_t>({x + w - 1, t.x2, t.width - 1});
    return *r0 <= *r1 && *c0 <= *c1;
}

static void raster_flat_rect(const RasterTarget& t, const DrawState& st, int64_t x, int64_t y, int64_t w, int64_t h,
                             uint16_t colour) {
    int64_t r0, r1, c0, c1;
    if (!rect_clip(t, x, y, w, h, &r0, &r1, &c0, &c1)) return;
    PixCtx k = pix_ctx(st, t);
    const FlatSpanFn wide_fn = flat_span_fn(k);
    for (int64_t yy = r0; yy <= r1; yy++) {
        if (!own_row(t, yy)) continue;
        uint16_t* row = t.pixels + yy * t.width;
        if (!k.check && !k.semi) fill_px(row + c0, row + c1 + 1, static_cast<uint16_t>(colour | k.set));
        else if (wide_fn) wide_fn(row + c0, static_cast<int>(c1 - c0 + 1), colour, k, static_cast<int>(t.width - c0));
        else
            for (int64_t xx = c0; xx <= c1; xx++) put_plain(row + xx, colour, k);
        mark_row(k, static_cast<int>(yy));
    }
}

namespace {
// Texel columns of a rectangle's pixel columns: column j reads (u0 + q) & 255 (u0 - q when
// mirrored), q and r the quotient and remainder of j * num / div, stepped along the row.
struct ColumnStep {
    int64_t q, r, step_q, step_r, div;
    int u0;
    bool neg;

    void fill(int* U, int n) {
        for (int j = 0; j < n; j++) {
            U[j] = static_cast<int>((u0 + (neg ? -q : q)) & 255);
            q += step_q, r += step_r;
            if (r >= div) r -= div, q++;
        }
    }
};
}  // namespace

// Unfiltered rows r0..r1, columns c0..c1 of a textured rectangle: texel columns from `first`
// (the step at column c0), texel row of each target row from row_v. The columns are the same on
// every row: up to kRectCols of them are computed once.
using sw_span::kRectCols;

template <class RowV>
static void tex_rect_rows(const RasterTarget& t, const DrawState& st, int64_t r0, int64_t r1, int64_t c0, int64_t c1,
                          const ColumnStep& first, RowV&& row_v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const PixCtx k = pix_ctx(st, t);
    const TexSrc src = tex_src(st, texpage, clut_x, clut_y);
    const int depth = tex_depth(texpage);
    const Mod mk = flat_mod_kind(st);
    const TexRowFn row_fn = pick_row(depth, mk, k);
    const TexRectSpanFn wide_fn = tex_rect_span_fn(depth, mk, k);
    const ModRgb mrgb = flat_mod_rgb(st);
    const bool may_overlap = k.vram && tex_reads_box(src, depth, c0, r0, c1, r1);
    PixCtx k_rows = k;
    k_rows.vram = may_overlap;  // the baseline rows test each row only then
    alignas(32) int U[kRectCols];
    alignas(16) int V[kChunk];
    const bool held = c1 - c0 < kRectCols;
    const int width = static_cast<int>(std::min<int64_t>(c1 - c0 + 1, kRectCols));
    if (held) {
        ColumnStep cs = first;
        cs.fill(U, width);
        std::fill(U + width, U + ((width + 15) & ~15), 0);  // read whole by the 16-lane kernels
    }
    auto batch = row_batch<TexRectRow>([&](const TexRectRow* rows, int n) {
        wide_fn(rows, n, width, U, static_cast<int>(t.width - c0), src, k, mrgb);
    });
    for (int64_t yy = r0; yy <= r1; yy++) {
        if (!own_row(t, yy)) continue;
        const int tv = row_v(yy);
        uint16_t* row = t.pixels + yy * t.width;
        mark_row(k, static_cast<int>(yy));
        if (held && wide_fn && !(may_overlap && tex_reads_box(src, depth, c0, yy, c1, yy))) {
            batch.next() = TexRectRow{row + c0, tv};
            continue;
        }
        batch.flush();  // rows drawn otherwise may read what the batched ones write
        ColumnStep cs = first;
        for (int64_t x0 = c0; x0 <= c1; x0 += kChunk) {
            const int n = static_cast<int>(std::min<int64_t>(kChunk, c1 - x0 + 1));
            const int* cols = U + (x0 - c0);
            if (!held) {
                cs.fill(U, n);
                cols = U;
            }
            std::fill(V, V + n, tv);
            row_fn(TexRowArgs{row + x0, n, cols, V, nullptr, nullptr, nullptr}, src, k_rows, mrgb);
        }
    }
    batch.flush();
}

static void raster_textured_rect(const RasterTarget& t, const DrawState& st, int64_t x, int64_t y, int64_t w,
                                 int64_t h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    int64_t r0, r1, c0, c1;
    if (!rect_clip(t, x, y, w, h, &r0, &r1, &c0, &c1)) return;
    PixCtx k = pix_ctx(st, t);
    const int s = std::max(t.scale, 1);
    const bool filter = st.filter;
    const float off = filter_offset(t.scale);
    if (!filter) {
        // Texel column steps every s pixels: counted, not divided.
        const int64_t kk0 = c0 - x;
        const ColumnStep first{kk0 / s, kk0 % s, 0, 1, s, u, false};
        tex_rect_rows(t, st, r0, r1, c0, c1, first,
                      [&](int64_t yy) { return static_cast<int>(((yy - y) / s + v) & 255); }, clut_x, clut_y, texpage);
        return;
    }
    for (int64_t yy = r0; yy <= r1; yy++) {
        if (!own_row(t, yy)) continue;
        int64_t i = yy - y;
        uint16_t* row = t.pixels + yy * t.width;
        for (int64_t xx = c0; xx <= c1; xx++) {
            int64_t kk = xx - x;
            uint16_t texel = fetch_bilinear(st, texpage, clut_x, clut_y, static_cast<float>(kk / s + u) + off,
                                            static_cast<float>(i / s + v) + off);
            if (texel == 0) continue;
            put_tex(row + xx, texel, flat_modulated(st, texel), k);
        }
        mark_row(k, static_cast<int>(yy));
    }
}

static void raster_textured_rect_scaled(const RasterTarget& t, const DrawState& st, int64_t x, int64_t y, int64_t w,
                                        int64_t h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                                        uint16_t texpage) {
    int64_t r0, r1, c0, c1;
    if (!rect_clip(t, x, y, w, h, &r0, &r1, &c0, &c1)) return;
    PixCtx k = pix_ctx(st, t);
    const bool filter = st.filter;
    const float off = filter_offset(t.scale);
    const int64_t du = static_cast<int64_t>(u1) - u0, dv = static_cast<int64_t>(v1) - v0;
    if (!filter) {
        // Column j reads u0 + j * du / w (quotient truncated): the quotient and remainder of
        // |j * du| stepped along the row instead of divided per pixel.
        const int64_t adu = du < 0 ? -du : du;
        const int64_t j0 = c0 - x;  // >= 0: the clip starts at or right of x
        const ColumnStep first{j0 * adu / w, j0 * adu % w, adu / w, adu % w, w, u0, du < 0};
        tex_rect_rows(t, st, r0, r1, c0, c1, first,
                      [&](int64_t yy) { return static_cast<int>((v0 + (yy - y) * dv / h) & 255); }, clut_x, clut_y,
                      texpage);
        return;
    }
    for (int64_t yy = r0; yy <= r1; yy++) {
        if (!own_row(t, yy)) continue;
        int64_t i = yy - y;
        uint16_t* row = t.pixels + yy * t.width;
        for (int64_t xx = c0; xx <= c1; xx++) {
            int64_t j = xx - x;
            float fu = static_cast<float>(u0) + static_cast<float>(du) * static_cast<float>(j) / static_cast<float>(w);
            float fv = static_cast<float>(v0) + static_cast<float>(dv) * static_cast<float>(i) / static_cast<float>(h);
            const uint16_t texel = fetch_bilinear(st, texpage, clut_x, clut_y, fu + off, fv + off);
            if (texel == 0) continue;
            put_tex(row + xx, texel, flat_modulated(st, texel), k);
        }
        mark_row(k, static_cast<int>(yy));
    }
}

// ---------------------------------------------------------------------------------------------
// Lines

// Longest line walked; the GPU core never sends more than 1023 x 511, direct callers could
// otherwise keep the walk going for billions of steps.
constexpr int64_t kMaxLineSpan = 1 << 16;

namespace {
struct LineGeom {
    int x0, y0, x1, y1;
    uint16_t c0, c1;
    bool shaded;
};
}  // namespace

// Calls plot(x, y, colour) for each 1x point of the line, in order.
template <class Plot>
static void walk_line(const LineGeom& l, Plot&& plot) {
    int64_t dx = std::llabs(static_cast<int64_t>(l.x1) - l.x0), dy = std::llabs(static_cast<int64_t>(l.y1) - l.y0);
    if (dx > kMaxLineSpan || dy > kMaxLineSpan) return;
    const int64_t n = std::max<int64_t>({dx, dy, 1});
    const int a[3] = {l.c0 & 31, (l.c0 >> 5) & 31, (l.c0 >> 10) & 31};
    const int b[3] = {l.c1 & 31, (l.c1 >> 5) & 31, (l.c1 >> 10) & 31};
    int sx = l.x0 < l.x1 ? 1 : -1, sy = l.y0 < l.y1 ? 1 : -1;
    int64_t err = dx - dy;
    int x = l.x0, y = l.y0;
    int64_t step = 0;
    for (;;) {
        const bool end = x == l.x1 && y == l.y1;
        uint16_t colour = l.c0;
        if (l.shaded) {
            if (end) {
                colour = l.c1 & 0x7FFF;
            } else {
                int ch[3];
                for (int c = 0; c < 3; c++) ch[c] = a[c] + static_cast<int>(step * (b[c] - a[c]) / n);
                colour = static_cast<uint16_t>(ch[0] | (ch[1] << 5) | (ch[2] << 10));
            }
        }
        plot(x, y, colour);
        if (end) break;
        int64_t e2 = 2 * err;
        if (e2 >= -dy) err -= dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        step++;
    }
}

// The s x s block of a 1x point, at column bx and row by of a supersampled target.
static void plot_block(const RasterTarget& t, const PixCtx& k, int64_t bx, int64_t by, uint16_t colour) {
    const int s = t.scale;
    for (int i = 0; i < s; i++) {
        const int64_t py = by + i;
        if (py < 0 || py >= t.height || py < t.y1 || py > t.y2 || !own_row(t, py)) continue;
        for (int j = 0; j < s; j++) {
            const int64_t px = bx + j;
            if (px < 0 || px >= t.width || px < t.x1 || px > t.x2) continue;
            put_plain(t.pixels + py * t.width + px, colour, k);
        }
    }
}

// A line in a supersampled target: 1x point (x, y) becomes the block at s·(x + xoff), s·y.
static void raster_line_blocks(const RasterTarget& t, const DrawState& st, const LineGeom& l, int64_t xoff) {
    const PixCtx k = pix_ctx(st, t);
    const int64_t s = t.scale;
    walk_line(l, [&](int x, int y, uint16_t colour) { plot_block(t, k, s * (x + xoff), s * y, colour); });
}

// ---------------------------------------------------------------------------------------------
// Fills of the off-VRAM targets

// The shadow part of a VRAM fill: the blocks of the 1x rectangle at (x, y), wrapping.
static void fill_shadow_wrapped(const RasterTarget& t, int x, int y, int cw, int chh, uint16_t colour) {
    const int s = t.scale;
    int64_t rows = std::min<int64_t>(static_cast<int64_t>(chh) * s, t.height);
    int64_t cols = std::min<int64_t>(static_cast<int64_t>(cw) * s, t.width);
    // x * s < width and cols <= width: a row wraps at most once.
    const int64_t c0 = static_cast<int64_t>(x) * s, first = std::min<int64_t>(cols, t.width - c0);
    for (int64_t i = 0; i < rows; i++) {
        const int64_t r = (static_cast<int64_t>(y) * s + i) % t.height;
        if (!own_row(t, r)) continue;
        uint16_t* row = t.pixels + r * t.width;
        fill_px(row + c0, row + c0 + first, colour);
        fill_px(row, row + (cols - first), colour);
    }
}

// Rows r0..r1, columns c0..c1 of a target, stored exactly.
static void fill_rows(const RasterTarget& t, int64_t r0, int64_t r1, int64_t c0, int64_t c1, uint16_t colour) {
    for (int64_t r = r0; r <= r1; r++)
        if (own_row(t, r)) fill_px(t.pixels + r * t.width + c0, t.pixels + r * t.width + c1 + 1, colour);
}

// ---------------------------------------------------------------------------------------------
// Off-VRAM targets. The shadow and the wide surface are drawn from commands that carry the
// mapped coordinates and the draw state of their moment. With worker threads each worker runs
// every command in order over its own stripes of rows, so every pixel has one writer and the
// result is the same as drawing in line. The workers read VRAM for texels: before VRAM changes
// where a queued command reads (texture page or colour table), the emulation thread waits for
// that command; readers and reconfiguration of the targets wait for all of them.

namespace {

enum class Op : uint8_t {
    FlatTri,
    GouraudTri,
    TexTri,
    FlatRect,
    TexRect,
    TexRectScaled,
    Line,
    FillShadow,
    FillRows,
    ReadOut,      // the shadow's display read-out
    WideReadOut,  // a wide surface's read-out
};

struct TriArgs {
    int xs[3], ys[3];
    union {
        uint16_t colour;  // flat
        int ch[3][3];     // Gouraud channels
        TexTri tt;
    };
};

struct RectArgs {  // rectangles and fills
    int64_t x, y, w, h;
    int u0, v0, u1, v1;
    uint16_t colour, clut_x, clut_y, texpage;
};

struct LineArgs {
    LineGeom geom;
    int64_t xoff;
};

struct ReadArgs {  // output rows dealt out in stripes, one share more when the emulation thread takes one
    uint32_t* out;
    int pitch;
    bool main_share;
    int64_t x, y, w, h;
};

// A queued command: two whole cache lines, each of which moves to a worker's core; its target is
// one of a ring of targets, which seldom change.
struct alignas(64) Cmd {
    Op op;
    uint8_t tgt;
    DrawState st;
    union {
        TriArgs tri;
        RectArgs rect;
        LineArgs line;
        ReadArgs ro;
    };
};
static_assert(sizeof(Cmd) == 128, "a queued command is two cache lines");

constexpr int kMaxWorkers = 4;
constexpr uint64_t kQueueLen = 1024;  // commands in flight
constexpr uint64_t kPublishBatch = 8;  // commands handed over at once
constexpr uint64_t kWakeBatch = 4;      // commands waiting before a sleeping worker is woken
// Spinning before sleeping, in microseconds. A sleeping worker or emulation thread costs a wake-up
// on both sides, which on a virtual machine (a halted processor) can exceed the gap it bridged.
// A worker spins between kSpinWorkerMinUs and kSpinWorkerMaxUs: longer after a sleep that ended
// within kShortSleepUs (the gaps are short, as between a frame's batches), shorter after a long one
// (the emulation thread is busy elsewhere). The emulation thread spins while the worker it waits for
// finishes a command at least every kSpinWaitUs, up to kSpinWaitMaxUs in all.
constexpr int kSpinWorkerMinUs = 20, kSpinWorkerMaxUs = 400, kShortSleepUs = 2000;
constexpr int kSpinWaitUs = 50, kSpinWaitMaxUs = 2000;

struct alignas(64) Worker {
    std::atomic<uint32_t> done{0};  // commands finished, low 32 bits
    std::thread th;
};

// Texel reads of queued commands: per VRAM cell of 64 x 16 pixels, the command count after
// which the last command reading it is finished.
constexpr int kCellCols = 16, kCellRows = 32;

}  // namespace

static void run_cmd(const Cmd& c, const RasterTarget& t);

static Cmd* s_queue = nullptr;
// Never destroyed: a forked child inherits the objects but not the threads (see ensure_workers).
static Worker* const s_workers = new Worker[kMaxWorkers];
static int s_nworkers = 0;            // running
static int s_workers_wanted = -1;     // -1: from the processor count
static uint64_t s_next = 0;           // commands written (emulation thread)
static uint64_t s_done_seen = 0;      // all workers were known past this
// Each shared word on a line of its own: a neighbour written by the other side would turn every
// access into a cross-core miss.
namespace {
template <class T>
struct alignas(64) OwnLine {
    T v;
};
}  // namespace
static OwnLine<std::atomic<uint64_t>> s_head_line{0};
static OwnLine<std::atomic<uint32_t>> s_wake_line{0};
namespace {
struct alignas(64) SleepLine {
    std::atomic<int> sleepers{0};
    std::atomic<uint64_t> sleeps{0};  // times a worker went to sleep
};
}  // namespace
static SleepLine s_sleep_line;
static OwnLine<std::atomic<bool>> s_stop_line{false};
static OwnLine<std::atomic<uint64_t>> s_wait_for_line{UINT64_MAX};
static OwnLine<std::atomic<int64_t>> s_busy_ns_line{0};
static auto& s_head = s_head_line.v;          // commands handed to the workers
static auto& s_wake = s_wake_line.v;          // bumped to wake sleeping workers
static auto& s_sleepers = s_sleep_line.sleepers;
static auto& s_sleeps = s_sleep_line.sleeps;
// Waking a worker is a system call: a sleep is answered once, and only when kWakeBatch commands
// wait for it or the emulation thread waits for them.
static uint64_t s_sleep_woken = 0, s_sleep_seen = 0, s_sleep_seen_head = 0;
static auto& s_stop = s_stop_line.v;
static auto& s_wait_for = s_wait_for_line.v;  // command count the emulation thread waits for
static auto& s_busy_ns = s_busy_ns_line.v;    // the workers' drawing time, summed

// Offloading pays while the workers keep up. On a machine without spare cores the emulation
// thread stalls at each read-out for longer than drawing in line would have taken: every
// kJudgeSyncs full waits compare the two, and a loss draws the next kInlineSpell commands in line.
constexpr int kJudgeSyncs = 30;
constexpr uint64_t kInlineSpell = 60000;
static int64_t s_busy_judged = 0, s_judge_balance = 0;
static int s_judge_n = 0;
static uint64_t s_inline_left = 0;
static uint64_t s_cell_seq[kCellRows][kCellCols];
static uint16_t s_cell_marked[kCellRows];  // per cell row, the columns ever marked: a cheap first test
static uint64_t s_cell_max = 0;

// The targets of queued commands. A slot is written again only once the commands naming it are done.
constexpr int kTargetSlots = 64;
namespace {
struct alignas(64) TargetSlot {
    RasterTarget t;
};
}  // namespace
static TargetSlot s_targets[kTargetSlots] = {};
static uint64_t s_target_last_use[kTargetSlots] = {};  // command count after the last command naming it
static int s_target_cur = 0;

static inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A command goes to its queue slot with streaming stores, past this core's caches: there it would
// push out the emulation thread's own data, and once the workers had read it, the next lap of the
// ring would have to take the lines back from their cores. The workers read each command once.
// (Plain stores under ThreadSanitizer, which does not see streaming ones.)
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
#define KV_STREAM_COMMANDS 1
#endif

static inline void write_cmd(Cmd& dst, const Cmd& src) {
#if defined(KV_STREAM_COMMANDS)
    static_assert(sizeof(Cmd) % 16 == 0 && alignof(Cmd) >= 16);
    const auto* from = reinterpret_cast<const __m128i*>(&src);
    auto* to = reinterpret_cast<__m128i*>(&dst);
    for (size_t i = 0; i < sizeof(Cmd) / 16; i++) _mm_stream_si128(to + i, _mm_load_si128(from + i));
#else
    dst = src;
#endif
}

static inline void cpu_relax() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

// Spins until pred() holds or `us` microseconds have passed; returns pred().
template <class P>
static bool spin_until(P&& pred, int us) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int i = 0; i < 64; i++) {
            if (pred()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() >= end) return pred();
    }
}

static void worker_main(int j, int k, uint64_t n) {
    Worker& me = s_workers[j];
    const Cmd* const queue = s_queue;  // not read from its line, which the emulation thread writes
    int spin_us = kSpinWorkerMinUs;
    for (;;) {
        uint64_t head = n;
        spin_until([&] { return (head = s_head.load(std::memory_order_acquire)) != n || s_stop.load(); }, spin_us);
        if (head == n) {
            if (s_stop.load()) return;
            const uint32_t w = s_wake.load();
            s_sleeps.fetch_add(1);
            s_sleepers.fetch_add(1);
            const int64_t slept = now_ns();
            if (s_head.load() == n && !s_stop.load()) s_wake.wait(w);
            s_sleepers.fetch_sub(1);
            spin_us = now_ns() - slept < int64_t{kShortSleepUs} * 1000 ? std::min(spin_us * 2, kSpinWorkerMaxUs)
                                                                      : std::max(spin_us / 2, kSpinWorkerMinUs);
            continue;
        }
        const int64_t t0 = now_ns();
        for (; n < head; n++) {
            const Cmd& c = queue[n % kQueueLen];
            RasterTarget t = s_targets[c.tgt].t;
            t.band_k = k, t.band_j = j;
            run_cmd(c, t);
            me.done.store(static_cast<uint32_t>(n + 1));
            if (n + 1 >= s_wait_for.load()) me.done.notify_all();
        }
        s_busy_ns.fetch_add(now_ns() - t0, std::memory_order_relaxed);
    }
}

// Hands the written commands over; `urgent` wakes a sleeping worker however few there are.
static void publish(bool urgent) {
    const uint64_t before = s_head.load(std::memory_order_relaxed);
#if defined(KV_STREAM_COMMANDS)
    _mm_sfence();  // the release store below does not order streaming stores
#endif
    // A release store: a locked one would wait for the line, which the spinning workers share.
    if (before != s_next) s_head.store(s_next, std::memory_order_release);
    // Without the fence a worker may go to sleep unseen after missing this head: the next batch
    // finds it, and an urgent hand-over (before every wait) takes the fence.
    if (urgent) std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!s_sleepers.load()) return;
    const uint64_t sl = s_sleeps.load();
    if (sl == s_sleep_woken) return;
    if (sl != s_sleep_seen) s_sleep_seen = sl, s_sleep_seen_head = before;
    if (!urgent && s_next - s_sleep_seen_head < kWakeBatch) return;
    s_sleep_woken = sl;
    s_wake.fetch_add(1);
    s_wake.notify_all();
}

static inline uint64_t worker_done(int j) {
    return s_next - static_cast<uint32_t>(static_cast<uint32_t>(s_next) - s_workers[j].done.load());
}

// Waits until every worker has finished the first `target` commands.
static void wait_done(uint64_t target) {
    if (target <= s_done_seen) return;
    publish(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinWaitMaxUs);
    for (int j = 0; j < s_nworkers; j++) {
        uint64_t seen = worker_done(j);
        bool ready;
        while (!(ready = spin_until([&] { return worker_done(j) >= target; }, kSpinWaitUs))) {
            const uint64_t now = worker_done(j);
            if (now == seen || std::chrono::steady_clock::now() >= give_up) break;
            seen = now;
        }
        if (!ready) {
            s_wait_for.store(target);
            for (;;) {
                const uint32_t d = s_workers[j].done.load();
                if (s_next - static_cast<uint32_t>(static_cast<uint32_t>(s_next) - d) >= target) break;
                s_workers[j].done.wait(d);
            }
            s_wait_for.store(UINT64_MAX);
        }
    }
    s_done_seen = target;
}

static void stop_workers() {
    if (!s_nworkers) return;
    wait_done(s_next);
    s_stop.store(true);
    s_wake.fetch_add(1);
    s_wake.notify_all();
    for (int j = 0; j < s_nworkers; j++) s_workers[j].th.join();
    s_nworkers = 0;
    s_stop.store(false);
}

namespace {
// Joins the workers when the program ends.
struct WorkerReaper {
    ~WorkerReaper() {
        stop_workers();
        delete[] s_queue;
        s_queue = nullptr;
    }
} s_reaper;
}  // namespace

// The processors this thread may run on (a workers' thread inherits them): pinned to fewer than
// the machine has, workers beyond them would only take turns with the drawing thread.
static int usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Asked once per worker setting: the answer is wanted at every primitive while none run.
static int s_usable_cores = 0;  // 0: not asked yet

// The wide surface at 1x has a third more pixels than the VRAM frame the emulation thread draws:
// one worker falls behind it whenever its core is a little slower, two keep up with a core left
// for the rest of the program. A supersampled shadow has work for three.
static int workers_wanted() {
    if (s_workers_wanted >= 0) return std::min(s_workers_wanted, kMaxWorkers);
    if (!s_usable_cores) s_usable_cores = std::max(usable_cores(), 1);
    const int cores = s_usable_cores;
    if (g_scale > 1) return std::clamp(cores - 1, 0, 3);
    return cores >= 4 ? 2 : std::clamp(cores - 1, 0, 1);
}

// Starts the workers on first use; false when targets are drawn in line.
static bool ensure_workers() {
    if (s_nworkers) return true;
    const int k = workers_wanted();
    if (k <= 0) return false;
    if (!s_queue) {
        s_queue = new Cmd[kQueueLen];
        // A forked child (a death test) has none of the threads: it draws in line from then on.
        pthread_atfork(nullptr, nullptr, [] { s_nworkers = 0; });
    }
    s_head.store(s_next);
    s_done_seen = s_next;
    for (int j = 0; j < k; j++) s_workers[j].done.store(static_cast<uint32_t>(s_next));
    s_nworkers = k;
    for (int j = 0; j < k; j++) s_workers[j].th = std::thread(worker_main, j, k, s_next);
    return true;
}

// The cells of a VRAM rectangle (w, h > 0): nr rows from r0 and nc columns from c0, each
// wrapping at VRAM's edges.
namespace {
struct CellSpan {
    int r0, c0, nr, nc;
};
}  // namespace

static CellSpan cell_span(int x, int y, int64_t w, int64_t h) {
    x &= 1023, y &= 511;
    return CellSpan{y >> 4, x >> 6, static_cast<int>(std::min<int64_t>(((y & 15) + h + 15) >> 4, kCellRows)),
                    static_cast<int>(std::min<int64_t>(((x & 63) + w + 63) >> 6, kCellCols))};
}

// Calls f(row, column) for every cell of a VRAM rectangle.
template <class F>
static void for_cells(int x, int y, int64_t w, int64_t h, F&& f) {
    if (w <= 0 || h <= 0) return;
    const CellSpan s = cell_span(x, y, w, h);
    for (int r = 0; r < s.nr; r++)
        for (int c = 0; c < s.nc; c++) f((s.r0 + r) % kCellRows, (s.c0 + c) % kCellCols);
}

// The VRAM a textured command reads: its texture page and colour table.
// The cells a command with this page and colour table reads, marked with seq.
static void mark_texel_cells(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, uint64_t seq) {
    const int d = tex_depth(texpage);
    auto mark = [seq](int r, int c) {
        s_cell_seq[r][c] = seq;
        s_cell_marked[r] = static_cast<uint16_t>(s_cell_marked[r] | 1u << c);
    };
    for_cells((texpage & 15) * 64, 256 * ((texpage >> 4) & 1), d == 0 ? 64 : (d == 1 ? 128 : 256), 256, mark);
    if (d != 2) for_cells(clut_x, clut_y, d == 0 ? 16 : 256, 1, mark);
}

// A run of commands reading the same page and colour table marks its cells with its first command
// and, when the run ends, with its last: a cell whose mark is not older than the current run's
// first command is the run's, read until s_run_last.
static uint16_t s_run_texpage = 0, s_run_clut_x = 0, s_run_clut_y = 0;
static uint64_t s_run_first = 0, s_run_last = 0;

static void note_texel_reads(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, uint64_t seq) {
    if (!s_run_first || texpage != s_run_texpage || clut_x != s_run_clut_x || clut_y != s_run_clut_y) {
        if (s_run_last != s_run_first) mark_texel_cells(s_run_texpage, s_run_clut_x, s_run_clut_y, s_run_last);
        s_run_texpage = texpage, s_run_clut_x = clut_x, s_run_clut_y = clut_y;
        s_run_first = seq;
        mark_texel_cells(texpage, clut_x, clut_y, seq);
    }
    s_run_last = seq;
    s_cell_max = seq;
}

// Before VRAM changes in a rectangle: wait for the queued commands that read texels there.
static void vram_hazard(int x, int y, int64_t w, int64_t h) {
    if (s_cell_max <= s_done_seen || w <= 0 || h <= 0) return;
    // Most draws land where no texels were ever read (the frame buffer): one test per cell row.
    const CellSpan s = cell_span(x, y, w, h);
    const uint32_t span = ((1u << s.nc) - 1) << s.c0;
    const uint16_t cols = static_cast<uint16_t>(span | span >> kCellCols);
    uint16_t hit = 0;
    for (int r = 0; r < s.nr; r++) hit |= s_cell_marked[(s.r0 + r) % kCellRows] & cols;
    if (!hit) return;
    uint64_t need = 0;
    for_cells(x, y, w, h, [&need](int r, int c) {
        const uint64_t v = s_cell_seq[r][c];
        need = std::max(need, s_run_first && v >= s_run_first ? s_run_last : v);
    });
    wait_done(need);
}

// Before a draw into VRAM over the box x0..x1, y0..y1 (inclusive, unclipped).
static void vram_draw_hazard(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (s_cell_max <= s_done_seen) return;
    x0 = std::max<int64_t>({x0, g_clip_x1, 0}), x1 = std::min<int64_t>({x1, g_clip_x2, kVramW - 1});
    y0 = std::max<int64_t>({y0, g_clip_y1, 0}), y1 = std::min<int64_t>({y1, g_clip_y2, kVramH - 1});
    if (x0 > x1 || y0 > y1) return;
    x1 = std::min<int64_t>(x1 + sw_span::kSpanSlack, kVramW - 1);  // the row kernels' write-back past a span
    vram_hazard(static_cast<int>(x0), static_cast<int>(y0), x1 - x0 + 1, y1 - y0 + 1);
}

static inline bool same_target(const RasterTarget& a, const RasterTarget& b) {
    return a.pixels == b.pixels && a.width == b.width && a.height == b.height && a.scale == b.scale && a.x1 == b.x1 &&
           a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// The target slot for the command about to be written as number s_next.
static uint8_t target_slot(const RasterTarget& t) {
    if (!same_target(s_targets[s_target_cur].t, t)) {
        s_target_cur = (s_target_cur + 1) % kTargetSlots;
        if (s_target_last_use[s_target_cur] > s_done_seen) wait_done(s_target_last_use[s_target_cur]);
        s_targets[s_target_cur].t = t;
    }
    s_target_last_use[s_target_cur] = s_next + 1;
    return static_cast<uint8_t>(s_target_cur);
}

static void submit(const Cmd& c, const RasterTarget& t) {
    if (s_inline_left) s_inline_left--;
    if (s_inline_left || !ensure_workers()) {
        run_cmd(c, t);
        return;
    }
    if (s_next - s_done_seen >= kQueueLen) {
        s_done_seen = s_next;
        for (int j = 0; j < s_nworkers; j++) s_done_seen = std::min(s_done_seen, worker_done(j));
        if (s_next - s_done_seen >= kQueueLen) wait_done(s_next - kQueueLen + 1);
    }
    Cmd q = c;
    q.tgt = target_slot(t);
    write_cmd(s_queue[s_next % kQueueLen], q);
    s_next++;
    switch (c.op) {
    case Op::TexTri: note_texel_reads(c.tri.tt.texpage, c.tri.tt.clut_x, c.tri.tt.clut_y, s_next); break;
    case Op::TexRect:
    case Op::TexRectScaled: note_texel_reads(c.rect.texpage, c.rect.clut_x, c.rect.clut_y, s_next); break;
    default: break;
    }
    if (s_next - s_head.load(std::memory_order_relaxed) >= kPublishBatch) publish(false);
}

void sw_finish() {
    if (!s_nworkers || s_next <= s_done_seen) return;
    const int64_t t0 = now_ns();
    wait_done(s_next);
    if (s_workers_wanted >= 0) return;  // a count that was asked for is kept
    const int64_t busy = s_busy_ns.load(std::memory_order_relaxed) - s_busy_judged;
    s_busy_judged += busy;
    s_judge_balance += (now_ns() - t0) - busy;
    if (++s_judge_n == kJudgeSyncs) {
        if (s_judge_balance > 0) s_inline_left = kInlineSpell;
        s_judge_balance = 0, s_judge_n = 0;
    }
}

void sw_vram_will_write(int x, int y, int w, int h) {
    if (s_nworkers) vram_hazard(x, y, w, h);
}

int sw_set_avx2(int on) {
#if defined(KV_SW_SPANS_AVX2)
    sw_finish();
    sw_span::avx2_set(on != 0);
    return sw_span::avx2_on() ? 1 : 0;
#else
    (void)on;
    return 0;
#endif
}

void sw_set_worker_threads(int n) {
    stop_workers();
    s_workers_wanted = n;
    s_usable_cores = 0;
}

int sw_worker_threads() { return s_nworkers; }

static void readout_rows(const RasterTarget& t, const ReadArgs& a);
static void wide_readout_rows(const RasterTarget& t, const ReadArgs& a);

static void run_cmd(const Cmd& c, const RasterTarget& t) {
    const TriArgs& tr = c.tri;
    const RectArgs& r = c.rect;
    switch (c.op) {
    case Op::FlatTri: raster_flat_triangle(t, c.st, tr.xs, tr.ys, tr.colour); break;
    case Op::GouraudTri: raster_gouraud_triangle(t, c.st, tr.xs, tr.ys, tr.ch); break;
    case Op::TexTri: raster_textured_common(t, c.st, tr.xs, tr.ys, tr.tt); break;
    case Op::FlatRect: raster_flat_rect(t, c.st, r.x, r.y, r.w, r.h, r.colour); break;
    case Op::TexRect:
        raster_textured_rect(t, c.st, r.x, r.y, r.w, r.h, r.u0, r.v0, r.clut_x, r.clut_y, r.texpage);
        break;
    case Op::TexRectScaled:
        raster_textured_rect_scaled(t, c.st, r.x, r.y, r.w, r.h, r.u0, r.v0, r.u1, r.v1, r.clut_x, r.clut_y, r.texpage);
        break;
    case Op::Line: raster_line_blocks(t, c.st, c.line.geom, c.line.xoff); break;
    case Op::FillShadow:
        fill_shadow_wrapped(t, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w),
                            static_cast<int>(r.h), r.colour);
        break;
    case Op::FillRows: fill_rows(t, r.y, r.h, r.x, r.w, r.colour); break;
    case Op::ReadOut: readout_rows(t, c.ro); break;
    case Op::WideReadOut: wide_readout_rows(t, c.ro); break;
    }
}

static Cmd make_cmd(Op op, const DrawState& st) {
    Cmd c;
    c.op = op;
    c.tgt = 0;
    c.st = st;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Drawing operations: VRAM in line, then the shadow and the wide surface through the queue.

// Draws c's triangle into every target: c.tri.xs/ys are overwritten with each target's vertices.
static void fan_out_triangle(const int xs[3], const int ys[3], Cmd& c) {
    if (g_vram) {
        vram_draw_hazard(std::min({xs[0], xs[1], xs[2]}), std::min({ys[0], ys[1], ys[2]}),
                         std::max({xs[0], xs[1], xs[2]}), std::max({ys[0], ys[1], ys[2]}));
        for (int i = 0; i < 3; i++) c.tri.xs[i] = xs[i], c.tri.ys[i] = ys[i];
        run_cmd(c, vram_target());
    }
    if (has_shadow()) {
        map_vertices(Tgt::Shadow, xs, ys, c.tri.xs, c.tri.ys);
        submit(c, shadow_target());
    }
    if (has_wide()) {
        map_vertices(Tgt::Wide, xs, ys, c.tri.xs, c.tri.ys);
        submit(c, wide_target());
    }
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    Cmd c = make_cmd(Op::FlatTri, draw_state());
    c.tri.colour = colour;
    fan_out_triangle(xs, ys, c);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    Cmd c = make_cmd(Op::GouraudTri, draw_state());
    for (int i = 0; i < 3; i++)
        c.tri.ch[i][0] = cs[i] & 31, c.tri.ch[i][1] = (cs[i] >> 5) & 31, c.tri.ch[i][2] = (cs[i] >> 10) & 31;
    fan_out_triangle(xs, ys, c);
}

static bool zero_area(const int xs[3], const int ys[3]) {
    return static_cast<int64_t>(ys[2] - static_cast<int64_t>(ys[0])) * (static_cast<int64_t>(xs[1]) - xs[0]) ==
           (static_cast<int64_t>(xs[2]) - xs[0]) * (static_cast<int64_t>(ys[1]) - ys[0]);
}

static void draw_textured_tri(const int xs[3], const int ys[3], TexTri& tt) {
    if (zero_area(xs, ys)) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        return;
    }
    if (g_texture_filter) uv_box_triangle(xs, ys, tt.u, tt.v);
    tt.persp = g_perspective_valid != 0;
    for (int i = 0; i < 3; i++) tt.q[i] = tt.persp ? g_perspective_q[i] : 1.0f;
    Cmd c = make_cmd(Op::TexTri, draw_state());
    c.tri.tt = tt;
    fan_out_triangle(xs, ys, c);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    TexTri tt{};
    tt.u[0] = u0, tt.u[1] = u1, tt.u[2] = u2;
    tt.v[0] = v0, tt.v[1] = v1, tt.v[2] = v2;
    tt.clut_x = clut_x, tt.clut_y = clut_y, tt.texpage = texpage;
    draw_textured_tri(xs, ys, tt);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                      int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    TexTri tt{};
    tt.u[0] = u0, tt.u[1] = u1, tt.u[2] = u2;
    tt.v[0] = v0, tt.v[1] = v1, tt.v[2] = v2;
    tt.clut_x = clut_x, tt.clut_y = clut_y, tt.texpage = texpage;
    tt.shaded = true;
    tt.raw = raw != 0;
    const int rgb[3] = {rgb0, rgb1, rgb2};
    for (int i = 0; i < 3; i++) {
        tt.ch[i][0] = static_cast<uint8_t>((rgb[i] >> 3) & 31);
        tt.ch[i][1] = static_cast<uint8_t>((rgb[i] >> 11) & 31);
        tt.ch[i][2] = static_cast<uint8_t>((rgb[i] >> 19) & 31);
    }
    draw_textured_tri(xs, ys, tt);
}

// A rectangle command for a target, at x, y of size w x h in its pixels.
static void submit_rect(Cmd& c, const RasterTarget& t, int64_t x, int64_t y, int64_t w, int64_t h) {
    c.rect.x = x, c.rect.y = y, c.rect.w = w, c.rect.h = h;
    submit(c, t);
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    const int64_t s = g_scale;
    const DrawState st = draw_state();
    if (g_vram) {
        vram_draw_hazard(x, y, static_cast<int64_t>(x) + w - 1, static_cast<int64_t>(y) + h - 1);
        raster_flat_rect(vram_target(), st, x, y, w, h, colour);
    }
    Cmd c = make_cmd(Op::FlatRect, st);
    c.rect.colour = colour;
    if (has_shadow()) submit_rect(c, shadow_target(), x * s, y * s, w * s, h * s);
    if (has_wide()) {
        RasterTarget t = wide_target();
        int64_t W = g_wide_w - 2 * g_wide_off;
        int64_t base = g_wide_cur_base;
        float k, cc;
        if (W > 0 && x <= base && static_cast<int64_t>(x) + w >= base + W) {
            submit_rect(c, t, 0, y * s, static_cast<int64_t>(g_wide_w) * s, h * s);
        } else if (backdrop_stretch(&k, &cc)) {
            int xl = stretch_x(x, k, cc), xr = stretch_x(x + w, k, cc);
            submit_rect(c, t, wide_x(xl), y * s, (static_cast<int64_t>(xr) - xl) * s, h * s);
        } else {
            submit_rect(c, t, wide_x(x), y * s, w * s, h * s);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    if (g_texture_filter) {
        uv_box_range(0, u, static_cast<int64_t>(u) + w);
        uv_box_range(1, v, static_cast<int64_t>(v) + h);
    }
    const int64_t s = g_scale;
    const DrawState st = draw_state();
    if (g_vram) {
        vram_draw_hazard(x, y, static_cast<int64_t>(x) + w - 1, static_cast<int64_t>(y) + h - 1);
        raster_textured_rect(vram_target(), st, x, y, w, h, u, v, clut_x, clut_y, texpage);
    }
    Cmd c = make_cmd(Op::TexRect, st);
    // Sizes past INT_MAX - u wrap as two's complement words do, without the signed overflow.
    c.rect.u0 = u, c.rect.v0 = v;
    c.rect.u1 = static_cast<int>(static_cast<uint32_t>(u) + static_cast<uint32_t>(w));
    c.rect.v1 = static_cast<int>(static_cast<uint32_t>(v) + static_cast<uint32_t>(h));
    c.rect.clut_x = clut_x, c.rect.clut_y = clut_y, c.rect.texpage = texpage;
    if (has_shadow()) submit_rect(c, shadow_target(), x * s, y * s, w * s, h * s);
    if (has_wide()) {
        float k, cc;
        if (backdrop_stretch(&k, &cc)) {
            int xl = stretch_x(x, k, cc), xr = stretch_x(x + w, k, cc);
            if ((static_cast<int64_t>(xr) - xl) * s > 0 && h * s > 0) {
                c.op = Op::TexRectScaled;
                submit_rect(c, wide_target(), wide_x(xl), y * s, (static_cast<int64_t>(xr) - xl) * s, h * s);
                return;
            }
        }
        submit_rect(c, wide_target(), wide_x(x), y * s, w * s, h * s);
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    if (g_texture_filter) {
        uv_box_range(0, u0, u1);
        uv_box_range(1, v0, v1);
    }
    const int64_t s = g_scale;
    const DrawState st = draw_state();
    if (g_vram) {
        vram_draw_hazard(x, y, static_cast<int64_t>(x) + w - 1, static_cast<int64_t>(y) + h - 1);
        raster_textured_rect_scaled(vram_target(), st, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    }
    Cmd c = make_cmd(Op::TexRectScaled, st);
    c.rect.u0 = u0, c.rect.v0 = v0, c.rect.u1 = u1, c.rect.v1 = v1;
    c.rect.clut_x = clut_x, c.rect.clut_y = clut_y, c.rect.texpage = texpage;
    if (has_shadow()) submit_rect(c, shadow_target(), x * s, y * s, w * s, h * s);
    if (has_wide()) {
        int64_t wx = x, ww = w;
        float k, cc;
        if (backdrop_stretch(&k, &cc)) {
            int xl = stretch_x(x, k, cc), xr = stretch_x(x + w, k, cc);
            wx = xl;
            ww = static_cast<int64_t>(xr) - xl;
        }
        if (ww * s > 0 && h * s > 0) submit_rect(c, wide_target(), wide_x(wx), y * s, ww * s, h * s);
    }
}

static void draw_line(const LineGeom& l) {
    const DrawState st = draw_state();
    if (g_vram) {
        vram_draw_hazard(std::min(l.x0, l.x1), std::min(l.y0, l.y1), std::max(l.x0, l.x1), std::max(l.y0, l.y1));
        const RasterTarget t = vram_target();
        const PixCtx k = pix_ctx(st, t);
        walk_line(l, [&](int x, int y, uint16_t colour) {
            if (x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2 &&
                static_cast<unsigned>(x) < 1024u && static_cast<unsigned>(y) < 512u) {
                put_plain(g_vram + y * kVramW + x, colour, k);
                mark_row(k, y);
            }
        });
    }
    Cmd c = make_cmd(Op::Line, st);
    c.line.geom = l;
    if (has_shadow()) {
        c.line.xoff = 0;
        submit(c, shadow_target());
    }
    if (has_wide()) {
        c.line.xoff = static_cast<int64_t>(g_wide_off) - g_wide_cur_base;
        submit(c, wide_target());
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { draw_line(LineGeom{x0, y0, x1, y1, colour, colour, false}); }

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    draw_line(LineGeom{x0, y0, x1, y1, c0, c1, true});
}

// ---------------------------------------------------------------------------------------------
// Fill, copy, pixel access and transfers

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!g_vram) return;
    x &= 1023;
    y &= 511;
    if (w <= 0 || h <= 0) return;
    int cw = std::min(w, 1024), chh = std::min(h, 512);  // further rows and columns repeat the same pixels
    if (s_nworkers) vram_hazard(x, y, cw, chh);
    for (int i = 0; i < chh; i++) {
        uint16_t* row = g_vram + ((y + i) & 511) * kVramW;
        if (x + cw <= 1024) fill_px(row + x, row + x + cw, colour);
        else {
            fill_px(row + x, row + 1024, colour);
            fill_px(row, row + (x + cw - 1024), colour);
        }
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (has_shadow()) {
        Cmd c = make_cmd(Op::FillShadow, draw_state());
        c.rect.x = x, c.rect.y = y, c.rect.w = cw, c.rect.h = chh, c.rect.colour = colour;
        submit(c, shadow_target());
    }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!g_vram || w <= 0 || h <= 0) return;
    if (w > 1024) w = 1024;  // the row buffer holds one VRAM row
    src_x &= 1023, src_y &= 511, dst_x &= 1023, dst_y &= 511;  // every use wraps anyway
    // The shadow's blocks move from rows other workers own: copy it here, with the queue empty.
    if (has_shadow()) sw_finish();
    else if (s_nworkers) vram_hazard(dst_x, dst_y, w, h);
    const int s = g_scale;
    uint16_t rowbuf[1024];
    uint16_t* scratch = nullptr;
    if (has_shadow()) scratch = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * s * s * w));
    const bool check = g_mask_check_bit != 0;
    const uint16_t set = g_mask_set_bit ? 0x8000 : 0;
    for (int r = 0; r < h; r++) {
        int sy = (src_y + r) & 511;
        for (int j = 0; j < w; j++) rowbuf[j] = g_vram[sy * kVramW + ((src_x + j) & 1023)];
        if (scratch) {
            for (int l = 0; l < s; l++) {
                const uint16_t* hrow = g_hr + ((sy * s + l) % g_hr_h) * g_hr_w;
                for (int j = 0; j < w; j++)
                    for (int m = 0; m < s; m++)
                        scratch[(l * w + j) * s + m] = hrow[(((src_x + j) & 1023) * s + m) % g_hr_w];
            }
        }
        int d = (dst_y + r) & 511;
        uint16_t* drow = g_vram + d * kVramW;
        for (int j = 0; j < w; j++) {
            int dx = (dst_x + j) & 1023;
            if (check && (drow[dx] & 0x8000)) continue;
            drow[dx] = rowbuf[j] | set;
            if (scratch) {
                for (int l = 0; l < s; l++) {
                    uint16_t* hrow = g_hr + ((d * s + l) % g_hr_h) * g_hr_w;
                    for (int m = 0; m < s; m++)
                        hrow[(dx * s + m) % g_hr_w] = scratch[(l * w + j) * s + m] | set;
                }
            }
        }
        gpu_vram_dirty_mark_row(static_cast<unsigned>(d));
    }
    std::free(scratch);
}

static void shadow_block(int x, int y, uint16_t value) {
    const int s = g_scale;
    // x, y are wrapped to VRAM, so the block never leaves the shadow.
    for (int i = 0; i < s; i++) {
        uint16_t* row = g_hr + (y * s + i) * g_hr_w + x * s;
        for (int j = 0; j < s; j++) row[j] = value;
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    if (!g_vram) return;
    x &= 1023;
    y &= 511;
    if (s_nworkers) vram_hazard(x, y, 1, 1);
    g_vram[y * kVramW + x] = value;
    gpu_vram_dirty_mark_row(static_cast<unsigned>(y));
    if (has_shadow()) {
        Cmd c = make_cmd(Op::FillShadow, draw_state());
        c.rect.x = x, c.rect.y = y, c.rect.w = 1, c.rect.h = 1, c.rect.colour = value;
        submit(c, shadow_target());
    }
}

uint16_t sw_vram_read(int x, int y) {
    if (!g_vram) return 0;
    return g_vram[(y & 511) * kVramW + (x & 1023)];
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!src || !g_vram || w <= 0 || h <= 0) return;
    // The shadow is written here from the transferred pixels: with the queue empty.
    if (has_shadow()) sw_finish();
    else if (s_nworkers) vram_hazard(x, y, w, h);
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, src, kVramW * kVramH * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (has_shadow()) {
            // Each VRAM row widened once into its first shadow row, then copied down.
            const int s = g_scale;
            for (int yy = 0; yy < kVramH; yy++) {
                uint16_t* first = g_hr + static_cast<size_t>(yy) * s * g_hr_w;
                const uint16_t* src = g_vram + yy * kVramW;
                for (int xx = 0; xx < kVramW; xx++)
                    for (int j = 0; j < s; j++) first[xx * s + j] = src[xx];
                for (int i = 1; i < s; i++) std::memcpy(first + static_cast<size_t>(i) * g_hr_w, first, g_hr_w * sizeof(uint16_t));
            }
        }
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    if (!has_shadow() && x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; i++)
            std::memcpy(g_vram + (y0 + i) * kVramW + x0, src + static_cast<size_t>(i) * w, w * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    for (int i = 0; i < h; i++) {
        int yy = (y + i) & 511;
        for (int j = 0; j < w; j++) {
            int xx = (x + j) & 1023;
            uint16_t p = src[static_cast<size_t>(i) * w + j];
            g_vram[yy * kVramW + xx] = p;
            if (has_shadow()) shadow_block(xx, yy, p);
        }
        gpu_vram_dirty_mark_row(static_cast<unsigned>(yy));
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!dst || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, g_vram, kVramW * kVramH * sizeof(uint16_t));
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    if (x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; i++)
            std::memcpy(dst + static_cast<size_t>(i) * w, g_vram + (y0 + i) * kVramW + x0, w * sizeof(uint16_t));
        return;
    }
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) dst[static_cast<size_t>(i) * w + j] = g_vram[((y + i) & 511) * kVramW + ((x + j) & 1023)];
}

void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       int rgb, int blend, int mode, int raw) {
    if (!has_wide()) return;
    g_mod_r = static_cast<uint8_t>((rgb & 0xFF) >> 3);
    g_mod_g = static_cast<uint8_t>((rgb >> 11) & 31);
    g_mod_b = static_cast<uint8_t>((rgb >> 19) & 31);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = blend != 0;
    g_semi_trans_mode = mode & 3;
    const int s = g_scale;
    RasterTarget t = wide_target();
    t.y1 = clamp_i32(static_cast<int64_t>(clip_top) * s);
    t.y2 = clamp_i32((static_cast<int64_t>(clip_top) + 240) * s - 1);
    t.x1 = 0;
    t.x2 = t.width - 1;
    Cmd c = make_cmd(Op::TexRect, draw_state());
    c.rect.u0 = u, c.rect.v0 = v;
    c.rect.clut_x = clut_x, c.rect.clut_y = clut_y, c.rect.texpage = texpage;
    submit_rect(c, t, wide_x(x), static_cast<int64_t>(y) * s, 16 * s, 16 * s);
}

// ---------------------------------------------------------------------------------------------
// State

void sw_renderer_init(uint16_t* vram) {
    sw_finish();
    g_vram = vram;
    g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
    g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
    g_mask_set_bit = 0, g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
}

static void release_wide_surfaces() {
    sw_finish();
    for (int i = 0; i < 4; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

void sw_renderer_set_scale(int s) {
    stop_workers();  // restarted on demand, as many as the new factor wants
    gpu_pages_free(g_hr, static_cast<size_t>(g_hr_w) * g_hr_h * sizeof(uint16_t));
    g_hr = nullptr;
    release_wide_surfaces();
    int requested = s;
    s = std::clamp(s, 1, 4);
    g_scale = s;
    g_hr_w = kVramW, g_hr_h = kVramH;
    if (requested > 1) {
        g_hr = static_cast<uint16_t*>(gpu_pages_alloc(static_cast<size_t>(kVramW) * s * kVramH * s * sizeof(uint16_t)));
        if (g_hr) {
            g_hr_w = kVramW * s;
            g_hr_h = kVramH * s;
        } else {
            g_scale = 1;
        }
    }
}

int sw_renderer_scale() { return g_scale; }
void sw_set_texture_filter(int on) { g_texture_filter = on ? 1 : 0; }
int sw_texture_filter() { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
    g_mask_set_bit = set_mask;
    g_mask_check_bit = check_mask;
}

void sw_set_texture_window(uint32_t word) {
    g_tw_mask_x = word & 31;
    g_tw_mask_y = (word >> 5) & 31;
    g_tw_off_x = (word >> 10) & 31;
    g_tw_off_y = (word >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = static_cast<uint8_t>(r >> 3);
    g_mod_g = static_cast<uint8_t>(g >> 3);
    g_mod_b = static_cast<uint8_t>(b >> 3);
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_precise_x16[0] = x0, g_precise_y16[0] = y0;
    g_precise_x16[1] = x1, g_precise_y16[1] = y1;
    g_precise_x16[2] = x2, g_precise_y16[2] = y2;
    g_precise_valid = valid != 0;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
    if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        g_perspective_valid = 1;
        g_perspective_triangles++;
    } else {
        g_perspective_valid = 0;
    }
}

int sw_perspective_triangle_count() { return g_perspective_triangles; }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

// ---------------------------------------------------------------------------------------------
// Display read-out and wide surfaces

static inline uint32_t to_argb(uint16_t p) {
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

#if defined(__SSE2__)
static inline __m128i argb4(__m128i p) {
    const __m128i m = _mm_set1_epi32(31);
    __m128i r = _mm_and_si128(p, m), g = _mm_and_si128(_mm_srli_epi32(p, 5), m),
            b = _mm_and_si128(_mm_srli_epi32(p, 10), m);
    r = _mm_or_si128(_mm_slli_epi32(r, 3), _mm_srli_epi32(r, 2));
    g = _mm_or_si128(_mm_slli_epi32(g, 3), _mm_srli_epi32(g, 2));
    b = _mm_or_si128(_mm_slli_epi32(b, 3), _mm_srli_epi32(b, 2));
    return _mm_or_si128(_mm_or_si128(_mm_set1_epi32(static_cast<int>(0xFF000000u)), _mm_slli_epi32(r, 16)),
                        _mm_or_si128(_mm_slli_epi32(g, 8), b));
}
#endif

static void argb_run(uint32_t* o, const uint16_t* src, int64_t n) {
    int64_t k = 0;
#if defined(KV_SW_SPANS_AVX2)
    if (sw_span::avx2_on()) k = sw_span::avx2_argb_run(o, src, n);
#endif
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), argb4(_mm_unpacklo_epi16(p, z)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k + 4), argb4(_mm_unpackhi_epi16(p, z)));
    }
#endif
    for (; k < n; k++) o[k] = to_argb(src[k]);
}

static inline uint32_t* out_row(uint32_t* dst, int pitch, int64_t r) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + r * pitch);
}

int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !dst || !g_vram) return 0;
    // Columns wrap at VRAM's right edge: convert contiguous runs.
    const int x0 = x & 1023;
    for (int r = 0; r < h; r++) {
        uint32_t* o = out_row(dst, pitch, r);
        const uint16_t* src = g_vram + ((y + r) & 511) * kVramW;
        int sx = x0;
        for (int k = 0; k < w;) {
            const int n = std::min(w - k, kVramW - sx);
            argb_run(o + k, src + sx, n);
            k += n;
            sx = 0;
        }
    }
    return w * h;
}

// Whether the output row read from source row sy is this thread's: a worker converts rows it drew
// (it may run ahead of the others), and with a share for the emulation thread (band_j < 0 there)
// each worker hands it one stripe in band_k + 1 of its own.
static inline bool own_readout_row(const RasterTarget& t, const ReadArgs& a, int64_t sy) {
    const int64_t q = sy >> kBandShift;
    const int k = std::max(t.band_k, 1);
    const bool to_main = a.main_share && (q / k) % (k + 1) == k;
    if (t.band_j < 0) return to_main;
    return !to_main && (k == 1 || q % k == t.band_j);
}

// Output rows 0..h-1 (this thread's) from shadow rows y + r and columns x onwards, wrapping.
static void readout_rows(const RasterTarget& t, const ReadArgs& a) {
    for (int64_t r = 0; r < a.h; r++) {
        const int64_t sy = ((a.y + r) % t.height + t.height) % t.height;
        if (!own_readout_row(t, a, sy)) continue;
        uint32_t* o = out_row(a.out, a.pitch, r);
        const uint16_t* src = t.pixels + sy * t.width;
        // Columns wrap at most at whole-row boundaries: convert contiguous runs.
        int64_t sx = a.x;
        for (int64_t k = 0; k < a.w;) {
            const int64_t n = std::min<int64_t>(a.w - k, t.width - sx);
            argb_run(o + k, src + sx, n);
            k += n;
            sx = 0;
        }
    }
}

// Output rows 0..h-1 (this thread's) from whole surface rows y + r, held within the surface.
static void wide_readout_rows(const RasterTarget& t, const ReadArgs& a) {
    for (int64_t r = 0; r < a.h; r++) {
        const int64_t sr = std::clamp<int64_t>(a.y + r, 0, t.height - 1);
        if (!own_readout_row(t, a, sr)) continue;
        argb_run(out_row(a.out, a.pitch, r), t.pixels + sr * t.width, t.width);
    }
}

// A read-out queued behind the drawing, so the workers convert rows as soon as they hold them;
// when queued, the emulation thread takes a share of the rows itself once the drawing is done.
static void run_readout(Cmd& c, const RasterTarget& t) {
    c.ro.main_share = s_nworkers > 0 && !s_inline_left;  // then submit queues it
    submit(c, t);
    if (c.ro.main_share) {
        wait_done(s_next - 1);
        RasterTarget mine = t;
        mine.band_k = s_nworkers, mine.band_j = -1;
        run_cmd(c, mine);
    }
    sw_finish();
}

int sw_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (!has_shadow()) return sw_render_display(dst, pitch, x, y, w, h);
    const int s = g_scale;
    int64_t W = static_cast<int64_t>(w) * s, H = static_cast<int64_t>(h) * s;
    if (W <= 0 || H <= 0 || !dst) {
        sw_finish();
        return 0;
    }
    Cmd c = make_cmd(Op::ReadOut, draw_state());
    c.ro.out = dst, c.ro.pitch = pitch;
    c.ro.x = (static_cast<int64_t>(x) * s % g_hr_w + g_hr_w) % g_hr_w;
    c.ro.y = static_cast<int64_t>(y) * s;
    c.ro.w = W, c.ro.h = H;
    run_readout(c, shadow_target());
    return static_cast<int>(W * H);
}

void sw_wide_configure(int wide_w, int wide_off) {
    if (wide_w <= 0) {
        release_wide_surfaces();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    if (wide_w != g_wide_w) release_wide_surfaces();
    g_wide_w = wide_w;
    g_wide_off = wide_off;
}

static uint16_t* wide_find(int fb_x) {
    for (int i = 0; i < 4; i++)
        if (g_wide_surf[i] && g_wide_base[i] == fb_x) return g_wide_surf[i];
    return nullptr;
}

static uint16_t* wide_surf_for(int fb_x) {
    if (g_wide_w <= 0) return nullptr;
    if (uint16_t* s = wide_find(fb_x)) return s;
    for (int i = 0; i < 4; i++) {
        if (g_wide_surf[i]) continue;
        size_t n = static_cast<size_t>(g_wide_w) * g_scale * kVramH * g_scale;
        g_wide_surf[i] = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!g_wide_surf[i]) return nullptr;
        g_wide_base[i] = fb_x;
        return g_wide_surf[i];
    }
    return nullptr;
}

void sw_wide_set_target(uint32_t fb_x) {
    g_wide_cur = wide_surf_for(static_cast<int>(fb_x));
    g_wide_cur_base = static_cast<int>(fb_x);
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

static void wide_fill_rows(uint16_t* surf, int y, int h, int c0, int c1, uint16_t colour) {
    const int s = g_scale;
    const RasterTarget t{surf, g_wide_w * s, kVramH * s, s, 0, 0, g_wide_w * s - 1, kVramH * s - 1};
    Cmd c = make_cmd(Op::FillRows, draw_state());
    RectArgs& r = c.rect;
    r.y = std::max<int64_t>(static_cast<int64_t>(y) * s, 0);
    r.h = std::min<int64_t>((static_cast<int64_t>(y) + h) * s, static_cast<int64_t>(kVramH) * s) - 1;
    r.x = c0, r.w = c1, r.colour = colour;
    if (r.y <= r.h) submit(c, t);
}

void sw_wide_clear(int fb_x, int y, int h, uint16_t colour) {
    uint16_t* surf = wide_surf_for(fb_x);
    if (!surf) return;
    wide_fill_rows(surf, y, h, 0, g_wide_w * g_scale - 1, colour);
}

void sw_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    uint16_t* surf = wide_surf_for(fb_x);
    if (!surf) return;
    const int m = g_wide_off * g_scale, W = g_wide_w * g_scale;
    if (m <= 0 || 2 * m >= W) return;
    if (sides & 1) wide_fill_rows(surf, y, h, 0, m - 1, colour);
    if (sides & 2) wide_fill_rows(surf, y, h, W - m, W - 1, colour);
}

int sw_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    uint16_t* surf = wide_find(fb_x);
    const int s = g_scale;
    if (!surf || g_wide_w <= 0 || static_cast<int64_t>(h) * s <= 0 || !dst) {
        sw_finish();
        return 0;
    }
    const int W = g_wide_w * s, H = kVramH * s;
    Cmd c = make_cmd(Op::WideReadOut, draw_state());
    c.ro.out = dst, c.ro.pitch = pitch;
    c.ro.x = 0, c.ro.y = static_cast<int64_t>(y) * s;
    c.ro.w = W, c.ro.h = static_cast<int64_t>(h) * s;
    run_readout(c, RasterTarget{surf, W, H, s, 0, 0, W - 1, H - 1});
    return h * s * W;
}

int sw_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int fb_x) {
    sw_finish();
    uint16_t* surf = wide_find(fb_x);
    if (!surf || g_wide_w <= 0 || !dst) return 0;
    const int W = g_wide_w * g_scale, H = kVramH * g_scale;
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(W) * H) return 0;
    argb_run(dst, surf, static_cast<int64_t>(W) * H);
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return W * H;
}

int sw_wide_width() { return g_wide_w; }

const uint16_t* sw_shadow_pixels() {
    sw_finish();
    return g_hr;
}
int sw_shadow_width() { return g_hr_w; }
int sw_shadow_height() { return g_hr_h; }
const uint16_t* sw_wide_surface(int fb_x) {
    sw_finish();
    return wide_find(fb_x);
}
void sw_get_uv_limits(int out[4]) {
    for (int i = 0; i < 4; i++) out[i] = g_uv_lim[i];
}

// ---------------------------------------------------------------------------------------------

const GpuRenderBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
