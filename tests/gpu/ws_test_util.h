/*
 * Puts the widescreen settings into a known state for tests that share one process. The base setup
 * resets the GPU test state, then clears switches, site tables and margins and ends at 4:3; the
 * two 16:9 setups build on it and differ only in the mode they pass last, 1 to stretch or 2 for
 * native wide. A test calls one of them first and then adds its own settings, since a later call
 * would wipe them.
 */
#pragma once
// Widescreen test setups: every switch back at its default, a 320 x 240 display.
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu_test_util.h"
#include "host_frame.h"

inline void ws_test_fresh() {
    gpu_test_fresh();
    s_frame_count = 1000;
    gpu_ws_forget_sprite_tags();  // an earlier test's tags, stamped near frame 1000, would be fresh again
    gpu_write_gp1(0x08000001);  // 320 wide
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_clear_reveal(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    gpu_ws_set_nw_textured_edges(0, 0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_nw_hud_tag_rects(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    // These setters share one signature, a site list and its count, so one loop empties them all.
    // A setter with extra arrays needs its own call.
    for (auto set : {gpu_ws_set_slti_lower_cull_sites, gpu_ws_set_negsub_cull_sites, gpu_ws_set_vxrange_cull_sites,
                     gpu_ws_set_depth_cull_sites, gpu_ws_set_plane_nx_sites, gpu_ws_set_xclip_load_sites})
        set(nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    // These are the compare immediates that count as screen width and height, put back in case a
    // test replaced them.
    const uint32_t w[2] = {320, 321}, h[2] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    gpu_ws_set_auto_hooks(0, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    gpu_ws_set_auto_ui_squash(0);
    g_ws_bd_margin = 0;
    g_dbg_mode = 0;
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// 16:9 with every frame judged gameplay (a wholly 2D game).
inline void ws_test_stretch_169() {
    // The reset has to come first, because it turns full 2D off and sets the aspect back to 4:3.
    ws_test_fresh();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 1);
}
inline void ws_test_native_169() {
    ws_test_fresh();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
}
