#pragma once
// Culling-compare sites and their hooks: what compiled code and the RAM-code interpreter ask at
// a configured guest instruction. Sites are kept with the segment bits removed, so KUSEG, KSEG0
// and KSEG1 forms of one instruction match. Every hook degrades to the game's own 4:3 result at
// an X margin of 0.
#include <cstdint>

#include "core/dirty_ram_ws.h"  // the interpreter's pre-filter words this module keeps

struct CPUState;

// Site tests (PC compared & 0x1FFFFFFF).
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, int game_result, int* out);

// The interpreter shows each site PC's instruction: a site that does not hold the instruction its
// list names is reported once (stderr) and counted, and never widened. Sites outside RAM and the
// BIOS are dropped by the setters and counted too.
void psx_ws_site_check(uint32_t pc, uint32_t insn);
uint32_t gpu_ws_sites_ignored();

// Automatic cull detection for interpreted code.
int psx_ws_auto_cull_on();
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index);

// Hooks.
int psx_ws_cull_slti(int32_t v, int32_t imm);
int psx_ws_cull_slti_lower(int32_t v, int32_t imm);
int psx_ws_cull_bltz(int32_t v);
int psx_ws_cull_sltiu(int32_t v, int32_t imm);
int psx_ws_cull_vxrange(int32_t v, int32_t imm);
int32_t psx_ws_xclip_bound(int32_t bound);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int psx_ws_cull_keep_result(int game_result, int keep);

// Angle and aspect-cone sites.
int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out);
int psx_ws_angle_widen(int32_t angle);
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t obj, int32_t x, int32_t z, int32_t y);
int psx_ws_aspect_cone_site(CPUState* cpu, uint32_t pc, uint32_t insn, int vanilla, int* out);
struct WsConeSiteDebug {
    uint32_t address;  // | 0x80000000
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsConeSiteDebug* out);

// Rebuilds the pre-filter after a site list, an automatic switch, the mode or the override changed.
void ws_sites_refresh();
