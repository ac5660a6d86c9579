/*
 * Normalises widescreen settings and stores them in the shared g_ws state, which the rest of the
 * widescreen code reads. Flags become 0 or 1 and pixel guards are limited to 0 to 256. Setters
 * whose value feeds the cached gate or the geometry also announce the change.
 */
#include "gpu/gpu_ws_config.h"

#include <algorithm>

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_state.h"

int g_ws_engaged;

void gpu_ws_set_full_2d(int on) {
    g_ws.full_2d = on ? 1 : 0;
    ws_gate_inputs_changed();
}
void gpu_ws_set_gte_game_mode(int on) { g_ws.gte_game_mode = on ? 1 : 0; }

void gpu_ws_set_precise_nclip(int on) {
    g_ws.precise_nclip = on ? 1 : 0;
    // Precision tracking has several users, so turning this option off leaves it on while texture
    // or geometry correction still needs it.
    pgxp_set_enabled(gpu_texture_correction_enabled() ? 1 : (gte_geometry_correction_enabled() || g_ws.precise_nclip));
}

void gpu_ws_set_clear_reveal(int on) { g_ws.clear_reveal = on ? 1 : 0; }

void gpu_ws_set_gameplay_state_gate(unsigned address, const uint32_t* values, int count) {
    g_ws.gate_addr = address;
    // A null list counts as empty whatever count says, and a count of 20 keeps the first 16
    // values.
    g_ws.gate_n = values ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < g_ws.gate_n; i++) g_ws.gate_values[i] = static_cast<int32_t>(values[i]);
    ws_gate_inputs_changed();
}

void gpu_ws_set_cull_guard_pixels(int pixels) { g_ws.cull_guard = std::clamp(pixels, 0, 256); }
void gpu_ws_set_activation_guard_pixels(int pixels) { g_ws.activation_guard = std::clamp(pixels, 0, 256); }

void gpu_ws_set_nw_hud_corners(int on) { g_ws.nw_hud_corners = on ? 1 : 0; }
void gpu_ws_set_nw_left_hud_packet_range(unsigned lo, unsigned hi) {
    // Masking to 29 bits drops the segment bits, so 0x80012340 is stored as 0x00012340.
    g_ws.nw_left_lo = lo & 0x1FFFFFFF;
    g_ws.nw_left_hi = hi & 0x1FFFFFFF;
}
void gpu_ws_set_nw_backdrop(int on) { g_ws.nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { g_ws.nw_flat_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { g_ws.nw_phase_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_textured_edges(int on, int scale) {
    g_ws.nw_textured_edges = on ? 1 : 0;
    g_ws_tex_edge_pct = scale;
}
void gpu_ws_set_nw_hud_tag_rects(int on) { g_ws.nw_hud_tag_rects = on ? 1 : 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return g_ws.nw_flat_backdrop; }

void gpu_ws_set_netplay_local_viewport(int flag, int slot) {
    g_ws.lv_cfg = flag != 0;
    // Any slot other than 1 is stored as 0.
    g_ws.lv_slot = slot == 1;
    gpu_ws_geometry_changed();
    ws_nw_sync_target();
}
