#pragma once
// The shard loader's tables, shared by its files (cache and index, loading, dispatch). Everything
// here runs on the emulation thread; only s_native_inprogress is read from another thread.
#include <atomic>
#include <cstdint>

#include "overlay/overlay_loader.h"
#include "overlay/overlay_manifest.h"

struct CPUState;
struct ShardImage;
struct ShardFileId;
struct ShardExports;

namespace ovl {

constexpr int kCacheIdxCap = 4096;
constexpr int kLazyManCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kCandCap = 32768;
constexpr int kIdxSlots = 65536;
constexpr int kRangeLinkCap = 262144;
constexpr int kMaxDlls = 4096;
constexpr int kMaxLoadedPaths = 4096;
constexpr int kMaxPairs = 4096;
constexpr int kPathMax = 768;
constexpr int kPages = 512;
constexpr int kMissRows = 16384;
constexpr int kRangeCacheRows = 16384;
constexpr int kActiveMax = 64;
constexpr int kRingRows = 16384;
constexpr int kBlockMax = 64;
constexpr int kCheckedMax = 256;
constexpr uint32_t kRamSize = 0x200000;

inline uint32_t hash16(uint32_t e) { return (e * 0x9E3779B1u) & 0xFFFF; }

struct OverlayCacheEntry {
    uint32_t region, crc;
    int64_t mtime;
    int32_t records, indexed;
    uint8_t tier, has_manifest, load_failed;
    int32_t bios_resident, suppressed;
    char path[kPathMax];
};

struct OverlayLazyManifest {
    int32_t cache_row;
    OverlayManifestRecord rec;
    int32_t pagegen_sum;
    uint8_t state;  // 255 untested, 0 matches, 1 does not
    int32_t next_entry, next_bundle;
};

struct OverlayRangeLink {
    int32_t row, next;
};

struct OverlayCandidate {
    uint32_t addr;
    void (*fn)(CPUState*);
    uint32_t starts[kOverlayMaxRanges], lengths[kOverlayMaxRanges];
    int32_t nranges;
    uint32_t crc;
    int32_t val_gen;
    int32_t state;  // 0 valid, 1 stale, 2 blacklisted
    int32_t dll;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t device_touch;
};

struct OverlayIdxSlot {
    uint32_t entry;  // physical, 0 empty
    int32_t first;
};

struct OverlayLoadedPair {
    uint64_t pair_id;
    OverlayManifestRecord* recs;
    int32_t count, tier, provenance;
};

// Cache and lazy index (overlay_cache.cpp).
extern OverlayCacheEntry* s_cache_idx;
extern int s_cache_idx_count;
extern OverlayLazyManifest* s_lazy_man;
extern int s_lazy_man_n;
extern int32_t s_lazy_entry_head[kIdxSlots], s_lazy_entry_tail[kIdxSlots];
extern int32_t s_lazy_bundle_head[kCacheIdxCap];
extern OverlayRangeLink* s_lazy_range_links;
extern int s_lazy_range_link_n;
extern int32_t s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
extern int s_lazy_man_overflow;
extern uint32_t s_exact_entry_bitmap[16384];
extern int s_active;
extern char s_cache_root[512];
extern char s_game_id[64];
extern uint32_t s_config_hash;
extern char s_cache_root_canon[kPathMax];
extern int s_cache_root_canon_state;  // 0 not tried, 1 ok, -1 failed
extern uint32_t s_last_crc;
extern int s_hot_counting;

// Candidates and loading (overlay_load.cpp).
extern OverlayCandidate* s_cand;
extern int s_cand_n;
extern OverlayIdxSlot* s_idx;
extern OverlayRangeLink* s_range_links;
extern int s_range_link_n;
extern int32_t s_range_page_head[kPages], s_range_page_tail[kPages];
extern int s_range_index_overflow;
extern uint32_t s_range_candidate_generation;
extern int s_ndlls;
extern void (*s_dll_flush[kMaxDlls])();
extern int s_valid_count;
extern uint64_t s_cand_overflow, s_pair_aliases;
extern int32_t s_checked[kCheckedMax];
extern int s_nchecked;
extern int s_last_file_found;

// Dispatch (overlay_dispatch.cpp).
extern int s_native_exec, s_load_freeze, s_diff_mode;
extern uint32_t s_diff_addr;
extern std::atomic<uint32_t> s_native_inprogress;
extern int s_active_stack[kActiveMax];
extern int s_active_depth;
extern uint64_t s_disp_native, s_disp_interp, s_gen_fastpath, s_rehashes, s_rehash_miss, s_revalidations,
    s_invalidations, s_stale_blocked, s_selfmod, s_would_run_native, s_diffgate_interp, s_native_calls_total;
extern uint64_t s_bad_entry_count;
extern int g_native_bad_entry;

// Host operation table and the interrupt policy around native calls.
extern void* s_callbacks[44];
extern int s_suppress_irq;
extern uint32_t s_irq_ratelimit, s_irq_budget_cycles;
extern int64_t s_irq_last_check_cycle;
extern int s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
extern uint64_t s_irq_callcount, s_irq_suppressed;
extern uint64_t s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter;
extern int s_shadow_running;  // a shadow comparison runs
extern uint32_t s_bad_owner, s_bad_pc;

// Messages.
void loader_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Libraries set aside (overlay_set_aside.cpp). shard_image_prepare reads and checks the library
// at path before anything opens it; false when it is set aside now or was earlier (one line
// either way). shard_set_aside names a refusal in one line and, when it lasts, records it in the
// folder's record with the file's identity (id null: the file's identity now).
bool shard_image_prepare(const char* path, ShardImage* img);
void shard_set_aside(const char* path, const ShardFileId* id, const char* reason, bool lasting = true);
// The records are read again at the next query (each scan).
void set_aside_forget();
// The manifest's records and the library's func_ exports one for one (a library without a symbol
// table: nothing to compare). With a path, a mismatch is logged with the first entry that lacks
// its export or the first export that lacks its record.
bool exports_match_manifest(const char* path, const ShardExports& exports, const OverlayManifestRecord* recs, int count);

// Cross-file operations.
void overlay_fill_callbacks();
void scan_cache_dir();
// exports: the func_ exports of a given library (null: unknown); a library opened here reads its own.
int load_one_dll(const char* path, void* lib, const ShardExports* exports = nullptr);
void load_bios_resident_shards();
int try_load_region(uint32_t phys);
int lazy_man_matches(int row);
int cache_row_of_path(const char* path);
int path_is_loaded(const char* path);
void advance_loader_gen();
void dispatch_reset_tables();
void dispatch_read_env();
void set_exact_bit(uint32_t entry);
int exact_bit(uint32_t phys);
int candidate_rows_containing(uint32_t phys);
int cand_holds(int c, uint32_t phys);  // a range of candidate c contains phys
// Trust boundary of the cache: 1 when path's canonical form lies under the canonical cache root.
int path_inside_cache_root(const char* path, char* canon, int canon_size);
int folder_trusted(const char* path);
// 1 when path exists and resolves outside the canonical cache root (or the root does not resolve).
int path_leaves_cache_root(const char* path);
int cand_passes(int c, bool count_fastpath);
int idx_find(uint32_t phys);
int loaded_pair_find(int tier, int provenance, uint64_t pair_id, const OverlayManifestRecord* recs, int count);
// The shared-library layer: a checked image opened from its private copy (immediate binding);
// *copy_failed set when no private copy could be made (a refusal that says nothing of the file).
void* psx_overlay_posix_library_open(const ShardImage& image, char* err, int err_size, bool* copy_failed = nullptr);
void* psx_overlay_posix_library_symbol(void* lib, const char* name);
void* psx_overlay_posix_library_entry(void* lib, uint32_t entry);
void psx_overlay_posix_library_close(void* lib);

}  // namespace ovl

// What the loader asks of the frontend: whether netplay re-simulates, and the host frame number.
int overlay_netplay_resimulating();
uint32_t overlay_frame_counter();
// The netplay question, replaceable by tests.
extern int (*g_overlay_resim_query)();
namespace ovl {
// A miss-cache row stands for this physical PC at the current generations.
int miss_cache_holds(uint32_t phys);
// Forgets every shard and candidate; the range index's list heads back to empty.
void candidates_reset();
// The region start lazy loading computes for a physical PC.
uint32_t lazy_region_start(uint32_t phys);
// Page-generation sum of a candidate's ranges now.
int32_t cand_pagegen(int ci);
// Shadow diff: selection, the gates' questions, the comparison itself, and the reset.
int cand_selected_for_diff(int ci);
int shadow_gate_holds(int ci, uint32_t pc);
int shadow_in_native_of(int ci);
void run_shadow_diff(CPUState* cpu, int ci, uint32_t pc);
// The comparison as the dispatcher reaches it: installed by overlay_loader_init and
// overlay_loader_set_diff_mode, so that code which only offers PCs does not link it.
extern void (*s_shadow_run)(CPUState* cpu, int ci, uint32_t pc);
extern void (*s_shadow_reset)();
void shadow_install();
constexpr uint32_t kDiffCleanPasses = 32;
void shadow_escape_cleanup();
void shadow_reset();
// The comparison's state the core's escapes look at (overlay_shadow_escape.cpp); the clean-up is
// reached through a pointer so that the escapes link without the comparison.
extern uint64_t s_shadow_epoch;
extern int s_shadow_cand;  // candidate whose native code runs in the comparison, -1 outside
extern int s_shadow_scheduler_bail;
extern void (*s_shadow_cleanup)();
}  // namespace ovl
