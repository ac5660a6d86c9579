#pragma once
// The shard loader's state and tables, shared by its files (cache and index, loading, dispatch).
#include <atomic>
#include <cstdint>

#include "overlay/overlay_core_hooks.h"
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

// The shard loader's state, one record (g_loader, overlay_loader.cpp): the cache index and the
// lazy manifest index, the candidates and their indexes, the loaded shards, the dispatch switches
// and counters, the host operation table and the interrupt policy around native calls, and the
// shadow comparison's state the core's escapes look at. The large tables live in storage of their
// own and are reached through the pointers here. Everything runs on the emulation thread; only
// native_inprogress is read from another thread.
struct ShardLoader {
    // Cache and lazy index (overlay_cache.cpp).
    OverlayCacheEntry* cache_idx{};  // kCacheIdxCap rows
    int cache_idx_count{};
    OverlayLazyManifest* lazy_man{};  // kLazyManCap rows
    int lazy_man_n{};
    int32_t* lazy_entry_head{};   // kIdxSlots
    int32_t* lazy_entry_tail{};   // kIdxSlots
    int32_t* lazy_bundle_head{};  // kCacheIdxCap
    OverlayRangeLink* lazy_range_links{};  // kLazyLinkCap
    int lazy_range_link_n{};
    int32_t lazy_page_head[kPages]{}, lazy_page_tail[kPages]{};
    int lazy_man_overflow{};
    uint32_t* exact_entry_bitmap{};  // kExactBitmapWords
    int active{};
    char cache_root[512]{};
    char game_id[64]{};
    uint32_t config_hash{};
    char cache_root_canon[kPathMax]{};
    int cache_root_canon_state{};  // 0 not tried, 1 ok, -1 failed
    uint32_t last_crc{};
    int hot_counting{};

    // Candidates and loading (overlay_load.cpp).
    OverlayCandidate* cand{};  // kCandCap rows
    int cand_n{};
    OverlayIdxSlot* idx{};  // kIdxSlots
    OverlayRangeLink* range_links{};  // kRangeLinkCap
    int range_link_n{};
    int32_t range_page_head[kPages]{}, range_page_tail[kPages]{};
    int range_index_overflow{};
    uint32_t range_candidate_generation = 1;
    int ndlls{};
    void (**dll_flush)(){};  // kMaxDlls
    int valid_count{};
    uint64_t cand_overflow{}, pair_aliases{};
    int32_t checked[kCheckedMax]{};
    int nchecked{};
    int last_file_found{};

    // Dispatch (overlay_dispatch.cpp).
    int native_exec = 1, load_freeze{}, diff_mode{};
    uint32_t diff_addr{};
    std::atomic<uint32_t> native_inprogress{};
    int active_stack[kActiveMax]{};
    int active_depth{};
    uint64_t disp_native{}, disp_interp{}, gen_fastpath{}, rehashes{}, rehash_miss{}, revalidations{},
        invalidations{}, stale_blocked{}, selfmod{}, would_run_native{}, diffgate_interp{}, native_calls_total{};
    uint64_t bad_entry_count{};

    // Host operation table and the interrupt policy around native calls.
    void* callbacks[44]{};
    int suppress_irq{};
    uint32_t irq_ratelimit{}, irq_budget_cycles{};
    int64_t irq_last_check_cycle = -1;
    int irq_suppress_cdrom_only{}, irq_defer_cdrom{}, irq_post_dispatch_pump{};
    uint64_t irq_callcount{}, irq_suppressed{};
    uint64_t ci_skip_unit{}, ci_skip_supp{}, ci_skip_none{}, ci_skip_sr{}, ci_skip_deliv{}, ci_enter{};
    uint32_t bad_owner{}, bad_pc{};

    // Shadow comparison (overlay_shadow*.cpp): installed by overlay_loader_init and
    // overlay_loader_set_diff_mode, so that code which only offers PCs does not link it; its
    // clean-up is reached through a pointer so that the core's escapes link without it.
    void (*shadow_run)(CPUState* cpu, int ci, uint32_t pc){};
    void (*shadow_reset)(){};
    int shadow_running{};  // a shadow comparison runs
    uint64_t shadow_epoch{};
    int shadow_cand = -1;  // candidate whose native code runs in the comparison, -1 outside
    int shadow_scheduler_bail{};
    void (*shadow_cleanup)(){};
};
constexpr int kExactBitmapWords = 16384;  // one bit per RAM word
extern ShardLoader g_loader;
extern int g_native_bad_entry;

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
// Installs the comparison (g_loader.shadow_run and shadow_reset).
void shadow_install();
constexpr uint32_t kDiffCleanPasses = 32;
void shadow_escape_cleanup();
void shadow_reset();
}  // namespace ovl
