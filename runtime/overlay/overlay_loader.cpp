#include "overlay/overlay_loader.h"

// Placeholder until the shard loader lands: no shard ever runs, nothing is captured.
void (*g_overlay_flush_pending_cycles)();
int g_call_unit_depth;

int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
int overlay_loader_is_candidate(uint32_t) { return 0; }
void overlay_loader_note_code_write() {}
void overlay_loader_active_write_check(uint32_t, int) {}
void overlay_loader_resync_validation_after_restore() {}
void overlay_loader_shadow_escape_fixup(uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup() {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
void overlay_loader_set_load_freeze(int) {}
int overlay_loader_load_freeze() { return 0; }
void overlay_loader_clear_lazy_miss() {}
int overlay_loader_registered_count() { return 0; }
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
