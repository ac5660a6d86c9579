// Shard loading and candidate registration: one shard's tests before any of its code runs, its
// records turned into candidates (exact-entry chains ordered by tier, page lists for range
// lookups), identical pairs reused, BIOS-resident shards preloaded, the lazy choice of a shard
// when the guest reaches code no loaded shard covers, and publication of a fresh shard.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/dirty_ram_guards.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_shard_view.h"
#include "overlay/shard_file.h"

namespace ovl {

// Paths are added one at a time and dropped together in candidates_reset. A path also stands here
// when its shard was a duplicate whose library was closed again.
static char s_loaded_paths[kMaxLoadedPaths][kPathMax];
static int s_nloaded_paths;
// Each pair owns its record array, which load_one_dll hands over and candidates_reset frees.
static OverlayLoadedPair s_loaded_pairs[kMaxPairs];
static int s_loaded_pair_n;
static uint32_t s_reloads;  // shards found identical to a loaded pair

// Compares the text exactly, so two spellings of one file count as different paths.
int path_is_loaded(const char* path) {
    for (int i = 0; i < s_nloaded_paths; ++i)
        if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
    return 0;
}
static void mark_loaded(const char* path) {
    // A full table is passed over silently here, so the callers that start a load test for room
    // beforehand.
    if (s_nloaded_paths < kMaxLoadedPaths && !path_is_loaded(path))
        std::snprintf(s_loaded_paths[s_nloaded_paths++], kPathMax, "%s", path);
}

// Linear probing from the hashed slot, wrapping at 0xFFFF. A slot with entry 0 ends the search, so
// clearing single slots would cut off entries stored beyond them. The result is a slot number, not
// a candidate number.
int idx_find(uint32_t phys) {
    uint32_t h = hash16(phys);
    for (int i = 0; i < kIdxSlots; ++i, h = (h + 1) & 0xFFFF) {
        if (g_loader.idx[h].entry == phys) return int(h);
        if (g_loader.idx[h].entry == 0) return -1;
    }
    return -1;
}

// Keeps each entry's chain sorted by falling tier, with the newest first among equals, so a walk
// from the head meets the preferred code first. Adding a tier 1 candidate to a chain of tiers 2, 1
// gives 2, new 1, old 1.
static void idx_insert(int c) {
    OverlayCandidate& n = g_loader.cand[c];
    uint32_t h = hash16(n.addr);
    for (int i = 0; i < kIdxSlots; ++i, h = (h + 1) & 0xFFFF) {
        OverlayIdxSlot& s = g_loader.idx[h];
        if (s.entry == n.addr && n.addr != 0) {
            if (n.tier >= g_loader.cand[s.first].tier) {
                n.next = s.first;
                s.first = c;
                return;
            }
            int at = s.first;
            while (g_loader.cand[at].next >= 0 && g_loader.cand[g_loader.cand[at].next].tier > n.tier) at = g_loader.cand[at].next;
            n.next = g_loader.cand[at].next;
            g_loader.cand[at].next = c;
            return;
        }
        if (s.entry == 0) {
            // Address 0 marks an empty slot and cannot be a key; such a candidate can still be
            // linked by its ranges.
            if (n.addr == 0) return;
            s.entry = n.addr;
            s.first = c;
            n.next = -1;
            return;
        }
    }
    // Index full: reachable by range only.
}

static void range_link(int c) {
    const OverlayCandidate& n = g_loader.cand[c];
    for (int k = 0; k < n.nranges; ++k) {
        const uint32_t s = n.starts[k];
        if (s >= kRamSize) continue;
        // The page of the last byte, not of the end: start 0x10FFC with length 8 ends at 0x11003
        // and so covers pages 0x10 and 0x11.
        uint32_t last = (s + n.lengths[k] - 1) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t p = s >> 12; p <= last; ++p) {
            const int t = g_loader.range_page_tail[p];
            // Looking at the tail is enough, because the links of one candidate are appended in
            // one go: if it is on this page's list already, it is the last one there.
            if (t >= 0 && g_loader.range_links[t].row == c) continue;  // linked once per page
            if (g_loader.range_link_n >= kRangeLinkCap) {
                // Tells lookups that the page lists are incomplete: this candidate's remaining
                // pages are not linked.
                g_loader.range_index_overflow = 1;
                return;
            }
            const int l = g_loader.range_link_n++;
            g_loader.range_links[l] = {c, -1};
            if (t >= 0)
                g_loader.range_links[t].next = l;
            else
                g_loader.range_page_head[p] = l;
            g_loader.range_page_tail[p] = l;
        }
    }
}

// The caller must have made sure that a candidate row is free and that the record is structurally
// valid, since neither is tested here. A record whose bytes do not match guest memory right now is
// still registered, in state 1, and is left out of valid_count.
static void register_record(const OverlayManifestRecord& r, void (*fn)(CPUState*), int dll, uint8_t tier) {
    const int c = g_loader.cand_n++;
    OverlayCandidate& n = g_loader.cand[c];
    std::memset(&n, 0, sizeof n);
    n.addr = r.entry & 0x1FFFFFFF;
    n.fn = fn;
    n.dll = dll;
    n.tier = tier;
    n.next = -1;
    n.nranges = r.count;
    int32_t gen = 0;
    for (int k = 0; k < r.count; ++k) {
        n.starts[k] = r.start[k] & 0x1FFFFFFF;
        n.lengths[k] = r.length[k];
        // All ranges are put under watch before the generations are summed and the bytes hashed,
        // so val_gen belongs to the memory the state is decided on.
        overlay_watch_set_range(n.starts[k], n.lengths[k]);
    }
    n.crc = r.crc;
    for (int k = 0; k < r.count; ++k) gen += overlay_watch_pagegen_sum(n.starts[k], n.lengths[k]);
    n.val_gen = gen;
    const bool ok = overlay_ranges_crc(n.starts, n.lengths, n.nranges) == n.crc &&
                    ranges_delay_slots_hashed(n.starts, n.lengths, n.nranges);
    n.state = ok ? 0 : 1;
    idx_insert(c);
    set_exact_bit(n.addr);
    range_link(c);
    // Zero is skipped when the counter wraps, so 0 is not a generation in use.
    if (++g_loader.range_candidate_generation == 0) g_loader.range_candidate_generation = 1;
    if (n.state == 0) ++g_loader.valid_count;
}

// Range starts are compared without segment bits, but entries must be equal as written.
static bool records_equal(const OverlayManifestRecord* a, const OverlayManifestRecord* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].valid != b[i].valid || a[i].count != b[i].count)
            return false;
        for (int k = 0; k < a[i].count; ++k)
            if ((a[i].start[k] & 0x1FFFFFFF) != (b[i].start[k] & 0x1FFFFFFF) || a[i].length[k] != b[i].length[k])
                return false;
    }
    return true;
}

// A matching pair id alone does not make a duplicate: tier, provenance and the records themselves
// must agree too. Returns the pair's index or -1.
int loaded_pair_find(int tier, int provenance, uint64_t pair_id, const OverlayManifestRecord* recs, int count) {
    for (int i = 0; i < s_loaded_pair_n; ++i) {
        const OverlayLoadedPair& p = s_loaded_pairs[i];
        if (p.tier == tier && p.provenance == provenance && p.pair_id == pair_id && p.count == count &&
            records_equal(p.recs, recs, count))
            return i;
    }
    return -1;
}

// Takes over the library handle whatever happens: a refusal or a duplicate closes it, a successful
// load keeps it open for the candidates' function pointers. With a null handle the shard is
// prepared and opened here; otherwise the caller supplies its exports. Returns the number of
// candidates registered, 0 when refused, or -1 when an identical pair is already loaded.
int load_one_dll(const char* path, void* lib, const ShardExports* exports) {
    // The handle is captured by reference, so a refusal after the open further down closes the
    // library opened there, not the null passed in.
    auto refuse = [&lib](OverlayManifestRecord* recs) {
        std::free(recs);
        psx_overlay_posix_library_close(lib);
        return 0;
    };
    const int row = cache_row_of_path(path);
    int tier = path_component_eq(path, "gcc") ? 2 : path_component_eq(path, "tcc") ? 1 : 0;
    // The index's tier overrides the one guessed from the directory name.
    if (row >= 0) tier = g_loader.cache_idx[row].tier;
    const size_t plen = std::strlen(path);
    char man[kPathMax + 8];
    // "x.so" is paired with "x.ranges"; any other name has the suffix appended whole.
    if (plen >= 3 && std::strcmp(path + plen - 3, ".so") == 0)
        std::snprintf(man, sizeof man, "%.*s.ranges", int(plen - 3), path);
    else
        std::snprintf(man, sizeof man, "%s.ranges", path);
    // The cache is the trust boundary: neither file may resolve outside it.
    if (path_leaves_cache_root(path) || path_leaves_cache_root(man)) {
        loader_log("shard %s resolves outside the cache root %s -- refused", path, g_loader.cache_root_canon);
        return refuse(nullptr);
    }
    int count = 0, has_pair = 0, prov = 0;
    uint64_t pair = 0;
    OverlayManifestRecord* recs = parse_manifest(man, &count, &pair, &has_pair, &prov);
    if (!recs || count == 0) {
        loader_log("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", man);
        return refuse(recs);
    }
    const bool reusable = has_pair && prov != -1;
    // Room is tested before the costly open. A duplicate is exempt because it takes no candidate
    // rows.
    if (row >= 0 && !(reusable && loaded_pair_find(tier, prov, pair, recs, count) >= 0)) {
        OverlayCacheEntry& e = g_loader.cache_idx[row];
        if (e.suppressed) return refuse(recs);
        const int free_rows = kCandCap - g_loader.cand_n;
        int need = 0;
        // With 10 rows free and 25 records the whole shard is refused and 25 is added to the
        // overflow count; loading part of it is not attempted. With no rows free the indexed count
        // is used, then the record count, then 1.
        if (free_rows > 0 && count > free_rows)
            need = count;
        else if (free_rows <= 0)
            need = e.indexed > 0 ? e.indexed : (e.records > 0 ? e.records : 1);
        if (need) {
            // row_loadable and the resident preload pass over suppressed rows, so this shard is
            // not tried and logged again on every lookup.
            e.suppressed = 1;
            g_loader.cand_overflow += uint64_t(need);
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                       "native coverage is falling back to the interpreter",
                       kCandCap, path, need, free_rows);
            return refuse(recs);
        }
    }
    // A library is read and checked whole, and must agree with its manifest, before it is opened;
    // it runs from a sealed private copy.
    ShardImage img;
    if (!lib) {
        if (!shard_image_prepare(path, &img)) return refuse(recs);
        exports = &img.exports;
    }
    if (exports && !exports_match_manifest(path, *exports, recs, count)) return refuse(recs);
    if (!lib) {
        char err[256];
        lib = psx_overlay_posix_library_open(img, err, sizeof err);
        if (!lib) {
            loader_log("dlopen(%s) failed: %s", path, err);
            return refuse(recs);
        }
    }
    auto abi_fn = reinterpret_cast<int (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
    // A library without the export is treated as reporting ABI 0.
    const int abi = abi_fn ? abi_fn() : 0;
    if (abi != kOverlayAbiTag) {
        // Recorded so that the next start does not open it again.
        if (!img.bytes.empty()) {
            char why[64];
            std::snprintf(why, sizeof why, "ABI 0x%X, this runtime 0x%X", unsigned(abi), unsigned(kOverlayAbiTag));
            shard_set_aside(path, &img.id, why);
        }
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion",
                   path, unsigned(abi), unsigned(kOverlayAbiTag));
        return refuse(recs);
    }
    auto pair_fn = reinterpret_cast<uint64_t (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_pair_id"));
    // Both sides must agree on having an id. A library with one needs a manifest with the same id,
    // and a library without one needs a manifest without one.
    if (pair_fn ? (!has_pair || pair_fn() != pair) : has_pair) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                   path);
        return refuse(recs);
    }
    auto init_fn = reinterpret_cast<void (*)(const void*)>(psx_overlay_posix_library_symbol(lib, "overlay_init"));
    if (!init_fn) {
        loader_log("no overlay_init in %s", path);
        return refuse(recs);
    }
    // Every record must have its function before overlay_init runs, so a shard that fails this
    // leaves nothing to undo.
    for (int i = 0; i < count; ++i)
        if (!psx_overlay_posix_library_entry(lib, recs[i].entry)) {
            loader_log("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, recs[i].entry);
            return refuse(recs);
        }
    auto flush_fn = reinterpret_cast<void (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles"));
    if (!flush_fn) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return refuse(recs);
    }
    // The lookup is repeated now that the library itself has passed the ABI and pair id tests. The
    // candidates of the first copy serve for this one, and marking the path keeps it from being
    // opened again.
    if (reusable && loaded_pair_find(tier, prov, pair, recs, count) >= 0) {
        ++g_loader.pair_aliases;
        ++s_reloads;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        psx_overlay_posix_library_close(lib);
        std::free(recs);
        advance_loader_gen();
        mark_loaded(path);
        return -1;
    }
    if (g_loader.ndlls >= kMaxDlls) {
        loader_log("overlay DLL owner table full for %s", path);
        return refuse(recs);
    }
    // Also covers a shard with no row in the cache index, for which the earlier test was skipped.
    if (count > kCandCap - g_loader.cand_n) {
        g_loader.cand_overflow += uint64_t(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   kCandCap, path, count);
        return refuse(recs);
    }
    // The shard gets its callbacks before any of its functions can be reached as a candidate. The
    // view is optional, unlike overlay_init.
    init_fn(g_loader.callbacks);
    if (auto view_fn = reinterpret_cast<void (*)(const void*)>(psx_overlay_posix_library_symbol(lib, "overlay_init_view")))
        view_fn(overlay_shard_view());
    // The slot is the same index the candidates below receive as dll. The count is raised only at
    // the end, so a shard that registers nothing leaves the slot for the next one.
    g_loader.dll_flush[g_loader.ndlls] = flush_fn;
    int registered = 0;
    uint64_t dropped = 0;
    for (int i = 0; i < count; ++i) {
        const OverlayManifestRecord& r = recs[i];
        if (r.entry == 0 || r.count < 1) continue;
        auto fn = reinterpret_cast<void (*)(CPUState*)>(psx_overlay_posix_library_entry(lib, r.entry));
        if (!fn) continue;
        if (g_loader.cand_n >= kCandCap) {
            ++g_loader.cand_overflow;
            ++dropped;
            continue;
        }
        if (!man_structurally_valid(&r)) continue;
        register_record(r, fn, g_loader.ndlls, uint8_t(tier));
        ++registered;
    }
    // Kept for reuse only when every record was registered; otherwise a later duplicate would be
    // taken as covered by an incomplete set.
    if (registered == count && reusable && s_loaded_pair_n < kMaxPairs &&
        loaded_pair_find(tier, prov, pair, recs, count) < 0) {
        OverlayLoadedPair& p = s_loaded_pairs[s_loaded_pair_n++];
        p.pair_id = pair;
        p.recs = recs;
        p.count = count;
        p.tier = tier;
        p.provenance = prov;
        recs = nullptr;  // kept by the pair
    }
    if (dropped == 0)
        loader_log("loaded %s -> %d manifest candidates", path, registered);
    else
        loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                   "back to the interpreter. Raise CAND_CAP.",
                   kCandCap, path, registered, static_cast<unsigned long long>(dropped));
    std::free(recs);
    // No candidate points into the library in this case, so it can be closed and its flush slot
    // cleared.
    if (registered == 0) {
        g_loader.dll_flush[g_loader.ndlls] = nullptr;
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    advance_loader_gen();
    mark_loaded(path);
    ++g_loader.ndlls;
    return registered;
}

void load_bios_resident_shards() {
    int loaded = 0, cands = 0;
    for (int i = 0; i < g_loader.cache_idx_count; ++i) {
        OverlayCacheEntry& e = g_loader.cache_idx[i];
        // A resident shard is preloaded only if all of its manifest records are in the index.
        if (!e.bios_resident || e.records <= 0 || e.indexed != e.records || e.suppressed || path_is_loaded(e.path))
            continue;
        if (s_nloaded_paths >= kMaxLoadedPaths) {
            loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       kMaxLoadedPaths, e.path);
            continue;
        }
        const int r = load_one_dll(e.path, nullptr);
        // A duplicate returns -1 and is not counted, since it added no candidates.
        if (r > 0) {
            ++loaded;
            cands += r;
        }
    }
    if (loaded > 0) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, cands);
}

// Tells whether guest memory holds the bytes this record was built from. The verdict is cached
// with the page-generation sum: while the sum stays the same, state 0 answers yes and state 1
// answers no without hashing again. Any other state, or a changed sum, leads to a fresh CRC.
int lazy_man_matches(int row) {
    OverlayLazyManifest& m = g_loader.lazy_man[row];
    if (!man_structurally_valid(&m.rec)) {
        m.state = 1;
        return 0;
    }
    int32_t sum = 0;
    for (int k = 0; k < m.rec.count; ++k) sum += overlay_watch_pagegen_sum(m.rec.start[k] & 0x1FFFFFFF, m.rec.length[k]);
    if (m.state == 0 && sum == m.pagegen_sum) return 1;
    if (m.state == 1 && sum == m.pagegen_sum) return 0;
    const uint32_t crc = overlay_ranges_crc(m.rec.start, m.rec.length, m.rec.count);
    // Stored for a mismatch as well, so a record that does not fit is not hashed again on each
    // lookup.
    m.pagegen_sum = sum;
    g_loader.last_crc = crc;
    if (crc == m.rec.crc && ranges_delay_slots_hashed(m.rec.start, m.rec.length, m.rec.count)) {
        m.state = 0;
        return 1;
    }
    m.state = 1;
    return 0;
}

static bool row_loadable(int ci) {
    if (ci < 0 || ci >= g_loader.cache_idx_count) return false;
    const OverlayCacheEntry& e = g_loader.cache_idx[ci];
    return !e.load_failed && !e.suppressed && !path_is_loaded(e.path);
}

static bool shard_all_match(int ci) {
    const OverlayCacheEntry& e = g_loader.cache_idx[ci];
    if (e.records <= 0 || e.indexed != e.records) return false;
    int seen = 0;
    for (int r = g_loader.lazy_bundle_head[ci]; r >= 0; r = g_loader.lazy_man[r].next_bundle, ++seen)
        if (!lazy_man_matches(r)) return false;
    // The chain must also be as long as the manifest, so a record missing from it cannot pass
    // unnoticed.
    return seen == e.records;
}

// Higher tier first, then the newer file, then the greater path, so that the choice does not
// depend on the order of the lists. A negative b means nothing has been picked yet.
static bool better(int a, int b) {  // shard row a beats b
    if (b < 0) return true;
    const OverlayCacheEntry &x = g_loader.cache_idx[a], &y = g_loader.cache_idx[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

static bool range_contains(const OverlayManifestRecord& r, uint32_t phys) {
    for (int k = 0; k < r.count; ++k) {
        const uint32_t s = r.start[k] & 0x1FFFFFFF;
        // Subtracting instead of adding start and length avoids overflow. A range at 0x10000 of
        // length 0x20 holds 0x1001F but not 0x10020.
        if (phys >= s && phys - s < r.length[k]) return true;
    }
    return false;
}

// Walks down from the page of the address over neighbouring pages marked in the dirty bitmap, and
// returns the start of the run. For 0x23456, with pages 0x22 and 0x21 marked and 0x20 clear, that
// is 0x21000, provided the floor is no higher. The address's own page is not tested.
uint32_t lazy_region_start(uint32_t phys) {
    uint32_t p = phys >> 12;
    uint32_t floor_page = phys < 0x10000 ? 0 : (g_overlay_region_floor >> 12);
    // An address between 0x10000 and the region floor lies below that floor, so page 16, which is
    // 0x10000, bounds the walk instead.
    if (phys >= 0x10000 && p < floor_page) floor_page = 16;
    while (p > floor_page && p - 1 < kPages && ((g_dirty_ram_bitmap[(p - 1) >> 5] >> ((p - 1) & 31)) & 1)) --p;
    return p << 12;
}

// Picks the best shard whose bytes are in guest memory at this address and loads it; a failed pick
// is ruled out and the next best is tried. Returns 1 once a shard has registered candidates,
// otherwise 0.
int try_load_region(uint32_t phys) {
    const uint32_t region = lazy_region_start(phys);
    bool listed = false;
    for (int i = 0; i < g_loader.nchecked; ++i) listed |= uint32_t(g_loader.checked[i]) == region;
    // Only a note of the region: being listed already does not stop the attempt below.
    if (!listed && g_loader.nchecked < kCheckedMax) g_loader.checked[g_loader.nchecked++] = int32_t(region);
    for (int attempt = 0; attempt < g_loader.cache_idx_count; ++attempt) {
        // region_pick needs one matching record and the same region start; complete_pick may come
        // from another region but needs every one of its records to match.
        int region_pick = -1, complete_pick = -1;
        for (int r = g_loader.lazy_entry_head[hash16(phys)]; r >= 0; r = g_loader.lazy_man[r].next_entry) {
            const OverlayLazyManifest& m = g_loader.lazy_man[r];
            // The list is shared by all entries with the same hash, so the address itself has to
            // be compared.
            if ((m.rec.entry & 0x1FFFFFFF) != phys || !row_loadable(m.cache_row) || !lazy_man_matches(r)) continue;
            if (g_loader.cache_idx[m.cache_row].region == region && better(m.cache_row, region_pick)) region_pick = m.cache_row;
            if (shard_all_match(m.cache_row) && better(m.cache_row, complete_pick)) complete_pick = m.cache_row;
        }
        const uint32_t page = phys >> 12;
        // The search by range, for an address inside a function rather than at its entry, is used
        // only when no exact entry gave a shard for this region.
        if (region_pick < 0 && page < kPages && g_loader.lazy_page_head[page] >= 0) {
            for (int l = g_loader.lazy_page_head[page]; l >= 0; l = g_loader.lazy_range_links[l].next) {
                const int r = g_loader.lazy_range_links[l].row;
                const OverlayLazyManifest& m = g_loader.lazy_man[r];
                if ((m.rec.entry & 0x1FFFFFFF) == phys || !row_loadable(m.cache_row) ||
                    g_loader.cache_idx[m.cache_row].region != region || !range_contains(m.rec, phys) || !lazy_man_matches(r))
                    continue;
                if (better(m.cache_row, region_pick)) region_pick = m.cache_row;
                if (shard_all_match(m.cache_row) && better(m.cache_row, complete_pick)) complete_pick = m.cache_row;
            }
        }
        int pick = complete_pick;
        // The complete shard wins at equal tier. Complete at tier 1 against region at tier 2 takes
        // the region pick; both at tier 2 takes the complete one.
        if (region_pick >= 0 && (pick < 0 || g_loader.cache_idx[region_pick].tier > g_loader.cache_idx[pick].tier)) pick = region_pick;
        if (pick < 0) return 0;
        OverlayCacheEntry& e = g_loader.cache_idx[pick];
        if (!row_loadable(pick) || e.records <= 0) continue;
        // Set as soon as a usable file is found, even if loading it then fails.
        g_loader.last_file_found = 1;
        if (s_nloaded_paths >= kMaxLoadedPaths) {
            loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       kMaxLoadedPaths, e.path);
        } else if (load_one_dll(e.path, nullptr) > 0) {
            return 1;
        }
        // Makes row_loadable refuse this row, so the next attempt settles on another shard.
        e.load_failed = 1;
    }
    return 0;
}

void candidates_reset() {
    for (int i = 0; i < s_loaded_pair_n; ++i) std::free(s_loaded_pairs[i].recs);
    s_loaded_pair_n = 0;
    g_loader.cand_n = 0;
    // Entry 0 is the empty mark, so zeroing clears the index. The page lists below need -1
    // instead, which filling with 0xFF bytes gives.
    std::memset(g_loader.idx, 0, sizeof(OverlayIdxSlot) * kIdxSlots);
    g_loader.range_link_n = 0;
    g_loader.range_index_overflow = 0;
    std::memset(g_loader.range_page_head, 0xFF, sizeof g_loader.range_page_head);
    std::memset(g_loader.range_page_tail, 0xFF, sizeof g_loader.range_page_tail);
    g_loader.range_candidate_generation = 1;
    g_loader.ndlls = 0;
    std::memset(g_loader.dll_flush, 0, sizeof(g_loader.dll_flush[0]) * kMaxDlls);
    g_loader.valid_count = 0;
    g_loader.cand_overflow = g_loader.pair_aliases = 0;
    g_loader.nchecked = 0;
    g_loader.last_file_found = 0;
    s_nloaded_paths = 0;
    s_reloads = 0;
}

uint32_t loader_reloads() { return s_reloads; }
int loaded_path_count() { return s_nloaded_paths; }

}  // namespace ovl

using namespace ovl;

// Holds an open library between prepare and commit. Whoever gets one must pass it to exactly one
// of commit or discard, as both free it.
struct OverlayPreparedShard {
    void* lib;
    ShardExports exports;
    char path[kPathMax];
};

// Tested at prepare and again at commit: the path must lie inside the cache root and the file name
// must parse as a cache name.
static bool publishable(const char* canon) {
    const char* slash = std::strrchr(canon, '/');
    const char* name = slash ? slash + 1 : canon;
    return path_inside_cache_root(canon, nullptr, 0) && psx_overlay_cache_name_parse(name, nullptr, nullptr);
}

OverlayPreparedShard* overlay_loader_prepare_published(const char* path) {
    if (!g_loader.active || !path || !*path) return nullptr;
    // Worked out once and remembered as 1 or -1, so a root that fails stays refused until the
    // loader is initialised again.
    if (g_loader.cache_root_canon_state == 0)
        g_loader.cache_root_canon_state =
            overlay_path_canonicalize(g_loader.cache_root, g_loader.cache_root_canon, sizeof g_loader.cache_root_canon) ? 1 : -1;
    if (g_loader.cache_root_canon_state != 1) {
        loader_log("publication rejected: cache root %s does not canonicalize", g_loader.cache_root);
        return nullptr;
    }
    char canon[kPathMax];
    // From here on the resolved path is used, and it is the one stored, so commit registers the
    // file under its canonical name.
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !publishable(canon)) return nullptr;
    ShardImage img;
    if (!shard_image_prepare(canon, &img)) return nullptr;
    char err[256];
    void* lib = psx_overlay_posix_library_open(img, err, sizeof err);
    if (!lib) return nullptr;
    // A failed allocation gives null instead of throwing, which leaves the chance to close the
    // library.
    auto* p = new (std::nothrow) OverlayPreparedShard{};
    if (!p) {
        psx_overlay_posix_library_close(lib);
        return nullptr;
    }
    p->lib = lib;
    p->exports = img.exports;
    std::snprintf(p->path, sizeof p->path, "%s", canon);
    return p;
}

int overlay_loader_commit_published(OverlayPreparedShard* prepared) {
    if (!prepared) return 0;
    void* lib = prepared->lib;
    // The exports and the path are copied out because the prepared object is deleted before they
    // are used.
    const ShardExports exports = prepared->exports;
    char path[kPathMax];
    std::snprintf(path, sizeof path, "%s", prepared->path);
    delete prepared;
    // The loader may have changed since prepare: loading may be frozen, or the same path loaded in
    // the meantime. So the conditions are tested again, and a refusal closes the library.
    if (g_loader.load_freeze || overlay_netplay_resimulating() || !g_loader.active || !path[0] || !publishable(path) ||
        path_is_loaded(path)) {
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    if (loaded_path_count() >= kMaxLoadedPaths) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   kMaxLoadedPaths, path);
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    // The handle passes to load_one_dll, so it must not be closed here whatever the result, which
    // can also be -1 for a duplicate.
    return load_one_dll(path, lib, &exports);
}

// For a prepared shard that will not be committed; after a commit the pointer is no longer valid.
void overlay_loader_discard_prepared(OverlayPreparedShard* prepared) {
    if (!prepared) return;
    psx_overlay_posix_library_close(prepared->lib);
    delete prepared;
}
