// Native-wide render targets, the widened draw-area bounds and backdrops.
#include <algorithm>
#include <cstdio>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_state.h"

// Decides how far native-wide drawing reaches past the 4:3 picture and which primitives count as
// backdrop. The draw-area part of the shared geometry is filled in first, and target selection,
// host clip bounds and triangle rejection then read it, asking the present gate at each use
// because the cached geometry leaves it out. The backdrop half scales X positions about the
// viewport centre, moves bounds by a margin and classifies the executing GP0 command. Debug
// counters run in file-local variables and reach the global ones through a per-frame snapshot,
// while recent backdrop values go to a ring that can be dumped as JSON.
int g_ws_tex_edge_pct;
int g_ws_bd_margin;
int g_ws_bd_from_interp;
int g_dbg_mode;
uint32_t g_dbg_lo, g_dbg_hi;
uint16_t g_dbg_clut;
uint32_t g_dbg_match_n, g_dbg_match_tagged;
uint32_t g_bdg_src_lo, g_bdg_src_hi;
int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
static int s_bdg_applied, s_bdg_prims;

namespace {

constexpr uint32_t kSourceUnknown = 0xFFFFFFFFu;

uint32_t s_dbg_match_n, s_dbg_match_tagged;
// Frame that g_bdg_src_lo and g_bdg_src_hi belong to; a different frame number restarts that
// range.
uint32_t bdg_src_frame = 0xFFFFFFFFu;

struct BackdropRecord {
    uint32_t frame, pc;
    int32_t in, out;
    uint32_t base, dl;
    int32_t kind, wc, ext, cam, cnt;
};
BackdropRecord s_bd_ring[512];
// Counts every record written rather than the slots in use; the low nine bits pick the slot, so
// the newest 512 records survive.
uint32_t s_bd_ring_seq;

bool draw_area_is_fb(int left) {
    uint32_t fb[4];
    const int n = gpu_ws_fb_bases(fb);
    for (int i = 0; i < n; i++)
        if (fb[i] == static_cast<uint32_t>(left)) return true;
    return false;
}

// c + (v - c) * num / den, rounded half away from zero.
int scale_about(int v, int c, int num, int den) {
    // The product is taken in 64 bits, and half of den is added away from zero because C++
    // division truncates. With v 0, c 160 and 426/320, p is -68160, the quotient is -213 and the
    // result is -53.
    const int64_t p = static_cast<int64_t>(v - c) * num;
    return c + static_cast<int>(p >= 0 ? (p + den / 2) / den : (p - den / 2) / den);
}

}  // namespace

void ws_geom_targets(WsGeom& g) {
    int a[6];
    gpu_get_draw_area(a);
    std::copy(a, a + 4, g.da);
    const GpuDisplayInfo& d = g.disp;
    if (g.lv && d.width > 0 && d.height > 0) {
        // Slot 1 starts at the middle of the display: a 320-wide picture at X 0 gives lx 160,
        // covering 160 to 319. Draw-area edges are inclusive, hence >= on the right and bottom.
        const int lx = d.display_x + (g_ws.lv_slot ? d.width / 2 : 0);
        g.lv_target = a[2] >= lx && a[0] < lx + d.width / 2 && a[3] >= d.display_y && a[1] < d.display_y + d.height;
        g.lv_target_x = lx;
    }
    g.disp_target = !d.disabled && !d.depth24 && d.width > 0 && d.height > 0 && a[2] >= d.display_x &&
                    a[0] < d.display_x + d.width && a[3] >= d.display_y && a[1] < d.display_y + d.height;
    g.da_fb = draw_area_is_fb(a[0]);
    g.widen = g_ws.mode == 2 && ws_wider_than_43() && g.side > 0 && (g.lv_target || g.disp_target || g.da_fb);
    g.wide_left = a[0] - g.side;
    // The right bound never falls inside the game's own. With left 0, right 319, viewport width
    // 320 and side 53 the bounds become -53 and 372.
    g.wide_right = std::max(a[2], a[0] + g.vp_width + g.side - 1);
}

// Configures the wide surface before choosing its target. The local viewport is tried first; the
// shown picture and then a recorded frame buffer are accepted only when no local viewport is
// configured. When nothing matches, wide drawing is switched off for this draw area.
void ws_nw_sync_target() {
    if (g_ws.mode != 2 || gpu_ws_present_native_43()) {
        gr_wide_disable_target();
        return;
    }
    const int S = ws_nw_offset();
    int total;
    const int width = ws_local_viewport_layout(nullptr, nullptr, &total, nullptr) ? total : ws_disp_w() + 2 * S;
    gr_wide_configure(width, S);
    const WsGeom& g = ws_geom();
    int x;
    if (ws_local_viewport_draw_target(&x)) {
        gr_wide_set_target(static_cast<uint32_t>(x));
    } else if (!g_ws.lv_cfg && ws_display_viewport_draw_target(&x)) {
        gr_wide_set_target(static_cast<uint32_t>(x));
    } else if (!g_ws.lv_cfg && g.da_fb) {
        gr_wide_set_target(static_cast<uint32_t>(g.da[0]));
    } else {
        gr_wide_disable_target();
    }
}

int ws_local_viewport_draw_target(int* x) {
    const WsGeom& g = ws_geom();
    if (!g.lv_target) return 0;
    if (x) *x = g.lv_target_x;
    return 1;
}

int ws_display_viewport_draw_target(int* x) {
    if (g_ws.mode != 2 || ws_present_43()) return 0;
    const WsGeom& g = ws_geom();
    if (!g.disp_target) return 0;
    if (x) *x = g.disp.display_x;
    return 1;
}

void draw_area_host_x_bounds(int* left, int* right) {
    const WsGeom& g = ws_geom();
    // widen is cached without the present gate, so the gate has to be asked here; otherwise a 4:3
    // presentation would still get the wide bounds.
    const bool wide = g_ws.mode == 2 && !ws_present_43() && g.widen;
    if (left) *left = wide ? g.wide_left : g.da[0];
    if (right) *right = wide ? g.wide_right : g.da[2];
}

// Rejects a triangle only when its bounding box lies wholly outside. Touching an edge counts as
// inside, and only X uses the widened bounds; Y keeps the game's draw area.
int draw_area_out_bbox(const int xs[3], const int ys[3]) {
    int left, right;
    draw_area_host_x_bounds(&left, &right);
    const WsGeom& g = ws_geom();
    const auto [mnx, mxx] = std::minmax({xs[0], xs[1], xs[2]});
    const auto [mny, mxy] = std::minmax({ys[0], ys[1], ys[2]});
    return mxx < left || mnx > right || mxy < g.da[1] || mny > g.da[3];
}

// Widens a quad in place only if it looks like a full-width backdrop: it reaches within 24 pixels
// of both viewport sides and is at least 64 rows high. Y is never changed.
void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]) {
    const int S = ws_nw_offset();
    if (S < 1) return;
    int L = 0;
    ws_local_viewport_layout(&L, nullptr, nullptr, nullptr);
    const int Wv = ws_geom().vp_width;
    const auto [mnx, mxx] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [mny, mxy] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    if (!(mnx <= L + 24 && mxx >= L + Wv - 24 && mxy - mny >= 64)) return;
    for (int i = 0; i < 4; i++) {
        // Each corner must be near both an X and a Y extreme of the bounding box, so rotated or
        // strongly skewed quads are left alone.
        const bool edge_x = xs[i] - mnx <= 24 || mxx - xs[i] <= 24;
        const bool edge_y = ys[i] - mny <= 24 || mxy - ys[i] <= 24;
        if (!edge_x || !edge_y) return;
    }
    const int c = L + Wv / 2;
    for (int i = 0; i < 4; i++) xs[i] = scale_about(xs[i], c, Wv + 2 * S, Wv);
}

// ---------------------------------------------------------------------------------------------
// Backdrop hooks

int psx_ws_backdrop_x(int32_t v) {
    // Only the low 16 bits count, read as signed: 0xFFF0 becomes -16.
    v = static_cast<int16_t>(v);
    int L = 0;
    ws_local_viewport_layout(&L, nullptr, nullptr, nullptr);
    const int Wv = ws_disp_w(), c = L + Wv / 2;
    if (ws_native_wide_active()) return scale_about(v, c, Wv + 2 * ws_nw_offset(), Wv);
    // Stretch mode scales by its own factor about the same centre: at 3/4 on a 320-wide display, X
    // 0 moves to 40.
    if (g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43()) return scale_about(v, c, g_ws.xnum, g_ws.xden);
    return v;
}

int psx_ws_backdrop_preload() { return g_ws.auto_backdrop && ws_native_wide_active(); }

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wc, int32_t in, int32_t out, int ext, int cam, int cnt,
                               uint32_t base, uint32_t dl) {
    s_bd_ring[s_bd_ring_seq & 511] = BackdropRecord{ws_now(), pc, in, out, base, dl, kind, wc, ext, cam, cnt};
    ++s_bd_ring_seq;
}

int psx_ws_backdrop_value(int32_t v, int extend, int32_t aux) {
    if (!psx_ws_backdrop_preload()) return v;
    const int from_interp = g_ws_bd_from_interp;
    // The flag is good for one call: it is cleared as it is read, and a call that had it set adds
    // no ring record here.
    g_ws_bd_from_interp = 0;
    const int m = g_ws_bd_margin;
    // A negative margin replaces the bound with the extreme 0x7FFF or 0, zero keeps it, and a
    // positive one moves it outward: 320 with margin 53 becomes 373 when extending, and 60 becomes
    // 7 otherwise.
    const int32_t r = m < 0 ? (extend ? 0x7FFF : 0) : m == 0 ? v : extend ? v + m : v - m;
    if (!from_interp) psx_ws_backdrop_ring_note(0, extend ? 2 : 1, aux < 0 ? -aux : aux, v, r, 0, 0, 0, 0, 0);
    return r;
}

// Writes a JSON fragment without outer braces, oldest record first, and returns its length.
// Records stop once fewer than 200 bytes remain, so a small buffer loses the newest ones while "n"
// still gives the full count.
int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t n = std::min<uint32_t>(s_bd_ring_seq, 512);
    int len = std::snprintf(buf, static_cast<size_t>(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq,
                            static_cast<int>(n));
    if (len >= size) return size - 1;
    for (uint32_t i = s_bd_ring_seq - n, first = 1; i < s_bd_ring_seq && size - len >= 200; i++, first = 0) {
        const BackdropRecord& r = s_bd_ring[i & 511];
        len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                             "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             first ? "" : ",", r.frame, r.pc, r.kind, r.wc, static_cast<int16_t>(r.in),
                             static_cast<int16_t>(r.out), r.ext, r.cam, r.cnt, r.base, r.dl);
    }
    if (size - len > 1) len += std::snprintf(buf + len, static_cast<size_t>(size - len), "]");
    return len;
}

// ---------------------------------------------------------------------------------------------
// Backdrop decision per primitive

static bool textured_prim(uint32_t op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }

// Modes 2 and 3 both compare against g_dbg_clut, mode 3 using only its low nine bits. In mode 1
// the segment bits are stripped from the source, so the limits must be given without them; both
// are inclusive, but equal limits match nothing.
static int dbg_filter(uint32_t op, const uint32_t* w, int count, uint32_t src, bool tagged) {
    switch (g_dbg_mode) {
    case 1: return src != kSourceUnknown && g_dbg_lo < g_dbg_hi && (src & 0x1FFFFFFF) >= g_dbg_lo &&
                   (src & 0x1FFFFFFF) <= g_dbg_hi;
    case 2: return textured_prim(op) && count > 2 && (w[2] >> 16) == g_dbg_clut;
    case 3: return textured_prim(op) && count > 4 && ((w[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FFu);
    case 4: return tagged;
    case 5: return textured_prim(op) && !tagged;
    case 6: return textured_prim(op);
    case 7: return 1;
    case 8: return !textured_prim(op);
    default: return 0;
    }
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon taken by the
// textured-edges switch. A debug mode overrides every other rule. Otherwise the phase rule accepts
// whatever is drawn before the background phase ends, and without that rule the primitive must
// also carry a sprite tag.
int psx_ws_prim_in_backdrop() {
    const uint32_t src = gpu_gp0_command_source(), now = ws_now();
    if (src != kSourceUnknown) {
        if (bdg_src_frame != now) {
            bdg_src_frame = now;
            g_bdg_src_lo = g_bdg_src_hi = src;
        } else {
            g_bdg_src_lo = std::min(g_bdg_src_lo, src);
            g_bdg_src_hi = std::max(g_bdg_src_hi, src);
        }
    }
    if (g_dbg_mode || g_ws.nw_textured_edges) {
        int count;
        const uint32_t* w = gpu_gp0_command_words(&count);
        const uint32_t op = w[0] >> 24;
        if (g_dbg_mode) {
            const bool tagged = psx_ws_prim_is_tagged() != 0;
            if (!dbg_filter(op, w, count, src, tagged)) return 0;
            ++s_dbg_match_n;
            if (tagged) ++s_dbg_match_tagged;
            return 1;
        }
        if (op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
    }
    // Without the phase rule only a tagged packet is backdrop, and no tag was ever written.
    if (!g_ws.nw_phase_backdrop && g_ws.tag_gen == 0) return 0;
    GpuWsFrameStats st;
    gpu_ws_frame_stats(&st);
    // A flag left from an earlier frame says nothing about this one, so the background phase
    // counts as still open.
    const bool new_frame = st.bg_phase_frame != now;  // the decoder keeps the flag per frame
    if (g_ws.nw_phase_backdrop) return new_frame || !st.bg_phase_over ? 1 : 0;
    if (!new_frame && st.bg_phase_over) return 0;
    if (g_ws.mode == 0 || src == kSourceUnknown) return 0;
    return psx_ws_prim_is_tagged() ? 1 : 0;
}

void psx_ws_bdg_note(int gate, int cur, int base, int w, int off) {
    ++s_bdg_prims;
    if (gate) ++s_bdg_applied;
    g_bdg_cur = cur;
    g_bdg_base = base;
    g_bdg_w = w;
    g_bdg_off = off;
}

// Publishes the finished frame's counts and restarts them, so it must run once per frame; a second
// call would overwrite the results with zeros.
void psx_ws_dbg_gate_frame_snapshot() {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
    g_bdg_applied = s_bdg_applied;
    g_bdg_prims = s_bdg_prims;
    s_bdg_applied = s_bdg_prims = 0;
}
