#pragma once
// Native code shards: the loader that finds compiled shards in the cache, registers their entry
// points as candidates and runs one natively only while guest RAM is proven to hold the code it
// was compiled from. The core offers RAM PCs through overlay_loader_dispatch (and call
// instructions through overlay_loader_call_native); stores into watched code reach
// overlay_loader_note_code_write and overlay_loader_active_write_check before the bytes change.
#include <cstdint>

#include "core/overlay_ports.h"  // g_overlay_flush_pending_cycles, g_call_unit_depth

struct CPUState;
struct PgxpHooks;

// Start-up and cache.
void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash);
void overlay_loader_rescan();
const char* overlay_loader_arch_abi();  // "linux-x64"
int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc);
// Native backend: 1 gcc, 3 tcc (0 auto, 4 auto-no-gcc as wanted kinds).
int overlay_backend_resolve(const char* wanted, int gcc_toolchain);
const char* overlay_backend_name(int kind);
int overlay_backend_active();
const char* overlay_backend_last_msg();
int overlay_path_canonicalize(const char* path, char* out, int out_size);
int path_component_eq(const char* path, const char* name);
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc);
int cache_path_is_bios_resident(const char* path);

// Host operations that live above this library (GTE, widescreen hooks, PGXP): start-up hands
// them over before overlay_loader_init so that every shard sees the whole table.
struct OverlayHostOps {
    void (*gte_execute)(CPUState* cpu, uint32_t command);
    int (*psx_ws_backdrop_x)(int32_t v);
    int (*psx_ws_x_margin)();
    void (*psx_ws_sprite_tag)(CPUState* cpu);
    int (*psx_ws_backdrop_value)(int32_t v, int extend, int32_t aux);
    uint32_t (*gte_read_data)(CPUState* cpu, uint32_t reg);
    uint32_t (*gte_read_ctrl)(CPUState* cpu, uint32_t reg);
    void (*gte_write_data)(CPUState* cpu, uint32_t reg, uint32_t value);
    void (*gte_write_ctrl)(CPUState* cpu, uint32_t reg, uint32_t value);
    int32_t (*psx_ws_player_x_bound)(int32_t bound);
    void (*gte_precision_store_word)(uint32_t address, uint32_t reg);
    int32_t (*psx_ws_depth_bound)(int32_t bound);
    int32_t (*psx_ws_plane_nx)(int32_t nx);
    int32_t (*psx_ws_xclip_bound)(int32_t bound);
    int (*psx_ws_cull_keep_result)(int game_result, int keep);
    int (*psx_ws_aspect_cone_result)(uint32_t pc, int vanilla, uint32_t obj, int32_t x, int32_t z, int32_t y);
    int (*psx_ws_angle_widen)(int32_t angle);
    const PgxpHooks* pgxp_hooks_table;
};
void overlay_loader_set_host_ops(const OverlayHostOps& ops);
// The table handed to every shard's overlay_init (44 slots).
const void* const* overlay_host_callbacks();

// Shard dispatch: 1 when native code ran for pc (the CPU pc then holds the next PC).
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t offset);
int overlay_find_by_range(uint32_t phys);
void overlay_post_dispatch_irq_pump(CPUState* cpu);
int overlay_unit_defer_enabled();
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
int overlay_loader_load_frozen();
void overlay_loader_clear_lazy_miss();
int overlay_loader_registered_count();
void overlay_loader_check_cache();
// Overlay capture around CD-ROM DMA into RAM.
void overlay_capture_before_dma(uint32_t addr, uint32_t len);
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes);

// Host operations of the callback table that this library provides (slots 0, 1, 2, 16).
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);

// Publication of a shard written into the cache while the game runs.
struct OverlayPreparedShard;
OverlayPreparedShard* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPreparedShard* prepared);
void overlay_loader_discard_prepared(OverlayPreparedShard* prepared);

// Status and control.
uint32_t overlay_loader_native_inprogress();
uint32_t overlay_loader_get_inprogress();  // guest address whose native shard code runs, 0 when none
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
int overlay_loader_native_block_add(uint32_t pc);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(uint32_t* out, int n);
uint64_t overlay_loader_native_block_hits();
void overlay_loader_cps_probe_set(uint32_t pc);
const char* overlay_loader_last_msg();
void overlay_loader_set_irq_suppress(int on, uint32_t rate);
int overlay_loader_call_unit_depth();
uint64_t overlay_loader_gen_fastpath();
int overlay_loader_range_link_count();
int overlay_loader_range_index_overflow();
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();
uint64_t overlay_loader_candidate_overflow();
uint64_t overlay_loader_pair_aliases();

// The loader's figures, as values.
struct OverlayLoaderCounters {
    uint32_t loads, invalidations, unregistered;
    uint64_t disp_native, disp_interp, stale_blocked;
    uint32_t last_write_pc, last_write_addr, last_write_size;
    uint32_t regions;  // shards found identical to a loaded pair
    uint32_t revalidations;
};
struct OverlayLoaderStatus {
    int active, valid_count, regions_checked;
    const char* cache_dir;
    const char* game_id;
    const int32_t* checked;  // the regions_checked examined region starts
    uint32_t last_crc;
    int last_file_found;
};
struct OverlayDispatchCounts {
    uint64_t native, interp, would_run, diffgate, calls_total;  // calls_total: native calls made
};
struct OverlayReloadDebug {
    int valid, cands, shards;
    uint64_t selfmod, rehashes, rehash_miss;
    uint32_t last_crc;
};
struct OverlayCpsProbe {
    uint32_t pc, count, found;
    int cand, nrange, matched, outcome, inrange;
};
struct OverlayIrqSuppress {
    int on;
    uint32_t rate;
    uint64_t suppressed;
};
struct OverlayCiSkipDiag {
    uint64_t unit, supp, none, sr, deliv, enter;
};
struct OverlayLoadTiming {
    uint64_t total_us, max_us, last_us;
};
struct OverlayHotNative {
    uint32_t entry;
    uint64_t count;
};
struct OverlayBadEntryStats {
    uint32_t owner, pc;
    uint64_t count;
};
OverlayLoaderCounters overlay_loader_counters();
OverlayLoaderStatus overlay_loader_status();
OverlayDispatchCounts overlay_loader_get_dispatch_counts();
OverlayReloadDebug overlay_loader_reload_debug();
OverlayCpsProbe overlay_loader_cps_probe();
OverlayIrqSuppress overlay_loader_irq_suppress();
OverlayCiSkipDiag overlay_loader_get_ci_skip_diag();
OverlayLoadTiming overlay_loader_get_load_timing();
// The hottest native entry since the last take (PSX_RUNTIME_PERF_DIAG), and the counts start over.
OverlayHotNative overlay_loader_take_hot_native();
OverlayBadEntryStats overlay_loader_bad_entry_stats();

// The same figures through out-pointers, for the debug server's commands and the crash report
// until they read the values above.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               int cache_dir_size, char* game_id, int game_id_size, uint32_t* checked,
                               int max_checked, int* checked_out, uint32_t* last_crc, int* last_file_found);
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* last_write_pc, uint32_t* last_write_addr, uint32_t* last_write_size,
                                 uint32_t* regions, uint32_t* revalidations);
void overlay_loader_get_reload_debug(int* valid, uint64_t* selfmod, int* cands, int* shards, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_miss, uint32_t* last_crc2);
void overlay_loader_cps_probe_get(uint32_t* pc, uint32_t* count, uint32_t* found, int* cand, int* nrange,
                                  int* matched, int* outcome, int* inrange);
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed);

// Every loader message as it is written (tests, the debug server); null to stop.
void overlay_loader_set_log_observer(void (*observer)(const char* msg));
// Test support: forget every shard, candidate and counter (the libraries stay open).
void overlay_loader_reset_for_tests();
