// The shard loader's state (ShardLoader in overlay_loader_internal.h) and the storage of its large
// tables. The loader is split by concern: overlay_manifest.cpp (manifests and branch coverage),
// overlay_cache.cpp (cache folders, index and start-up), overlay_set_aside.cpp and shard_file.cpp
// (libraries checked as files before they are opened), overlay_load.cpp (loading and candidates),
// overlay_dispatch.cpp (dispatch and status), overlay_host_table.cpp (the host operation table
// and the interrupt policy around native calls), overlay_shadow*.cpp (the shadow CPU and its
// escapes) and overlay_neighbours.cpp (what it asks of the session).
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"

namespace ovl {
namespace {

OverlayCacheEntry cache_rows[kCacheIdxCap];
OverlayLazyManifest lazy_rows[kLazyManCap];
int32_t lazy_entry_heads[kIdxSlots], lazy_entry_tails[kIdxSlots];
int32_t lazy_bundle_heads[kCacheIdxCap];
OverlayRangeLink lazy_links[kLazyLinkCap];
uint32_t exact_bitmap[kExactBitmapWords];
OverlayCandidate cand_rows[kCandCap];
OverlayIdxSlot idx_slots[kIdxSlots];
OverlayRangeLink range_link_rows[kRangeLinkCap];
void (*dll_flushes[kMaxDlls])();

}  // namespace

ShardLoader g_loader{
    .cache_idx = cache_rows,
    .lazy_man = lazy_rows,
    .lazy_entry_head = lazy_entry_heads,
    .lazy_entry_tail = lazy_entry_tails,
    .lazy_bundle_head = lazy_bundle_heads,
    .lazy_range_links = lazy_links,
    .exact_entry_bitmap = exact_bitmap,
    .cand = cand_rows,
    .idx = idx_slots,
    .range_links = range_link_rows,
    .dll_flush = dll_flushes,
};

}  // namespace ovl
