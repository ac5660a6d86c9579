#include "machine_hooks.h"

#include "core/memory_game_hooks.h"
#include "core/psx_cycles.h"
#include "debug/debug_core_hooks.h"
#include "devices/devices_core_hooks.h"
#include "gpu/gpu_core_hooks.h"
#include "mods/mods_core_hooks.h"
#include "overlay/overlay_core_hooks.h"
#include "psx_netplay.h"
#include "state/state_core_hooks.h"

namespace {

// The session's answers (this library's netplay) in core's and the shard loader's hook points.
void netplay_register_hooks() {
    g_psx_session_hooks.netplay_active = psx_netplay_active;
    g_psx_session_hooks.cd_bisect_active = psx_netplay_cd_bisect_active;
    g_psx_session_hooks.sim_tick = psx_netplay_sim_tick;
    g_psx_session_hooks.resimulating = psx_netplay_is_resimulating;
    g_psx_session_hooks.is_host = psx_netplay_is_host;
    g_psx_session_hooks.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    g_overlay_resim_query = psx_netplay_is_resimulating;
}

}  // namespace

// Lowest layer first, so that a higher one may replace an entry a lower one filled.
void machine_register_hooks() {
    memory_game_hooks_register();
    devices_register_hooks();
    gpu_register_hooks();
    state_register_hooks();
    debug_register_hooks();
    overlay_register_hooks();
    mods_register_hooks();
    netplay_register_hooks();
}
