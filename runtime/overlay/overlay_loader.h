#pragma once
#include <cstdint>

struct CPUState;

// Installed by a running native shard to flush the cycles it accumulated; every bus write calls it first.
extern void (*g_overlay_flush_pending_cycles)();
// Open native call units (shard code running below the dispatcher).
extern int g_call_unit_depth;

// Shard dispatch: 1 when native code ran for pc (the CPU pc then holds the next PC).
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t offset);
// Guards and escapes.
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t off, int width);
void overlay_loader_resync_validation_after_restore();
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
int overlay_loader_shadow_native_thread_switch_bail();
// Lazy loading freeze (the determinism self-check keeps the native code set fixed), the lazy-miss
// cache, and the number of registered shard entries.
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_freeze();
void overlay_loader_clear_lazy_miss();
int overlay_loader_registered_count();
// Overlay capture around CD-ROM DMA into RAM.
void overlay_capture_before_dma(uint32_t addr, uint32_t len);
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes);
