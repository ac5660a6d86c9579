/*
 * Points the core's overlay port table at the functions for shard dispatch, code-write notices,
 * shadow escapes, DMA capture and data-shard notes, so the core calls them without including their
 * headers.
 */
#include "overlay/overlay_core_hooks.h"

#include "core/overlay_ports.h"
#include "overlay/data_shards.h"
#include "overlay/overlay_loader.h"

void overlay_register_hooks() {
    // The assignment replaces the whole table, so a port left out here falls back to its default.
    // C++ requires the names to stay in the order the struct declares them.
    g_overlay_ports = {.dispatch = overlay_loader_dispatch,
                       .call_native = overlay_loader_call_native,
                       .is_candidate = overlay_loader_is_candidate,
                       .note_code_write = overlay_loader_note_code_write,
                       .active_write_check = overlay_loader_active_write_check,
                       .resync_validation_after_restore = overlay_loader_resync_validation_after_restore,
                       .shadow_escape_fixup = overlay_loader_shadow_escape_fixup,
                       .shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup,
                       .shadow_native_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail,
                       .capture_before_dma = overlay_capture_before_dma,
                       .capture_on_dma = overlay_capture_on_dma,
                       .ds_note_read = ds_note_read,
                       .ds_note_write = ds_note_write,
                       .ds_note_dma_write = ds_note_dma_write};
}
