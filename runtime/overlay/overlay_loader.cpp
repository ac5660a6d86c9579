#include "overlay/overlay_loader.h"

#include <initializer_list>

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

namespace {
template <typename T>
void put(T* p, T v) {
    if (p) *p = v;
}
void put_text(char* p, int size) {
    if (p && size > 0) p[0] = 0;
}
}  // namespace

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t*, int,
                               int* checked_out, uint32_t* last_crc, int* last_file_found) {
    put(active, 0);
    put(valid_count, 0);
    put(regions_checked, 0);
    put_text(cache_dir, cache_dir_size);
    put_text(game_id, game_id_size);
    put(checked_out, 0);
    put(last_crc, 0u);
    put(last_file_found, 0);
}

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* regions, uint32_t* revalidations) {
    for (uint32_t* p : {loads, invalidations, unregistered, last_write_pc, last_write_addr, last_write_size, regions,
                        revalidations})
        put(p, 0u);
    for (uint64_t* p : {disp_native, disp_interp, stale_blocked}) put(p, uint64_t{0});
}

int overlay_loader_load_frozen() { return 0; }
uint32_t overlay_loader_get_inprogress() { return 0; }
