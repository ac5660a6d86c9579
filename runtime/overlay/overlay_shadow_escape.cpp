// What the core calls when it leaves guest code non-locally (exception delivery, an RFE or
// scheduler escape) or switches guest threads: a shadow comparison caught in the middle is cleaned
// up, and a thread switch during its native run is turned into a bail.
#include "core/psx_bios_backend.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_loader_internal.h"

using namespace ovl;

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    if (g_loader.shadow_running && g_loader.shadow_epoch >= epoch && g_loader.shadow_cleanup) g_loader.shadow_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    if (g_loader.shadow_running && g_loader.shadow_cleanup) g_loader.shadow_cleanup();
}

// Called where the core is about to switch guest threads: the switch proceeds unless a
// comparison's native run is in progress. A data-shard recording does not survive it.
int overlay_loader_shadow_native_thread_switch_bail() {
    if (!g_loader.shadow_running || g_loader.shadow_cand < 0) {
        ds_note_thread_switch();
        return 0;
    }
    g_loader.shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}
