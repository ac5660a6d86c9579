/*
 * Declares setters that only take values in: none returns a result, so a caller is not told when a
 * value was clamped or rejected. The ones defined alongside the shared state can be called again
 * later, each call replacing the earlier setting.
 */
#pragma once
// Widescreen configuration the start-up pushes from game.toml's [widescreen] tree. Site lists
// arrive as parallel arrays with a count; the GPU core copies what it keeps (addresses masked to
// 29 bits, at most 64 sites per list unless noted).
#include <cstdint>

extern int g_ws_engaged;  // widescreen engages at game entry

void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_full_2d(int on);
// ring_cols must be a positive power of two, or the previous width stays; a negative layer_count
// becomes 0. The other values are stored unchecked.
void gpu_ws_bg2d_configure(int layer_base, int ring_base, int map_size_addr, int layer_stride_addr, int ring_cols,
                           int layer_count, int layer_struct_stride, int packet_cap);
void gpu_ws_set_gte_game_mode(int on);
// Also recomputes whether PGXP is enabled, taking the texture and geometry corrections into
// account.
void gpu_ws_set_precise_nclip(int on);
// A null values pointer empties the list whatever the count.
void gpu_ws_set_gameplay_state_gate(unsigned address, const uint32_t* values, int count);  // up to 16 values
void gpu_ws_set_nw_hud_corners(int on);
// Both bounds are reduced to 29 bits, so either may be given with its segment bits.
void gpu_ws_set_nw_left_hud_packet_range(unsigned lo, unsigned hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
// scale is stored unclamped, even when on is 0.
void gpu_ws_set_nw_textured_edges(int on, int scale);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count);
// Also decides whether the stage-init hook clears the wide margins, which it does only in
// native-wide mode.
void gpu_ws_set_clear_reveal(int on);
// Clamped to 0 to 256, as is the activation guard: 300 becomes 256 and -5 becomes 0.
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
// The three lists have separate counts and need not be equally long.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                    const uint32_t* range, int range_count);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results,
                                int count);
void gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int count);
// The three queue arrays at the end are plain pointers to the compiler despite the [3], so a
// shorter array is not rejected; count does not describe their length.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const int32_t* cos_thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            int object_type_offset, int hysteresis_pixels, int queue_reserve,
                            const uint32_t queue_count_addrs[3], const int32_t queue_capacities[3],
                            const uint32_t queue_type_masks[3]);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
void gpu_ws_set_cull_imms(const uint32_t* w, int w_count, const uint32_t* h, int h_count);  // up to 8 each
void psx_ws_set_backdrop_sites(const uint32_t* sites, int count);                          // up to 16
