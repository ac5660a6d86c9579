#pragma once
#include <cstdint>

// Widescreen and precision state that the GTE asks for.
void psx_ws_note_gte_project(int count);
int gpu_ws_present_native_43();
int gpu_ws_precise_nclip_enabled();
void gpu_pgxp_rederive_enable();
void gpu_texture_correction_set(int flag);
int gpu_texture_correction_enabled();

// Configuration and picture queries (mode 0 off, 1 stretch, 2 native wide).
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_reset_frame_cache();
int ws_mode();
int ws_xnum();
int ws_xden();
uint32_t ws_anchor_addr();
int ws_hud_sprt();
int ws_nw_backdrop();
int ws_clear_reveal();
int ws_native_wide_active();
int ws_disp_w();
int ws_disp_x();
int ws_nw_offset();
int ws_nw_extra();
int ws_local_viewport_layout(int* out_x, int* out_half, int* out_total, int* out_extra);
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
int psx_ws_x_margin();
int psx_ws_activation_margin();

// HUD hooks used by the GP0 decode.
int psx_ws_prim_is_tagged();
int ws_tagged_anchor(int* anchor);
int ws_sprt_fixed_transform(int* x, int y, int w);
void ws_auto_ui_transform_quad(int xs[4], int ys[4]);
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(int xs[3]);
int ws_axis_aligned_quad(const int xs[4], const int ys[4]);

// Native-wide targets and bounds.
int ws_local_viewport_draw_target(int* x);
int ws_display_viewport_draw_target(int* x);
int draw_area_out_bbox(const int xs[3], const int ys[3]);
void draw_area_host_x_bounds(int* left, int* right);
void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]);
void ws_nw_sync_target();
int psx_ws_prim_in_backdrop();

// Primitive census (one record per drawing command while on).
struct GpuCensusRecord {
    uint32_t frame;
    uint32_t src_addr;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t xmin, xmax;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(GpuCensusRecord) == 24);
int gpu_ws_census_on();
void gpu_ws_census_set(int flag);
uint64_t gpu_ws_census_seq();
void ws_census_record(const GpuCensusRecord& rec);
const GpuCensusRecord* ws_census_ring();
