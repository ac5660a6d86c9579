/*
 * Plugs the save-state layer into the core and the GPU presenters: three polls go into maintenance
 * slots, and four function pointers into the session, fntrace and presenter hook tables.
 */
#include "state/state_core_hooks.h"

#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/psx_cycles.h"
#include "gpu/gpu_present_hooks.h"
#include "state/boot_state.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

void state_register_hooks() {
    psx_register_maintenance_poll(kPollSlotStateLoad, savestate_poll, kPollPeriodic | kPollFullCheck);
    psx_register_maintenance_poll(kPollSlotSelfCheck, psx_selfcheck_poll, kPollPeriodic | kPollFullCheck);
    // psx_rewind_poll is called without arguments, so a captureless lambda adapts it to the
    // (CPUState*, uint32_t) form of the other polls.
    psx_register_maintenance_poll(kPollSlotRewind, [](CPUState*, uint32_t) { psx_rewind_poll(); },
                                  kPollPeriodic | kPollFullCheck);
    g_psx_session_hooks.selfcheck_enabled = psx_selfcheck_enabled;
    g_fntrace_hooks.game_started_capture = boot_state_trigger_capture;
    g_gpu_present_hooks.savestate_menu_image = psx_savestate_menu_overlay_image;
    g_gpu_present_hooks.rewind_image = psx_rewind_overlay_image;
}
