// The rasteriser's row kernels on AVX2, sixteen pixels at a time: row positions, texture
// coordinates and colours computed with the same single-precision operations as the baseline
// kernels (no fused multiply-add, so every rounding is the same), texels gathered, then the pixel
// rules on sixteen 16-bit lanes. Compiled for AVX2 function by function; run only when the
// processor has it.
#include "gpu/gpu_sw_spans.h"

#if defined(KV_SW_SPANS_AVX2)
#include <immintrin.h>

#include <cstring>

namespace sw_span {

namespace {
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
bool s_avx2 = cpu_has_avx2();
}  // namespace

bool avx2_on() { return s_avx2; }
void avx2_set(bool on) { s_avx2 = on && cpu_has_avx2(); }

}  // namespace sw_span

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace sw_span {
namespace {

// The kernels' helpers go inline into each kernel's loop: called, every vector they share would
// go through memory on each call.
#define KV_INLINE inline __attribute__((always_inline))

KV_INLINE __m256i set16(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
KV_INLINE __m256i set32(int v) { return _mm256_set1_epi32(v); }

// Lanes a (8) then b (8), each 0..65535, as sixteen 16-bit lanes in order.
KV_INLINE __m256i pack_u16(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
// The same with signed saturation (colour channels before their clamp).
KV_INLINE __m256i pack_s16(__m256i a, __m256i b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
// Il: a holds pixels 0-3 and 8-11, b 4-7 and 12-15 (see positions_il); the pack within 128-bit
// lanes puts them in order without the cross-lane permute.
template <bool Il>
KV_INLINE __m256i pack_u16(__m256i a, __m256i b) { return Il ? _mm256_packus_epi32(a, b) : pack_u16(a, b); }
template <bool Il>
KV_INLINE __m256i pack_s16(__m256i a, __m256i b) { return Il ? _mm256_packs_epi32(a, b) : pack_s16(a, b); }

KV_INLINE __m256i sel(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }

// Row positions (n0 + i) / span of sixteen pixels, in two halves.
struct Pos {
    __m256 a, b;
};
// The halves interleaved: a holds pixels 0-3 and 8-11, b 4-7 and 12-15, for the packs of
// pack_u16<true> and pack_s16<true>.
KV_INLINE Pos positions_il(int n0, __m256 span) {
    const __m256i i0 = _mm256_add_epi32(set32(n0), _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11));
    const __m256i i1 = _mm256_add_epi32(i0, set32(4));
    return Pos{_mm256_div_ps(_mm256_cvtepi32_ps(i0), span), _mm256_div_ps(_mm256_cvtepi32_ps(i1), span)};
}
// The first eight alone, for a group of at most eight pixels: lanes 8-15 are past the span and
// keep the target, so they repeat lanes 0-7 instead of costing a divide.
KV_INLINE Pos positions8(int n0, __m256 span) {
    const __m256i i0 = _mm256_add_epi32(set32(n0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 a = _mm256_div_ps(_mm256_cvtepi32_ps(i0), span);
    return Pos{a, a};
}

// trunc(a + d * p); with Wrap, taken within the page (& 255) and 0 outside +-2e9, unless the row
// is known to stay in 0..255.
template <bool Wrap>
KV_INLINE __m256i trunc_at(__m256 a, __m256 d, __m256 p, bool in_range) {
    const __m256 f = _mm256_add_ps(a, _mm256_mul_ps(d, p));
    __m256i q = _mm256_cvttps_epi32(f);
    if (Wrap && !in_range) {
        const __m256 in = _mm256_and_ps(_mm256_cmp_ps(f, _mm256_set1_ps(-2.0e9f), _CMP_GT_OQ),
                                        _mm256_cmp_ps(f, _mm256_set1_ps(2.0e9f), _CMP_LT_OQ));
        q = _mm256_and_si256(_mm256_and_si256(q, set32(255)), _mm256_castps_si256(in));
    }
    return q;
}

// The 16-bit cells at VRAM-relative indices idx (each below 1024 x 512), each read as the 32 bits
// from its own address (the last cell's read takes two bytes of the slack VRAM carries past its
// end), then shifted down by `extra` more bits: above the cell's bits lies its right neighbour.
KV_INLINE __m256i gather_cells(const uint16_t* base, __m256i idx, __m256i extra) {
    return _mm256_srlv_epi32(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), idx, 2), extra);
}
// The same without a shift (the caller keeps the low 16 bits).
KV_INLINE __m256i gather_cells(const uint16_t* base, __m256i idx) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), idx, 2);
}

// Per-primitive texture constants as vectors.
struct Tex {
    const uint16_t* vram;
    const uint16_t* clut;
    __m256i and_u, or_u, and_v, or_v, vbase, xbase, clut_x;
    __m256i lo4, hi4;  // the 4-bit colour table's byte planes, in both halves
};

KV_INLINE Tex tex_of(const TexSrc& s) {
    Tex t;
    t.vram = s.vram;
    t.clut = s.clut;
    t.and_u = set32(s.and_u), t.or_u = set32(s.or_u), t.and_v = set32(s.and_v), t.or_v = set32(s.or_v);
    t.vbase = set32(s.vbase), t.xbase = set32(s.xbase), t.clut_x = set32(s.clut_x);
    t.lo4 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.clut4_lo)));
    t.hi4 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.clut4_hi)));
    return t;
}

// Texture columns: u windowed, then the VRAM column of its cell and the shift of the texel's bits
// within the cell (4- and 8-bit pages hold 4 and 2 texels a cell).
template <int D>
struct Cols {
    __m256i col, sub;
};

// Win: a texture window may be on (without one, the window's and/or are identities).
template <int D, bool Win = true>
KV_INLINE Cols<D> columns(const Tex& t, __m256i u) {
    if constexpr (Win) u = _mm256_or_si256(_mm256_and_si256(u, t.and_u), t.or_u);
    constexpr int kLog = D == 0 ? 2 : (D == 1 ? 1 : 0);  // texels per VRAM cell: 1 << kLog
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(t.xbase, _mm256_srli_epi32(u, kLog)), set32(1023));
    __m256i sub = _mm256_setzero_si256();
    if constexpr (D == 0) sub = _mm256_slli_epi32(_mm256_and_si256(u, set32(3)), 2);
    if constexpr (D == 1) sub = _mm256_slli_epi32(_mm256_and_si256(u, set32(1)), 3);
    return Cols<D>{col, sub};
}

// The VRAM row of texture rows v (windowed), times 1024.
template <bool Win = true>
KV_INLINE __m256i row_base(const Tex& t, __m256i v) {
    if constexpr (Win) v = _mm256_or_si256(_mm256_and_si256(v, t.and_v), t.or_v);
    return _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(v, t.vbase), set32(511)), 10);
}

// The texel from its cell's bits shifted down: 15-bit pages as they are, 8-bit ones through the
// colour table; a 4-bit page gives the table index (looked up in texels16).
template <int D>
KV_INLINE __m256i texel_of(const Tex& t, __m256i bits) {
    if constexpr (D == 0) {
        return _mm256_and_si256(bits, set32(0xF));
    } else if constexpr (D == 1) {
        const __m256i c = _mm256_and_si256(_mm256_add_epi32(t.clut_x, _mm256_and_si256(bits, set32(0xFF))), set32(1023));
        return _mm256_and_si256(gather_cells(t.clut, c), set32(0xFFFF));
    } else {
        return _mm256_and_si256(bits, set32(0xFFFF));
    }
}

// Eight texels at u, v (0..255 within the page, or anything for lanes past the span: every index
// is kept inside VRAM).
// The cells of a texture's columns c in the VRAM rows `row` (times 1024), shifted to their texels.
template <int D>
KV_INLINE __m256i page_cells(const Tex& t, __m256i row, const Cols<D>& c) {
    const __m256i idx = _mm256_or_si256(row, c.col);
    if constexpr (D == 2) return gather_cells(t.vram, idx);  // one texel a cell: no shift
    else return gather_cells(t.vram, idx, c.sub);
}

template <int D, bool Win>
KV_INLINE __m256i texels8(const Tex& t, __m256i u, __m256i v) {
    return texel_of<D>(t, page_cells<D>(t, row_base<Win>(t, v), columns<D, Win>(t, u)));
}

// Sixteen texels from two groups of eight; for a 4-bit page the colour table looked up by byte
// shuffles (low byte from one plane, high byte from the other).
template <int D, bool Il = false>
KV_INLINE __m256i texels16_of(const Tex& t, __m256i a, __m256i b) {
    const __m256i x = pack_u16<Il>(a, b);
    if constexpr (D != 0) return x;
    const __m256i lo = _mm256_shuffle_epi8(t.lo4, _mm256_or_si256(x, set16(0x8000)));
    const __m256i hi = _mm256_shuffle_epi8(t.hi4, _mm256_or_si256(_mm256_slli_epi16(x, 8), set16(0x0080)));
    return _mm256_or_si256(lo, hi);
}

// Sixteen texels at positions_il's interleaved halves, in pixel order.
template <int D, bool Win>
KV_INLINE __m256i texels16(const Tex& t, __m256i u0, __m256i v0, __m256i u1, __m256i v1) {
    return texels16_of<D, true>(t, texels8<D, Win>(t, u0, v0), texels8<D, Win>(t, u1, v1));
}
// A group of at most eight pixels: lanes 8-15, past the span, are not fetched.
template <int D, bool Win>
KV_INLINE __m256i texels16_first8(const Tex& t, __m256i u0, __m256i v0) {
    return texels16_of<D>(t, texels8<D, Win>(t, u0, v0), _mm256_setzero_si256());
}

// Sixteen destination pixels blended with 5-bit source channels; 15-bit results.
template <int Mode>
KV_INLINE __m256i blend16(__m256i d, __m256i fr, __m256i fg, __m256i fb) {
    const __m256i m31 = set16(31);
    const __m256i br = _mm256_and_si256(d, m31), bg = _mm256_and_si256(_mm256_srli_epi16(d, 5), m31),
                  bb = _mm256_and_si256(_mm256_srli_epi16(d, 10), m31);
    __m256i r, g, b;
    if constexpr (Mode == 0) {
        r = _mm256_srli_epi16(_mm256_add_epi16(br, fr), 1), g = _mm256_srli_epi16(_mm256_add_epi16(bg, fg), 1),
        b = _mm256_srli_epi16(_mm256_add_epi16(bb, fb), 1);
    } else if constexpr (Mode == 1) {
        r = _mm256_min_epi16(_mm256_add_epi16(br, fr), m31), g = _mm256_min_epi16(_mm256_add_epi16(bg, fg), m31),
        b = _mm256_min_epi16(_mm256_add_epi16(bb, fb), m31);
    } else if constexpr (Mode == 2) {
        r = _mm256_subs_epu16(br, fr), g = _mm256_subs_epu16(bg, fg), b = _mm256_subs_epu16(bb, fb);
    } else {
        r = _mm256_min_epi16(_mm256_add_epi16(br, _mm256_srli_epi16(fr, 2)), m31);
        g = _mm256_min_epi16(_mm256_add_epi16(bg, _mm256_srli_epi16(fg, 2)), m31);
        b = _mm256_min_epi16(_mm256_add_epi16(bb, _mm256_srli_epi16(fb, 2)), m31);
    }
    return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(g, 5)), _mm256_slli_epi16(b, 10));
}

KV_INLINE __m256i join(__m256i r, __m256i g, __m256i b) {
    return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi16(g, 5)), _mm256_slli_epi16(b, 10));
}

// Sixteen pixels of a row at p, `left` of them the span's; past them, within `room`, the row is
// read and written back unchanged; near the row's end the span's pixels alone go through a copy.
struct Dst {
    uint16_t* p;
    int left, room;
    alignas(32) uint16_t tmp[16];  // written only near the row's end

    KV_INLINE Dst(uint16_t* p_, int left_, int room_) : p(p_), left(left_), room(room_) {}

    KV_INLINE __m256i load() {
        if (room >= 16) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), _mm256_setzero_si256());
        std::memcpy(tmp, p, sizeof(uint16_t) * static_cast<size_t>(left < 16 ? left : 16));
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(tmp));
    }
    KV_INLINE void store(__m256i v) {
        if (room >= 16) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
            return;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), v);
        std::memcpy(p, tmp, sizeof(uint16_t) * static_cast<size_t>(left < 16 ? left : 16));
    }
    // Lanes past the span's end.
    KV_INLINE __m256i past() const {
        return _mm256_cmpgt_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), set16(left - 1));
    }
};

// Lanes whose destination carries the mask bit when the mask test is on.
KV_INLINE __m256i masked(__m256i d, __m256i chk) { return _mm256_srai_epi16(_mm256_and_si256(d, chk), 15); }

// ---- Gouraud ----
// c + trunc(d * position), clamped to 0..31 (d * position + 0, as the baseline computes it,
// truncates to the same integer).
template <bool Il>
KV_INLINE __m256i gouraud_channel(__m256i c, __m256 d, const Pos& p) {
    const __m256i a = _mm256_add_epi32(c, _mm256_cvttps_epi32(_mm256_mul_ps(d, p.a)));
    const __m256i b = _mm256_add_epi32(c, _mm256_cvttps_epi32(_mm256_mul_ps(d, p.b)));
    return _mm256_min_epi16(_mm256_max_epi16(pack_s16<Il>(a, b), _mm256_setzero_si256()), set16(31));
}

// Sixteen pixels of a Gouraud row from i; Il: the positions are positions_il's.
template <int Blend, bool Il>
KV_INLINE void gouraud_group(const GouraudRow* row, int i, const Pos& p, __m256 dr, __m256 dg, __m256 db, __m256i cr,
                             __m256i cg, __m256i cb, __m256i set, __m256i chk) {
    const __m256i r = gouraud_channel<Il>(cr, dr, p), g = gouraud_channel<Il>(cg, dg, p),
                  b = gouraud_channel<Il>(cb, db, p);
    Dst dst(row->o + i, row->n - i, row->room - i);
    const __m256i d = dst.load();
    __m256i out;
    if constexpr (Blend >= 0) out = blend16<Blend>(d, r, g, b);
    else out = join(r, g, b);
    out = _mm256_or_si256(out, set);
    dst.store(sel(_mm256_or_si256(masked(d, chk), dst.past()), d, out));
}

template <int Blend>
void gouraud(const GouraudRow* rows, int count, const PixCtx& k) {
    const __m256i set = set16(k.set), chk = set16(k.check ? 0x8000 : 0);
    for (const GouraudRow* row = rows; row < rows + count; row++) {
        const __m256 vs = _mm256_set1_ps(row->span);
        const __m256 dr = _mm256_set1_ps(row->dc[0]), dg = _mm256_set1_ps(row->dc[1]), db = _mm256_set1_ps(row->dc[2]);
        const __m256i cr = set32(row->cl[0]), cg = set32(row->cl[1]), cb = set32(row->cl[2]);
        for (int i = 0; i < row->n; i += 16) {
            if (row->n - i > 8)
                gouraud_group<Blend, true>(row, i, positions_il(row->n0 + i, vs), dr, dg, db, cr, cg, cb, set, chk);
            else
                gouraud_group<Blend, false>(row, i, positions8(row->n0 + i, vs), dr, dg, db, cr, cg, cb, set, chk);
        }
    }
}

// ---- Flat ----
template <int Blend>
void flat(uint16_t* o, int n, uint16_t colour, const PixCtx& k, int room) {
    const __m256i c = set16(colour), set = set16(k.set), chk = set16(k.check ? 0x8000 : 0);
    const __m256i fr = set16(colour & 31), fg = set16((colour >> 5) & 31), fb = set16((colour >> 10) & 31);
    for (int i = 0; i < n; i += 16) {
        Dst dst(o + i, n - i, room - i);
        const __m256i d = dst.load();
        __m256i out;
        if constexpr (Blend >= 0) out = blend16<Blend>(d, fr, fg, fb);
        else out = c;
        out = _mm256_or_si256(out, set);
        dst.store(sel(_mm256_or_si256(masked(d, chk), dst.past()), d, out));
    }
}

// ---- Textured ----
// The pixel rules for sixteen texels t: modulation (mr, mg, mb 5-bit per lane), blending of the
// texels with bit 15, the mask test and set; texels 0 and lanes past the span keep the target.
template <Mod M, int Blend>
KV_INLINE void tex_pixels(Dst& dst, __m256i t, __m256i mr, __m256i mg, __m256i mb, __m256i set, __m256i chk) {
    const __m256i m31 = set16(31);
    const __m256i d = dst.load();
    __m256i fr = _mm256_and_si256(t, m31), fg = _mm256_and_si256(_mm256_srli_epi16(t, 5), m31),
            fb = _mm256_and_si256(_mm256_srli_epi16(t, 10), m31);
    if constexpr (M != Mod::Raw) {
        fr = _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(fr, mr), 4), m31);
        fg = _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(fg, mg), 4), m31);
        fb = _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(fb, mb), 4), m31);
    }
    __m256i out = join(fr, fg, fb);
    if constexpr (Blend >= 0) out = sel(_mm256_srai_epi16(t, 15), blend16<Blend>(d, fr, fg, fb), out);
    out = _mm256_or_si256(out, set);
    const __m256i keep =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi16(t, _mm256_setzero_si256()), masked(d, chk)), dst.past());
    dst.store(sel(keep, d, out));
}

// A shading channel of the Gouraud-modulated texture: trunc(a + d * position), clamped to 0..31.
template <bool Il>
KV_INLINE __m256i shade_channel(float a, float d, const Pos& p) {
    const __m256 va = _mm256_set1_ps(a), vd = _mm256_set1_ps(d);
    const __m256i x = pack_s16<Il>(trunc_at<false>(va, vd, p.a, true), trunc_at<false>(va, vd, p.b, true));
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), set16(31));
}

template <int D, Mod M, int Blend, bool Win>
KV_INLINE void tex_tri_rows(const TexTriRow* rows, int count, bool uv_bytes, const TexSrc& s, const PixCtx& k, ModRgb m) {
    const Tex t = tex_of(s);
    const __m256i set = set16(k.set), chk = set16(k.check ? 0x8000 : 0);
    __m256i mr = set16(m.r), mg = set16(m.g), mb = set16(m.b);
    for (const TexTriRow* row = rows; row < rows + count; row++) {
        const __m256 vs = _mm256_set1_ps(row->span);
        const __m256 au = _mm256_set1_ps(row->a[0]), du = _mm256_set1_ps(row->d[0]), av = _mm256_set1_ps(row->a[1]),
                     dv = _mm256_set1_ps(row->d[1]);
        for (int i = 0; i < row->n; i += 16) {
            // Short rows and row ends of at most eight pixels take half the divides and fetches.
            if (row->n - i > 8) {
                const Pos p = positions_il(row->n0 + i, vs);
                const __m256i u0 = trunc_at<true>(au, du, p.a, uv_bytes), v0 = trunc_at<true>(av, dv, p.a, uv_bytes);
                const __m256i u1 = trunc_at<true>(au, du, p.b, uv_bytes), v1 = trunc_at<true>(av, dv, p.b, uv_bytes);
                if constexpr (M == Mod::Shaded) {
                    mr = shade_channel<true>(row->a[5], row->d[5], p), mg = shade_channel<true>(row->a[6], row->d[6], p),
                    mb = shade_channel<true>(row->a[7], row->d[7], p);
                }
                Dst dst(row->o + i, row->n - i, row->room - i);
                tex_pixels<M, Blend>(dst, texels16<D, Win>(t, u0, v0, u1, v1), mr, mg, mb, set, chk);
            } else {
                const Pos p = positions8(row->n0 + i, vs);
                const __m256i u0 = trunc_at<true>(au, du, p.a, uv_bytes), v0 = trunc_at<true>(av, dv, p.a, uv_bytes);
                if constexpr (M == Mod::Shaded) {
                    mr = shade_channel<false>(row->a[5], row->d[5], p), mg = shade_channel<false>(row->a[6], row->d[6], p),
                    mb = shade_channel<false>(row->a[7], row->d[7], p);
                }
                Dst dst(row->o + i, row->n - i, row->room - i);
                tex_pixels<M, Blend>(dst, texels16_first8<D, Win>(t, u0, v0), mr, mg, mb, set, chk);
            }
        }
    }
}

// Most primitives have no texture window: their rows skip its four operations per eight texels.
template <int D, Mod M, int Blend>
void tex_tri(const TexTriRow* rows, int count, bool uv_bytes, const TexSrc& s, const PixCtx& k, ModRgb m) {
    if (s.and_u == -1 && s.or_u == 0 && s.and_v == -1 && s.or_v == 0)
        tex_tri_rows<D, M, Blend, false>(rows, count, uv_bytes, s, k, m);
    else
        tex_tri_rows<D, M, Blend, true>(rows, count, uv_bytes, s, k, m);
}

// Horizontal minimum and maximum of eight lanes.
KV_INLINE int hmin(__m256i v) {
    __m128i x = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return _mm_cvtsi128_si32(_mm_min_epi32(x, _mm_shuffle_epi32(x, 0xB1)));
}
KV_INLINE int hmax(__m256i v) {
    __m128i x = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    return _mm_cvtsi128_si32(_mm_max_epi32(x, _mm_shuffle_epi32(x, 0xB1)));
}

// Sixteen columns of a rectangle, the same on every row. When their cells lie within sixteen
// cells of a row (a sprite's texels mostly do), each row reads those cells as one vector and
// picks the lanes' cells from it; otherwise the cells are gathered.
template <int D>
struct RectCols {
    Cols<D> a, b;
    int first;             // the first of the sixteen cells; -1: gathered
    __m256i pick[2], shift[2];  // per lane: the 32-bit pair holding its cell, and the bits to drop
};

template <int D>
KV_INLINE void rect_cols(RectCols<D>& rc, const Tex& t, const int* U, int left) {
    rc.a = columns<D>(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U)));
    rc.b = columns<D>(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U + 8)));
    // Lanes past the rectangle's width take the first lane's cell: they must not widen the range.
    const __m256i first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(rc.a.col));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ca = _mm256_blendv_epi8(rc.a.col, first, _mm256_cmpgt_epi32(lane, set32(left - 1)));
    const __m256i cb = _mm256_blendv_epi8(rc.b.col, first, _mm256_cmpgt_epi32(_mm256_add_epi32(lane, set32(8)), set32(left - 1)));
    const int lo = hmin(_mm256_min_epi32(ca, cb)), hi = hmax(_mm256_max_epi32(ca, cb));
    rc.first = hi - lo < 16 && lo <= kVramW - 16 ? lo : -1;
    if (rc.first < 0) return;
    const Cols<D>* halves[2] = {&rc.a, &rc.b};
    for (int h = 0; h < 2; h++) {
        const __m256i k = _mm256_sub_epi32(halves[h]->col, set32(lo));
        rc.pick[h] = _mm256_srli_epi32(k, 1);
        rc.shift[h] = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(k, set32(1)), 4), halves[h]->sub);
    }
}

template <int D>
KV_INLINE __m256i rect_texels16(const RectCols<D>& rc, const Tex& t, int vrow) {
    if (rc.first < 0) {
        const __m256i row = set32(vrow << 10);
        return texels16_of<D>(t, texel_of<D>(t, page_cells<D>(t, row, rc.a)), texel_of<D>(t, page_cells<D>(t, row, rc.b)));
    }
    const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.vram + vrow * kVramW + rc.first));
    return texels16_of<D>(t, texel_of<D>(t, _mm256_srlv_epi32(_mm256_permutevar8x32_epi32(cells, rc.pick[0]), rc.shift[0])),
                          texel_of<D>(t, _mm256_srlv_epi32(_mm256_permutevar8x32_epi32(cells, rc.pick[1]), rc.shift[1])));
}

template <int D, Mod M, int Blend>
void tex_rect(const TexRectRow* rows, int count, int n, const int* U, int room, const TexSrc& s, const PixCtx& k,
              ModRgb m) {
    const Tex t = tex_of(s);
    const __m256i set = set16(k.set), chk = set16(k.check ? 0x8000 : 0);
    const __m256i mr = set16(m.r), mg = set16(m.g), mb = set16(m.b);
    RectCols<D> cols[kRectCols / 16];
    for (int i = 0; i < n; i += 16) rect_cols<D>(cols[i / 16], t, U + i, n - i);
    for (const TexRectRow* row = rows; row < rows + count; row++) {
        const int vrow = (((row->v & s.and_v) | s.or_v) + s.vbase) & 511;
        for (int i = 0; i < n; i += 16) {
            Dst dst(row->o + i, n - i, room - i);
            tex_pixels<M, Blend>(dst, rect_texels16<D>(cols[i / 16], t, vrow), mr, mg, mb, set, chk);
        }
    }
}

// ---- Picking per primitive ----
template <template <int> class F>
auto pick_blend(const PixCtx& k) {
    if (!k.semi) return F<-1>::fn;
    switch (k.mode & 3) {
    case 0: return F<0>::fn;
    case 1: return F<1>::fn;
    case 2: return F<2>::fn;
    default: return F<3>::fn;
    }
}

template <int B>
struct GouraudOf {
    static constexpr GouraudFn fn = gouraud<B>;
};
template <int B>
struct FlatOf {
    static constexpr FlatFn fn = flat<B>;
};
template <int D, Mod M>
struct TexTriOf {
    template <int B>
    struct At {
        static constexpr TexTriFn fn = tex_tri<D, M, B>;
    };
};
template <int D, Mod M>
struct TexRectOf {
    template <int B>
    struct At {
        static constexpr TexRectFn fn = tex_rect<D, M, B>;
    };
};

template <template <int, Mod> class Of, int D>
auto pick_mod(Mod mod, const PixCtx& k) {
    switch (mod) {
    case Mod::Raw: return pick_blend<Of<D, Mod::Raw>::template At>(k);
    case Mod::Flat: return pick_blend<Of<D, Mod::Flat>::template At>(k);
    default: return pick_blend<Of<D, Mod::Shaded>::template At>(k);
    }
}

template <template <int, Mod> class Of>
auto pick_tex(int depth, Mod mod, const PixCtx& k) {
    switch (depth) {
    case 0: return pick_mod<Of, 0>(mod, k);
    case 1: return pick_mod<Of, 1>(mod, k);
    default: return pick_mod<Of, 2>(mod, k);
    }
}

// ---- Read-out ----
// Sixteen pixels to 0xAARRGGBB, worked in 16-bit lanes: each 5-bit channel c becomes (c << 3) | (c >> 2);
// blue | green << 8 and red | 0xFF00 are then interleaved into the 32-bit pixels.
KV_INLINE __m256i widen5(__m256i c) { return _mm256_or_si256(_mm256_slli_epi16(c, 3), _mm256_srli_epi16(c, 2)); }

KV_INLINE void argb16(uint32_t* o, __m256i p) {
    const __m256i m31 = set16(31);
    const __m256i r = _mm256_and_si256(p, m31), g = _mm256_and_si256(_mm256_srli_epi16(p, 5), m31),
                  b = _mm256_and_si256(_mm256_srli_epi16(p, 10), m31);
    const __m256i lo = _mm256_or_si256(widen5(b), _mm256_slli_epi16(widen5(g), 8));
    const __m256i hi = _mm256_or_si256(widen5(r), set16(0xFF00));
    const __m256i a = _mm256_unpacklo_epi16(lo, hi), c = _mm256_unpackhi_epi16(lo, hi);  // pixels 0-3, 8-11 / 4-7, 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(a, c, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 8), _mm256_permute2x128_si256(a, c, 0x31));
}

}  // namespace

GouraudFn avx2_gouraud(const PixCtx& k) { return pick_blend<GouraudOf>(k); }
FlatFn avx2_flat(const PixCtx& k) { return pick_blend<FlatOf>(k); }
TexTriFn avx2_tex_tri(int depth, Mod mod, const PixCtx& k) { return pick_tex<TexTriOf>(depth, mod, k); }
TexRectFn avx2_tex_rect(int depth, Mod mod, const PixCtx& k) { return pick_tex<TexRectOf>(depth, mod, k); }

int64_t avx2_argb_run(uint32_t* o, const uint16_t* src, int64_t n) {
    int64_t k = 0;
    for (; k + 16 <= n; k += 16) argb16(o + k, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
    return k;
}

}  // namespace sw_span

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // KV_SW_SPANS_AVX2
