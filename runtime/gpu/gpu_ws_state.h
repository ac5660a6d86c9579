#pragma once
// Widescreen state shared by the GPU core's widescreen files (configuration, stamps, switches).
#include <cstdint>

#include "core/psx_cycles.h"
#include "gpu/gpu_display.h"

struct WsState {
    int mode = 0;              // ws_mode: 0 off, 1 stretch, 2 native wide
    int num = 4, den = 3;      // ws_cfg_num / ws_cfg_den
    int xnum = 1, xden = 1;    // stretch factor
    uint32_t anchor_addr = 0;  // sprite tag anchor word
    int hud_sprt = 0;
    int margin_override = -1;
    int cull_guard = 0, activation_guard = 0;
    int full_2d = 0, gte_game_mode = 0, precise_nclip = 0, clear_reveal = 0;
    uint32_t gate_addr = 0;
    int32_t gate_values[16] = {};
    int gate_n = 0;
    int lv_cfg = 0, lv_slot = 0;
    // Native-wide switches.
    int nw_backdrop = 0, nw_flat_backdrop = 0, nw_phase_backdrop = 0, nw_textured_edges = 0;
    int nw_hud_corners = 0, nw_hud_tag_rects = 0;
    uint32_t nw_left_lo = 0, nw_left_hi = 0;
    int auto_cull = 0, auto_backdrop = 0;
    int auto_ui_squash = 0;
    // Activity stamps (frame numbers; unsigned differences).
    uint32_t last_tag_stamp = uint32_t(-1000);
    uint32_t tag_gen = 0;  // sprite tags written so far (wraps past 0 to 1; 0: none ever)
    uint32_t gte_frame = uint32_t(-1);
    int gte_count = 0, gte_prev_verts = 0;
    uint32_t last_gte_stamp = uint32_t(-1000);
    uint32_t last_world3d_stamp = uint32_t(-1000), sust_world3d_stamp = uint32_t(-1000);
};
extern WsState g_ws;

inline uint32_t ws_now() { return static_cast<uint32_t>(s_frame_count); }
int gpu_ws_present_native_43();
// The present gate's answer within the executing GP0 command (-1: not asked yet, or outside one).
extern int g_ws_gate_memo;
// The mode, the 2D switch, the state-word gate or the motion-video cache changed.
void ws_gate_inputs_changed();
inline int ws_present_43() {
    if (g_ws.mode == 0) return 0;
    return g_ws_gate_memo >= 0 ? g_ws_gate_memo : gpu_ws_present_native_43();
}
inline bool ws_wider_than_43() { return 3 * g_ws.num > 4 * g_ws.den; }
// Native-wide side width by the layout alone (local viewport side, else the aspect formula),
// without the present gate.
int ws_side_width_raw();
// Viewport of the HUD tests: left X, width (local half or display width, 320 when 0), rows.
struct WsViewport {
    int left, width, height;
};
WsViewport ws_hud_viewport();
// Cone and angle counters for the report.
void ws_cone_debug(struct GpuWsDebug* out);
void ws_prepass_debug(struct GpuWsDebug* out);
// The 8-slot tag lookup of a packet address (minus 4 first, then the address); 1 with its anchor.
int ws_tag_lookup(uint32_t src, int* anchor);

// What the per-primitive decisions derive from the display registers, the draw area, the recorded
// frame buffers, the split-screen note and the configuration: computed on first use after any of
// them changed (gpu_ws_geometry_changed). The present gate is not part of it; it is asked per use.
struct WsGeom {
    GpuDisplayInfo disp;
    int rows, width;  // display rows (240 when 0) and width (320 when 0)
    // Local viewport layout: lv_set when the outputs were written, lv its result.
    int lv_set, lv, lv_x, lv_half, lv_total, lv_side;
    int disp_w, side;          // ws_disp_w(), ws_side_width_raw()
    int vp_left, vp_width;     // local viewport X and half width, else 0 and the display width
    int da[4];                 // draw area left, top, right, bottom
    int lv_target, lv_target_x;  // the draw area is the local viewport, at that X
    int disp_target;           // the draw area overlaps the shown picture (neither off nor 24-bit)
    int da_fb;                 // the draw area's left edge is a recorded frame buffer
    int widen;                 // native wide would widen the draw area, present gate aside
    int wide_left, wide_right;
};
extern WsGeom g_ws_geom;
extern bool g_ws_geom_valid;
void ws_geom_refresh();
void ws_geom_targets(WsGeom& g);  // the draw-area fields, from the display and layout fields
inline const WsGeom& ws_geom() {
    if (!g_ws_geom_valid) ws_geom_refresh();
    return g_ws_geom;
}
