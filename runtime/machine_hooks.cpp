#include "machine_hooks.h"

#include "core/fntrace.h"
#include "core/memory_game_hooks.h"
#include "core/psx_cycles.h"
#include "debug/debug_core_hooks.h"
#include "devices/devices_core_hooks.h"
#include "devices/sio_game_hooks.h"
#include "gpu/gpu_core_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "overlay/overlay_core_hooks.h"
#include "overlay/overlay_loader_internal.h"
#include "psx_netplay.h"
#include "state/state_core_hooks.h"

void machine_register_hooks() {
    memory_game_hooks_register();
    sio_game_hooks_register();
    devices_register_core_hooks();
    gpu_register_core_hooks();
    state_register_core_hooks();
    debug_register_core_hooks();
    overlay_register_core_hooks();
    g_psx_session_hooks.netplay_active = psx_netplay_active;
    g_psx_session_hooks.cd_bisect_active = psx_netplay_cd_bisect_active;
    g_psx_session_hooks.sim_tick = psx_netplay_sim_tick;
    g_psx_session_hooks.resimulating = psx_netplay_is_resimulating;
    g_psx_session_hooks.is_host = psx_netplay_is_host;
    g_psx_session_hooks.rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    g_fntrace_hooks.mod_dispatch = mod_runtime_on_dispatch;
    g_fntrace_hooks.xlate_dispatch = text_xlate_on_dispatch;
    g_fntrace_hooks.mod_function_entry = psx_mod_function_entry;
    g_overlay_resim_query = psx_netplay_is_resimulating;
}
