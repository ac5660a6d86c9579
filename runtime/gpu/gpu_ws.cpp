/*
 * Decides when the picture is shown wide rather than in 4:3, and adapts 2D primitives to the wide
 * view. Mode 1 squashes x around an anchor by xnum/xden, while mode 2 adds columns at both sides
 * and moves HUD pieces outwards. Activity stamps from projections and sprite tags feed the present
 * gate, whose answer the margins, offsets and transforms consult. The gate and the geometry are
 * cached, so a change to their inputs must invalidate them. A census ring can also record
 * primitives and dump them as CSV.
 */
#include "gpu/gpu_ws.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/trace_ring.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_pages.h"
#include "gpu/gpu_ws_sites.h"
#include "gpu/gpu_ws_state.h"
#include "gpu/ws_ui_group.h"

WsState g_ws;
WsGeom g_ws_geom;
bool g_ws_geom_valid;
int g_ws_gate_memo = -1;

namespace {

constexpr uint32_t kSourceUnknown = 0xFFFFFFFFu;

int s_force_2d = -1;  // PSX_WS_FORCE_2D, read once
uint32_t s_ws_fmv_frame_cache = 0xFFFFFFFFu;
int s_ws_fmv_cached;

int s_census_on = 1;
TraceRingOnUse<GpuCensusRecord, 0x200000> s_census;  // 48 MiB mapped at the first record

// Sprite tags: packet address -> frame and anchor, 8-slot windows from the home slot.
struct WsTag {
    // Word-aligned packet address within 2 MiB; 0 marks a slot that was never filled.
    uint32_t key;
    uint32_t stamp;
    int32_t anchor;
};
WsTag ws_tags[4096];
// The last lookup, reused while the packet, the frame and the tag writes are unchanged: a
// primitive is asked about several times.
struct TagMemo {
    uint32_t src, now, gen;
    int hit, anchor;
};
TagMemo s_tag_memo;

int s_gate_hold;  // inside a GP0 command: g_ws_gate_memo keeps the gate's first answer
// A wholly 2D game without a state word: the gate is the motion-video verdict, fixed for the
// frame, so each command of that frame starts with the answer.
int s_gate_frame_set, s_gate_frame_answer;
uint32_t s_gate_frame;

bool force_2d() {
    if (s_force_2d < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        s_force_2d = v && v[0] == '1';
    }
    return s_force_2d != 0;
}

int gcd(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Visible width as the CRTC registers give it.
int crtc_width() {
    static const int kWidth[4] = {256, 320, 512, 640};
    static const int kDiv[4] = {10, 8, 5, 4};
    uint32_t x1, x2, hres1, hres2;
    gpu_get_crtc_debug(&x1, &x2, nullptr, nullptr, &hres1, &hres2);
    const int nominal = hres2 ? 368 : kWidth[hres1 & 3];
    const int div = hres2 ? 7 : kDiv[hres1 & 3];
    if (x1 < x2) {
        // Rounds to the nearest multiple of four: a range of 2560 with divider 8 gives 320, and
        // 322 & ~3 is 320 again. A range too small for that still yields 4, so the width is never
        // zero.
        int raw = ((static_cast<int>(x2 - x1) / div) + 2) & ~3;
        if (raw == 0) raw = 4;
        return raw < 640 ? raw : 640;
    }
    return nominal;
}

int side_formula(int width) {
    // Columns to add on each side so that a 4:3 picture of this width fills num:den, rounded to
    // nearest. At 16:9 and width 320, (12 * 320 + 36) / 72 gives 53; at 4:3 the result is 0.
    return ((3 * g_ws.num - 4 * g_ws.den) * width + 4 * g_ws.den) / (8 * g_ws.den);
}

int fmv_verdict() {
    const uint32_t now = ws_now();
    // The verdict is computed once per frame; later calls in that frame get the same answer even
    // if the display mode changes meanwhile.
    if (s_ws_fmv_frame_cache != now) {
        s_ws_fmv_frame_cache = now;
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        s_ws_fmv_cached = d.depth24 ? 1 : (mdec_recently_active(30) ? 1 : 0);
    }
    return s_ws_fmv_cached;
}

uint32_t sust_ovh_stamp() {
    GpuWsFrameStats st;
    gpu_ws_frame_stats(&st);
    return st.sust_ovh_stamp;
}

bool gate_matches() {
    const int32_t w = static_cast<int32_t>(psx_read_word(g_ws.gate_addr));
    for (int i = 0; i < g_ws.gate_n; i++)
        if (g_ws.gate_values[i] == w) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    g_ws.mode = mode;
    g_ws.num = num <= 0 ? 4 : num;
    g_ws.den = den <= 0 ? 3 : den;
    // The squash factor is 4:3 divided by the configured aspect, in lowest terms: 16:9 gives
    // 36/48, reduced to 3/4. Other modes use 1/1, which the transforms treat as no squash.
    if (mode == 1) {
        const int a = 4 * g_ws.den, b = 3 * g_ws.num, g = gcd(a, b);
        g_ws.xnum = a / g;
        g_ws.xden = b / g;
    } else {
        g_ws.xnum = g_ws.xden = 1;
    }
    g_ws.anchor_addr = anchor_addr;
    g_ws.hud_sprt = hud_sprt ? 1 : 0;
    // The cached gate and geometry derive from the fields set above, so they are dropped only
    // after those are written.
    ws_gate_inputs_changed();
    gpu_ws_geometry_changed();
    ws_sites_refresh();
    ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int px) {
    g_ws.margin_override = px;
    ws_sites_refresh();
}
void gpu_ws_reset_frame_cache() {
    s_ws_fmv_frame_cache = 0xFFFFFFFFu;
    s_ws_fmv_cached = 0;
    ws_gate_inputs_changed();
}

int ws_mode() { return g_ws.mode; }
int ws_xnum() { return g_ws.xnum; }
int ws_xden() { return g_ws.xden; }
uint32_t ws_anchor_addr() { return g_ws.anchor_addr; }
int ws_hud_sprt() { return g_ws.hud_sprt; }
int ws_nw_backdrop() { return g_ws.nw_backdrop; }
int ws_clear_reveal() { return g_ws.clear_reveal; }

// ---------------------------------------------------------------------------------------------
// Present gate and activity

static int present_gate() {
    // A result of 1 means native 4:3. Stamp ages are unsigned frame differences, so they stay
    // right when the frame counter wraps.
    const uint32_t now = ws_now();
    const bool flat = g_ws.full_2d || force_2d();
    if (g_ws.gate_addr && g_ws.gate_n > 0) {
        // With a state word configured, a value outside the list forces 4:3 at once. A match is
        // not enough for a game that is neither flat nor in GTE mode: its sustained overlay stamp
        // must also be at most 6 frames old.
        if (!gate_matches()) return 1;
        if (!flat && !g_ws.gte_game_mode && now - sust_ovh_stamp() > 6) return 1;
    } else if (!flat) {
        // Recent projection is sufficient evidence of gameplay, so this branch is empty and falls
        // through to the video verdict. Otherwise a sprite tag at most 2 frames old is needed.
        if (g_ws.gte_game_mode && now - g_ws.last_gte_stamp <= 45) {
        } else if (now - g_ws.last_tag_stamp <= 2) {
            if (!g_ws.gte_game_mode && now - sust_ovh_stamp() > 6) return 1;
        } else {
            return 1;
        }
    } else {
        // Nothing but the video verdict matters here, so the answer is kept for the frame and
        // gpu_ws_command_begin can reuse it.
        s_gate_frame_set = 1;
        s_gate_frame = now;
        s_gate_frame_answer = fmv_verdict();
        return s_gate_frame_answer;
    }
    return fmv_verdict();
}

int gpu_ws_present_native_43() {
    if (g_ws.mode == 0) return 0;
    // Within a GP0 command the first answer is kept, so all steps of one primitive agree on it.
    // Outside a command nothing is stored, because the inputs may change between calls.
    if (g_ws_gate_memo >= 0) return g_ws_gate_memo;
    const int r = present_gate();
    if (s_gate_hold) g_ws_gate_memo = r;
    return r;
}

void gpu_ws_command_begin() {
    s_gate_hold = 1;
    g_ws_gate_memo = s_gate_frame_set && s_gate_frame == ws_now() ? s_gate_frame_answer : -1;
}

void ws_gate_inputs_changed() {
    // Both levels must go: with the frame answer left in place, the next command in this frame
    // would start with the stale value.
    s_gate_frame_set = 0;
    g_ws_gate_memo = -1;
}
void gpu_ws_command_end() {
    s_gate_hold = 0;
    g_ws_gate_memo = -1;
}

int ws_native_wide_active() { return g_ws.mode == 2 && !gpu_ws_present_native_43(); }

void psx_ws_note_gte_project(int count) {
    const uint32_t now = ws_now();
    if (now != g_ws.gte_frame) {
        // The previous count is valid only if the last projection was in the frame just before;
        // after a gap it is 0. It must be read before gte_frame and gte_count are overwritten.
        g_ws.gte_prev_verts = g_ws.gte_frame == now - 1 ? g_ws.gte_count : 0;
        g_ws.gte_frame = now;
        g_ws.gte_count = count;
    } else {
        g_ws.gte_count += count;
    }
    if (g_ws.gte_game_mode) {
        // In GTE mode, fewer than 3 vertices in the frame do not refresh the stamp that keeps the
        // gate open.
        if (g_ws.gte_count < 3) return;
        g_ws.last_gte_stamp = now;
    }
    if (g_ws.gte_count >= 48 && g_ws.last_world3d_stamp != now) {
        // The sustained stamp needs two consecutive frames of 48 or more vertices: if frames 10
        // and 11 both reach it, the stamp becomes 11. The older stamp must be tested before it is
        // replaced.
        if (g_ws.last_world3d_stamp == now - 1) g_ws.sust_world3d_stamp = now;
        g_ws.last_world3d_stamp = now;
    }
}

int gpu_ws_precise_nclip_enabled() {
    return g_ws.precise_nclip && g_ws.xnum != g_ws.xden && !gpu_ws_present_native_43();
}

// ---------------------------------------------------------------------------------------------
// Widths, local viewport and margins

void gpu_ws_geometry_changed() {
    g_ws_geom_valid = false;
    g_ws_gate_memo = -1;
}

void ws_geom_refresh() {
    WsGeom g{};
    const GpuDisplayInfo& d = g.disp;
    gpu_get_display_info(&g.disp);
    g.rows = d.height ? d.height : 240;
    g.width = d.width ? d.width : 320;
    if (g_ws.lv_cfg && g_ws.mode == 2 && ws_wider_than_43() && gpu_last_frame_vertical_split_screen() &&
        !d.disabled && !d.depth24 && d.width > 1 && !(d.width & 1) && d.height != 0) {
        const int half = d.width / 2;
        // Width that gives this height the target aspect, rounded. For a 640 x 240 split screen at
        // 16:9, half is 320, wide is 427 and extra is 107, so each side gets 53 and the total is
        // 426. The max() keeps extra from going negative when the half is already wide enough.
        const int wide = (g_ws.num * d.height + g_ws.den / 2) / g_ws.den;
        const int extra = std::max(wide, half) - half;
        const int side = extra / 2;
        // lv_set says the split-screen conditions hold; lv also requires at least one added column
        // per side.
        g.lv_set = 1;
        g.lv = extra > 1;
        g.lv_x = d.display_x + (g_ws.lv_slot ? half : 0);
        g.lv_half = half;
        g.lv_total = half + 2 * side;
        g.lv_side = side;
    }
    g.disp_w = g.lv ? g.lv_half : crtc_width();
    g.side = g.lv ? g.lv_side : side_formula(g.disp_w);
    g.vp_left = g.lv ? g.lv_x : 0;
    g.vp_width = g.lv ? g.lv_half : g.width;
    ws_geom_targets(g);
    g_ws_geom = g;
    g_ws_geom_valid = true;
}

int ws_local_viewport_layout(int* out_x, int* out_half, int* out_total, int* out_extra) {
    const WsGeom& g = ws_geom();
    // The outputs are left untouched when no local viewport applies. They are filled whenever
    // lv_set holds, even if the return value is 0 because nothing is widened.
    if (!g.lv_set) return 0;
    if (out_x) *out_x = g.lv_x;
    if (out_half) *out_half = g.lv_half;
    if (out_total) *out_total = g.lv_total;
    if (out_extra) *out_extra = g.lv_side;
    return g.lv;
}

int ws_disp_w() { return ws_geom().disp_w; }

int gpu_ws_netplay_local_viewport_width() {
    const WsGeom& g = ws_geom();
    return g.lv ? g.lv_total : 0;
}
int gpu_ws_netplay_local_viewport_base_x() {
    const WsGeom& g = ws_geom();
    return g.lv ? g.lv_x : 0;
}
int ws_disp_x() { return gpu_ws_netplay_local_viewport_base_x(); }

int ws_side_width_raw() { return ws_geom().side; }

int ws_nw_offset() {
    if (g_ws.mode != 2 || !ws_wider_than_43() || ws_present_43()) return 0;
    return ws_geom().side;
}
int ws_nw_extra() { return 2 * ws_nw_offset(); }

int ws_nw_present_width() {
    const WsGeom& g = ws_geom();
    if (g.lv) return g.lv_total;
    // For example, a 320-column picture with 53 columns on each side is presented 426 wide.
    return ws_native_wide_active() ? g.width + ws_nw_extra() : g.width;
}

int psx_ws_x_margin() {
    // A negative override means none. The mode 2 margin below does not consult the present gate,
    // whereas the squash margin drops to 0 in native 4:3.
    if (g_ws.margin_override >= 0) return g_ws.margin_override;
    if (g_ws.mode == 2 && ws_wider_than_43()) return ws_side_width_raw() + g_ws.cull_guard;
    if (g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
    // With a 3/4 squash this is (160 + 1) / 3 = 53, plus the cull guard.
    return ((g_ws.xden - g_ws.xnum) * 160 + g_ws.xnum / 2) / g_ws.xnum + g_ws.cull_guard;
}

int psx_ws_activation_margin() {
    const int m = psx_ws_x_margin();
    // A margin of zero stays zero, so the activation guard never widens anything by itself.
    return m <= 0 ? 0 : m + g_ws.activation_guard;
}

WsViewport ws_hud_viewport() {
    const WsGeom& g = ws_geom();
    return {g.vp_left, g.vp_width, g.rows};
}

// ---------------------------------------------------------------------------------------------
// Report

void gpu_ws_get_debug(GpuWsDebug* out) {
    if (!out) return;
    *out = GpuWsDebug{};
    const uint32_t now = ws_now();
    const int p43 = gpu_ws_present_native_43();
    out->stretch_configured = g_ws.xnum != g_ws.xden;
    out->stretch_active = out->stretch_configured && !p43;
    // Reports only the gameplay evidence: the tests < 46 and < 3 match the gate's <= 45 and <= 2,
    // but overlay age and motion video are not considered.
    if (g_ws.gate_addr && g_ws.gate_n > 0)
        out->gameplay = gate_matches();
    else
        out->gameplay = force_2d() || g_ws.full_2d || (g_ws.gte_game_mode && now - g_ws.last_gte_stamp < 46) ||
                        now - g_ws.last_tag_stamp < 3;
    out->present_43 = p43;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = g_ws.xnum;
    out->xden = g_ws.xden;
    out->mode = g_ws.mode;
    out->nw_extra = ws_nw_extra();
    out->frame = s_frame_count;
    GpuWsFrameStats st;
    gpu_ws_frame_stats(&st);
    out->tag_stamp = g_ws.last_tag_stamp;
    out->last_3d_stamp = st.last_3d_stamp;
    out->gte_prev_verts = g_ws.gte_prev_verts;
    out->sust_world3d_stamp = g_ws.sust_world3d_stamp;
    out->ovh_prev = st.ovh_prev;
    out->sust_ovh_stamp = st.sust_ovh_stamp;
    ws_prepass_debug(out);
    ws_cone_debug(out);
}

// ---------------------------------------------------------------------------------------------
// Sprite tags and HUD transforms

void psx_ws_sprite_tag(CPUState* cpu) {
    if (g_ws.mode == 0 || g_ws.anchor_addr == 0) return;
    // The packet address comes in the first argument register. Key 0 is refused because it would
    // look like an empty slot.
    const uint32_t key = cpu->r[4] & 0x1FFFFC;
    if (key == 0) return;
    const int32_t anchor = static_cast<int16_t>(cpu->read32(g_ws.anchor_addr));
    const uint32_t now = ws_now(), home = (key >> 2) & 0xFFF;
    WsTag* slot = nullptr;
    for (uint32_t k = 0; k < 8 && !slot; k++) {
        WsTag& e = ws_tags[(home + k) & 0xFFF];
        // An existing entry for the packet is updated in place, or the first empty slot in the
        // window is taken.
        if (e.key == key || e.key == 0) slot = &e;
    }
    if (!slot) {
        // With the window full, an entry at least 3 frames old is replaced; lookups accept an age
        // of 2 at most, so no live tag is lost. Only when none is that old does the home slot lose
        // its tag.
        for (uint32_t k = 1; k < 8; k++) {
            WsTag& e = ws_tags[(home + k) & 0xFFF];
            if (now - e.stamp >= 3) slot = &e;
        }
    }
    if (!slot) slot = &ws_tags[home];
    *slot = WsTag{key, now, anchor};
    // Each write changes the generation, which invalidates the lookup memo. Zero is skipped on
    // wrap because it means that no tags exist.
    if (++g_ws.tag_gen == 0) g_ws.tag_gen = 1;
    g_ws.last_tag_stamp = now;
}

void gpu_ws_forget_sprite_tags() {
    for (WsTag& e : ws_tags) e = WsTag{};
    s_tag_memo = TagMemo{};
    // Generation 0 lets ws_tag_lookup return before it probes the table.
    g_ws.tag_gen = 0;
    g_ws.last_tag_stamp = WsState{}.last_tag_stamp;
}

static int tag_find(uint32_t key, int* anchor) {
    if (key == 0) return 0;
    const uint32_t now = ws_now(), home = (key >> 2) & 0xFFF;
    for (uint32_t k = 0; k < 8; k++) {
        const WsTag& e = ws_tags[(home + k) & 0xFFF];
        // An entry of the wrong key or age does not end the search, since the packet may sit
        // anywhere in its 8-slot window.
        if (e.key == key && now - e.stamp <= 2) {
            if (anchor) *anchor = e.anchor;
            return 1;
        }
    }
    return 0;
}

int ws_tag_lookup(uint32_t src, int* anchor) {
    if (src == kSourceUnknown || g_ws.tag_gen == 0) return 0;
    const uint32_t now = ws_now();
    TagMemo& m = s_tag_memo;
    if (m.src != src || m.now != now || m.gen != g_ws.tag_gen) {
        int a = 0;
        // A tag may be keyed on the word before the command, where a linked-list packet has its
        // header, or on the command word itself. Misses are remembered too.
        const int hit = tag_find((src - 4) & 0x1FFFFC, &a) || tag_find(src & 0x1FFFFC, &a);
        m = TagMemo{src, now, g_ws.tag_gen, hit, a};
    }
    if (m.hit && anchor) *anchor = m.anchor;
    return m.hit;
}

int psx_ws_prim_is_tagged() {
    return g_ws.mode != 0 && ws_tag_lookup(gpu_gp0_command_source(), nullptr);
}

int ws_tagged_anchor(int* anchor) {
    if (g_ws.xnum == g_ws.xden || gpu_ws_present_native_43()) return 0;
    int a = 0;
    if (!ws_tag_lookup(gpu_gp0_command_source(), &a)) return 0;
    if (anchor) *anchor = a;
    return 1;
}

int ws_squash_x(int x, int anchor) {
    const int d = g_ws.xden, rel = x - anchor;
    // The rounding term takes the sign of the offset, so both sides of the anchor shrink alike.
    // With 3/4 and anchor 160, x = 10 becomes 47 and x = 310 becomes 273, each 113 away.
    const int r = rel >= 0 ? d / 2 : -(d / 2);
    return anchor + (g_ws.xnum * rel + r) / d;
}
int ws_squash_w(int w) { return std::max(1, (g_ws.xnum * w + g_ws.xden / 2) / g_ws.xden); }

void ws_auto_ui_transform_quad(int xs[4], int ys[4]) {
    if (psx_ws_prim_is_tagged()) return;
    if (!ws_axis_aligned_quad(xs, ys)) return;
    const auto [mnx, mxx] = std::minmax_element(xs, xs + 4);
    const auto [mny, mxy] = std::minmax_element(ys, ys + 4);
    const WsViewport v = ws_hud_viewport();
    const int minx = *mnx, maxx = *mxx, miny = *mny, maxy = *mxy;
    // A quad covering the whole viewport is left alone, as squashing it would uncover the sides.
    if (minx <= v.left && maxx >= v.left + v.width && miny <= 0 && maxy >= v.height) return;
    // Large panels are skipped as well. In a 320 x 240 view, a 200 x 100 piece stays as it is, but
    // a 200 x 20 bar may be squashed.
    if (maxx - minx > v.width / 2 && maxy - miny > v.height / 4) return;
    int anchor;
    if (!ws_auto_ui_anchor(&anchor)) return;
    for (int i = 0; i < 4; i++) xs[i] = ws_squash_x(xs[i], anchor);
    ++ws_auto_ui_transform_count;
}

int ws_auto_ui_transform_rect(int* x, int y, int* w, int h) {
    // Applies the same exclusions as the quad form. On a 0 return neither *x nor *w has been
    // changed.
    if (*w <= 0 || psx_ws_prim_is_tagged()) return 0;
    const WsViewport v = ws_hud_viewport();
    const int W = ws_disp_w();
    if (*x <= v.left && *x + *w >= v.left + W && y <= 0 && y + h >= v.height) return 0;
    if (*w > W / 2 && h > v.height / 4) return 0;
    int anchor;
    if (!ws_auto_ui_anchor(&anchor)) return 0;
    *x = ws_squash_x(*x, anchor);
    *w = ws_squash_w(*w);
    ++ws_auto_ui_transform_count;
    return 1;
}

int ws_sprt_fixed_transform(int* x, int y, int w) {
    int anchor;
    // The anchor is sought in order: the sprite's own tag, then the automatic UI anchor, then the
    // screen third it lies in. A return of 0 means no transform was applied.
    if (g_ws.xnum != g_ws.xden && ws_tagged_anchor(&anchor)) {
        *x = ws_squash_x(*x, anchor);
        return ws_squash_w(w);
    }
    int w2 = w;
    // The width is passed as the height too, so the sprite is judged as a square.
    if (ws_auto_ui_transform_rect(x, y, &w2, w)) return w2;
    if (!g_ws.hud_sprt) return 0;
    int L = 0;
    ws_local_viewport_layout(&L, nullptr, nullptr, nullptr);
    const int rel = *x - L, W = ws_disp_w();
    // t is six times the sprite's centre, which allows comparing with thirds of W without
    // division. For W = 320 and w = 16, x = 20 gives 168 and anchors left, x = 150 gives 948 and
    // anchors at the centre, and x = 290 gives 1788 and anchors right.
    const int t = 6 * rel + 3 * w;
    anchor = t >= 2 * W ? (t > 4 * W ? L + W : L + W / 2) : L;
    *x = ws_squash_x(*x, anchor);
    return ws_squash_w(w);
}

// HUD corners or a HUD packet range are configured: without either, nothing is shifted.
static bool nw_hud_configured() { return g_ws.nw_hud_corners || g_ws.nw_left_lo < g_ws.nw_left_hi; }

int ws_nw_hud_shift(int x, int w) {
    if (g_ws.mode != 2 || !ws_wider_than_43() || ws_present_43()) return 0;
    const WsGeom& g = ws_geom();
    const int S = g.side;
    if (S <= 0 || !nw_hud_configured()) return 0;
    const uint32_t src = gpu_gp0_command_source();
    const uint32_t a = src & 0x1FFFFFFF;
    // The packet range is half-open and counts as unset unless low is below high. A packet inside
    // it may shift even when corner handling is off.
    const bool in_range = src != kSourceUnknown && g_ws.nw_left_lo < g_ws.nw_left_hi && g_ws.nw_left_lo <= a &&
                          a < g_ws.nw_left_hi;
    if (!in_range && !g_ws.nw_hud_corners) return 0;
    // With an anchor address configured, tagged primitives do not shift unless nw_hud_tag_rects
    // allows it.
    if (g_ws.anchor_addr && !g_ws.nw_hud_tag_rects && src != kSourceUnknown && ws_tag_lookup(src, nullptr)) return 0;
    const int t = 6 * (x - g.vp_left) + 3 * w, W = g.vp_width;
    // Pieces centred in the left third move left by S, those in the right third move right, and
    // the middle stays.
    return t < 2 * W ? -S : t > 4 * W ? S : 0;
}

void ws_nw_hud_shift_vertices(int xs[3]) {
    if (g_ws.mode != 2 || ws_present_43()) return;
    if (!nw_hud_configured()) return;
    const auto [mn, mx] = std::minmax_element(xs, xs + 3);
    // One shift is taken from the triangle's x extent and applied to all three vertices, so its
    // shape is kept.
    const int shift = ws_nw_hud_shift(*mn, *mx - *mn);
    for (int i = 0; i < 3; i++) xs[i] += shift;
}

// ---------------------------------------------------------------------------------------------
// Census

int gpu_ws_census_on() { return s_census_on; }
void gpu_ws_census_set(int flag) { s_census_on = flag ? 1 : 0; }
uint64_t gpu_ws_census_seq() { return s_census.seq; }
const GpuCensusRecord* ws_census_ring() { return s_census.data(); }

void ws_census_record(const GpuCensusRecord& rec) {
    if (!s_census_on) return;
    // The ring is mapped at the first record. If that fails the census turns itself off, so later
    // records do not retry the allocation.
    if (!s_census.slots && !s_census.map(gpu_pages_alloc)) {
        s_census_on = 0;
        return;
    }
    s_census.push(rec);
}

int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
    // Returns 0 when nothing was ever recorded and -1 on a file error; otherwise it returns the
    // number of rows written for the inclusive frame range.
    if (!s_census.slots) return 0;
    FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
    int rows = 0;
    // Starts at the oldest record still held, as earlier ones have been overwritten in the ring.
    for (uint64_t i = s_census.oldest(); i < s_census.seq; i++) {
        const GpuCensusRecord& r = s_census.at(i);
        if (r.frame < first_frame || r.frame > last_frame) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                     r.xmin, r.xmax, r.base_x, r.opcode, r.tagged);
        rows++;
    }
    return std::fclose(f) == 0 ? rows : -1;  // a file cut short (a full disk) is no dump
}
