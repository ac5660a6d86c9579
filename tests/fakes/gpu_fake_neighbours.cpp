// Neighbouring subsystems of the GPU core: fatal halt, core's empty trace hooks, mods, serial
// port, GTE/PGXP, the netplay session and the registered CPU.
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "fakes/gpu_fakes.h"
#include "gpu/gpu.h"

[[noreturn]] void psx_fatal(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason);
    std::fflush(stderr);
    std::exit(1);
}
CoreTraceHooks g_core_trace;  // empty: the GPU's trace notes record nothing

// The mod runtime's hooks on the GPU, recorded.
static void fake_mods_vblank() {
    g_gpu_fake.mod_vblank_calls++;
    g_gpu_fake.calls.push_back("mod");
}
static void fake_xlate_upload(int x, int y, int w, int h) {
    g_gpu_fake.text_uploads.insert(g_gpu_fake.text_uploads.end(), {x, y, w, h});
}
static const bool s_mod_hooks = (gpu_set_upload_hook(fake_xlate_upload), gpu_set_vblank_hook(fake_mods_vblank), true);
void sio_zeq_card_unstick_pump() {
    g_gpu_fake.sio_pump_calls++;
    g_gpu_fake.calls.push_back("sio");
}
int sio_hold_present_for_card() { return 0; }

int gte_geometry_correction_enabled() { return g_gpu_fake.geometry_correction; }
int gte_precision_load_word(uint32_t, uint32_t, int*, int*, uint16_t*) { return 0; }
int pgxp_get_precise_vertex(uint32_t, uint32_t, int x, int y, int32_t* px, int32_t* py, int16_t* flags) {
    // With correction on, every vertex sits a quarter pixel right and down of its integer position.
    if (px) *px = x * 65536 + (g_gpu_fake.geometry_correction ? 0x4000 : 0);
    if (py) *py = y * 65536 + (g_gpu_fake.geometry_correction ? 0x4000 : 0);
    if (flags) *flags = 0;
    return g_gpu_fake.geometry_correction ? 2 : 0;
}
void pgxp_set_enabled(int flag) { g_gpu_fake.pgxp_enabled = flag; }

uint64_t s_frame_count = 0;
PsxSessionHooks g_psx_session_hooks = {nullptr, [] { return g_gpu_fake.netplay; }};

CPUState* debug_cpu_ptr = nullptr;
