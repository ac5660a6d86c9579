#pragma once
#include <cstdint>

struct CPUState;

// Widescreen and precision state that the GTE asks for.
void psx_ws_note_gte_project(int count);
int gpu_ws_present_native_43();
int gpu_ws_precise_nclip_enabled();
void gpu_pgxp_rederive_enable();
void gpu_texture_correction_set(int flag);
int gpu_texture_correction_enabled();

// Configuration and picture queries (mode 0 off, 1 stretch, 2 native wide).
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_margin_override(int px);  // negative: computed margin
void gpu_ws_reset_frame_cache();
// The display registers, the draw area, the frame-buffer list or the split-screen note changed.
void gpu_ws_geometry_changed();
// While one GP0 command executes nothing the present gate reads can change: between these two
// calls the gate is evaluated at its first use and that answer is reused.
void gpu_ws_command_begin();
void gpu_ws_command_end();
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
int ws_nw_present_width();
int ws_local_viewport_layout(int* out_x, int* out_half, int* out_total, int* out_extra);
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
int psx_ws_x_margin();
int psx_ws_activation_margin();

// The widescreen report of the presentation ring and the debug server.
struct GpuWsDebug {
    int32_t stretch_configured, stretch_active, gameplay, present_43;
    int32_t x_margin, activation_margin, xnum, xden, mode, nw_extra;
    uint64_t frame;
    uint32_t tag_stamp, last_3d_stamp;
    int32_t gte_prev_verts;
    uint32_t sust_world3d_stamp;
    int32_t ovh_prev;
    uint32_t sust_ovh_stamp;
    int32_t auto_squash, dense, prepass_rank;
    uint64_t auto_candidates, auto_transforms;
    uint64_t cone_calls, cone_43_identity, cone_vanilla_keep, cone_visible_keep, cone_guard_keep,
        cone_hysteresis_keep, cone_outside_reject, cone_queue_reject;
    uint32_t cone_queue_highwater[3];
    uint64_t angle_calls, angle_43_identity;
    uint32_t angle_max_vanilla, angle_max_widened;
};
void gpu_ws_get_debug(GpuWsDebug* out);

// HUD hooks used by the GP0 decode.
void psx_ws_sprite_tag(CPUState* cpu);
int psx_ws_prim_is_tagged();
// Forget every sprite tag, as a process that never wrote one (the tags' freshness is judged by
// frame numbers, which a caller that sets the frame counter back would otherwise bring back).
void gpu_ws_forget_sprite_tags();
int ws_tagged_anchor(int* anchor);
int ws_sprt_fixed_transform(int* x, int y, int w);
void ws_auto_ui_transform_quad(int xs[4], int ys[4]);
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(int xs[3]);
int ws_squash_x(int x, int anchor);  // squash about an anchor by the stretch factor
int ws_squash_w(int w);

// Native-wide targets and bounds.
void gpu_ws_set_netplay_local_viewport(int flag, int slot);
void gpu_ws_set_nw_hud_tag_rects(int flag);
int gpu_ws_nw_flat_backdrop_enabled();
extern int g_ws_tex_edge_pct;
int ws_local_viewport_draw_target(int* x);
int ws_display_viewport_draw_target(int* x);
int draw_area_out_bbox(const int xs[3], const int ys[3]);
void draw_area_host_x_bounds(int* left, int* right);
void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]);
void ws_nw_sync_target();
int psx_ws_prim_in_backdrop();
void psx_ws_dbg_gate_frame_snapshot();

// Backdrop hooks (compiled code, the interpreter) and their decision ring.
extern int g_ws_bd_margin;
extern int g_ws_bd_from_interp;
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// The backdrop gate's counts of the last presented frame (primitives asked about, stretched) and
// the wide target it last drew into (bound, base column, width, offset).
extern int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
void psx_ws_bdg_note(int gate, int cur, int base, int w, int off);
int psx_ws_backdrop_x(int32_t v);
int psx_ws_backdrop_value(int32_t v, int extend, int32_t aux);
int psx_ws_backdrop_preload();
int psx_ws_is_backdrop_site(uint32_t pc);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wc, int32_t in, int32_t out, int ext, int cam, int cnt,
                               uint32_t base, uint32_t dl);
int psx_ws_backdrop_ring_json(char* buf, int size);

// Automatic HUD detection: the linked-list prepass and its validation against what is drawn.
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_validate_linked_list_header(uint32_t addr, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t addr, uint32_t count);
int ws_auto_ui_anchor(int* anchor);
int psx_ws_ui_groups_json(char* buf, int size);
uint64_t ws_packet_hash(const uint32_t* words, int count);
extern uint64_t ws_auto_ui_transform_count;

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
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);  // rows, -1 cannot open

// Background column streaming (native wide).
int gpu_ws_bg2d_set_parent_links(int flag);
void gpu_ws_qrz5_set_freshfix(int flag);
int gpu_ws_qrz5_freshfix_get();
uint64_t gpu_ws_qrz5_refill_cols();
int gpu_ws_qrz5_validate(int* bad);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t c, int32_t mask);
int psx_ws_bg2d_undercap(int32_t n, int32_t cap);
int32_t psx_ws_qrz5_bg_startx(int32_t x);
int32_t psx_ws_qrz5_bg_stream_left(int32_t x);
int32_t psx_ws_qrz5_bg_stream_right(int32_t x);
int32_t psx_ws_qrz5_bg_cols(int32_t n);
int32_t psx_ws_qrz5_bg_startcol(int32_t c);
int psx_ws_qrz5_bg_undercap(int32_t n);
uint32_t psx_ws_qrz5_bg_bufbase(uint32_t a);
void psx_ws_qrz5_bg_refill_all();
void psx_ws_qrz5_bg_stage_init();
