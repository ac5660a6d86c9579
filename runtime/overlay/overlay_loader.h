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

// Loader status and counters for the crash report.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int max_checked, int* checked_out, uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* regions, uint32_t* revalidations);
int overlay_loader_load_frozen();
uint32_t overlay_loader_get_inprogress();  // guest address whose native shard code runs, 0 when none
