// Stand-ins for the GPU core's widescreen answers and its PGXP switch.
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "fakes/devices_fakes.h"

int g_fake_ws_native_43 = 0;
int g_fake_ws_precise_nclip = 0;
int g_fake_ws_precise_nclip_cfg = 0;
int g_fake_ws_projected = 0;
int g_fake_ws_native_43_queries = 0;

namespace {
int s_texture_correction = 0;

void psx_ws_note_gte_project(int count) { g_fake_ws_projected += count; }

int gpu_ws_present_native_43() {
    ++g_fake_ws_native_43_queries;
    return g_fake_ws_native_43;
}

int gpu_ws_precise_nclip_enabled() { return g_fake_ws_precise_nclip; }

void gpu_pgxp_rederive_enable() {
    pgxp_set_enabled(s_texture_correction ? 1 : (gte_geometry_correction_enabled() || g_fake_ws_precise_nclip_cfg));
}

}  // namespace

// The GTE's entries, filled at start and again by fake_devices_reset, as the GPU fills them when it registers.
static const bool s_registered = (fake_devices_reset(), true);

void gpu_texture_correction_set(int flag) {
    s_texture_correction = flag != 0;
    gpu_pgxp_rederive_enable();
}

void fake_devices_reset() {
    g_fake_cycle = 0;
    g_fake_gte_last_latency = 0;
    g_fake_gte_set_calls = 0;
    g_fake_ws_native_43 = 0;
    g_fake_ws_precise_nclip = 0;
    g_fake_ws_precise_nclip_cfg = 0;
    g_fake_ws_projected = 0;
    g_fake_ws_native_43_queries = 0;
    s_texture_correction = 0;
    g_gte_ws_hooks = {psx_ws_note_gte_project, gpu_ws_present_native_43, gpu_ws_precise_nclip_enabled,
                      gpu_pgxp_rederive_enable};
}
