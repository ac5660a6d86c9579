#pragma once
// Widescreen state shared by the GPU core's widescreen files (configuration, stamps, switches).
#include <cstdint>

#include "host_frame.h"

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
    uint32_t gte_frame = uint32_t(-1);
    int gte_count = 0, gte_prev_verts = 0;
    uint32_t last_gte_stamp = uint32_t(-1000);
    uint32_t last_world3d_stamp = uint32_t(-1000), sust_world3d_stamp = uint32_t(-1000);
};
extern WsState g_ws;

inline uint32_t ws_now() { return static_cast<uint32_t>(s_frame_count); }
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
