/*
 * Receives the core's GPU port traffic without drawing anything. Words written to the ports are
 * kept in g_fake_gpu and status reads return values set there, while the vblank tick can run a
 * test's own callback. The widescreen queries below answer as if the feature were off, so code
 * that consults them behaves like the plain guest instructions. core_fake_gpu_reset must run first
 * to install the port table.
 */
#include "core_fake_gpu.h"

#include "gpu/gpu.h"
#include "gpu/gpu_core_hooks.h"

CoreFakeGpu g_fake_gpu;

void core_fake_gpu_reset() {
    g_fake_gpu = CoreFakeGpu{};
    g_gpu_ports = gpu_core_ports();
}

void gpu_init() {}
void gpu_reset_state(int) {}
void gpu_write_gp0(uint32_t w) {
    core_fake_note("gp0 %08X", w);
    // The vector is filled whether or not logging is on; the log line adds the order relative to
    // other devices.
    g_fake_gpu.gp0.push_back(w);
}
void gpu_write_gp1(uint32_t w) {
    core_fake_note("gp1 %08X", w);
    g_fake_gpu.gp1.push_back(w);
}
uint32_t gpu_read_gpustat() { return g_fake_gpu.gpustat; }
uint32_t gpu_read_gpuread() { return g_fake_gpu.gpuread; }
void gpu_set_gp0_source(uint32_t a) { g_fake_gpu.gp0_source.push_back(a); }
void gpu_ws_begin_linked_list() {}
void gpu_ws_end_linked_list() {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
void gpu_ws_restore_linked_list_rank(int) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_vblank_tick() {
    core_fake_note("gpu_vblank_tick");
    ++g_fake_gpu.vblank_ticks;
    // Runs after the count is raised, so the callback sees a total that includes this tick. The
    // test matters because calling an empty std::function throws.
    if (g_fake_gpu.on_vblank) g_fake_gpu.on_vblank();
}
void gpu_set_vblank_callback(void (*)()) {}
void gpu_vblank_arm_deferred_present() {}
int gpu_vblank_present_pending() { return 0; }
void gpu_vblank_flush_present() {}
void gpu_vblank_release_present_flush_guard() {}
void gpu_vblank_clear_deferred_present() { ++g_fake_gpu.deferred_clears; }
// There is no video memory here: both pointers are null and the size is 0.
uint16_t* gpu_get_vram() { return nullptr; }
uint16_t* gpu_get_vram_ptr() { return nullptr; }
uint32_t gpu_get_vram_bytes() { return 0; }

// Widescreen as the interpreter sees it: no sites, no margin.
#include "gpu/gpu_ws_sites.h"
uint8_t g_ws_interp_on, g_ws_interp_auto, g_ws_site_bits[512];
int g_ws_bd_from_interp;
int psx_ws_x_margin() { return 0; }
int psx_ws_activation_margin() { return 0; }
int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
// Answers "not a site" and leaves the output argument unwritten, so callers must not read it after
// a 0.
int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_auto_cull_on() { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
// With no margin to add, these comparisons reduce to what the guest instruction itself would
// compute.
int psx_ws_cull_slti(int32_t v, int32_t imm) { return v < imm; }
// The immediate is sign-extended from its low 16 bits, so 0xFFFF compares as -1 and v = -2 gives
// 1.
int psx_ws_cull_slti_lower(int32_t v, int32_t imm) { return v < static_cast<int16_t>(imm); }
int psx_ws_cull_bltz(int32_t v) { return v < 0; }
// v is narrowed to a signed halfword and then compared unsigned, so negatives become huge: 0xFFFF
// against 320 gives 0, while 0x10005 narrows to 5 and gives 1.
int psx_ws_cull_sltiu(int32_t v, int32_t imm) { return static_cast<uint32_t>(static_cast<int16_t>(v)) < static_cast<uint32_t>(imm); }
// Here v is zero-extended and the immediate sign-extended: an immediate of 0xFFF0 becomes
// 0xFFFFFFF0, which every 16-bit v is below.
int psx_ws_cull_vxrange(int32_t v, int32_t imm) { return static_cast<uint16_t>(v) < static_cast<uint32_t>(static_cast<int16_t>(imm)); }
// The four bound helpers return their input, so no limit is widened.
int32_t psx_ws_xclip_bound(int32_t b) { return b; }
int32_t psx_ws_player_x_bound(int32_t b) { return b; }
int32_t psx_ws_depth_bound(int32_t b) { return b; }
int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
int psx_ws_angle_site(uint32_t, uint32_t, uint32_t*) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
void psx_ws_site_check(uint32_t, uint32_t) {}
// Takes the low halfword as signed: 0xFFF0 becomes -16.
int psx_ws_backdrop_x(int32_t v) { return static_cast<int16_t>(v); }
int psx_ws_backdrop_preload() { return 0; }
int psx_ws_backdrop_value(int32_t v, int, int32_t) { return v; }
void psx_ws_backdrop_ring_note(uint32_t, int, int, int32_t, int32_t, int, int, int, uint32_t, uint32_t) {}
