#include "machine_hooks.h"

#include "core/memory_game_hooks.h"
#include "debug/debug_core_hooks.h"
#include "devices/devices_core_hooks.h"
#include "gpu/gpu_core_hooks.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_core_hooks.h"
#include "psx_netplay.h"
#include "state/state_core_hooks.h"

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
