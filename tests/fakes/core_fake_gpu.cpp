#include "core_fake_gpu.h"

#include "gpu/gpu.h"

CoreFakeGpu g_fake_gpu;

void core_fake_gpu_reset() { g_fake_gpu = CoreFakeGpu{}; }

void gpu_init() {}
void gpu_reset_state(int) {}
void gpu_write_gp0(uint32_t w) {
    core_fake_note("gp0 %08X", w);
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
void gpu_vblank_tick() {
    core_fake_note("gpu_vblank_tick");
    ++g_fake_gpu.vblank_ticks;
    if (g_fake_gpu.on_vblank) g_fake_gpu.on_vblank();
}
void gpu_set_vblank_callback(void (*)()) {}
void gpu_vblank_arm_deferred_present() {}
int gpu_vblank_present_pending() { return 0; }
void gpu_vblank_flush_present() {}
void gpu_vblank_release_present_flush_guard() {}
void gpu_vblank_clear_deferred_present() { ++g_fake_gpu.deferred_clears; }
uint16_t* gpu_get_vram() { return nullptr; }
uint16_t* gpu_get_vram_ptr() { return nullptr; }
uint32_t gpu_get_vram_bytes() { return 0; }
