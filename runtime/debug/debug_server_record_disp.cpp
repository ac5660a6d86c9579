// The display ring's store: each frame's slot names a copy of every VRAM tile, and only the tiles
// that may have changed since the frame before are copied again. A frame in which nothing was
// drawn costs a few hundred reference counts instead of a megabyte copied.
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_tiles.h"

static_assert(kDispTiles == uint32_t(kVramTiles) && kDispTileWords == uint32_t(kVramTileWords));

namespace {
// Every slot but the one being refilled, plus the current copies: never more blocks than this live.
constexpr uint32_t kBlocks = kDispRingSlots * kDispTiles;
constexpr uint32_t kMaskWords = kDispTiles / 64;

struct TileStore {
    uint8_t refs[kBlocks];
    uint16_t free_list[kBlocks];
    uint32_t free_n = 0;
    uint32_t fresh = 0;  // blocks never used yet start here (their pages were never touched)
    uint16_t cur[kDispTiles];
};
TileStore* s_store = nullptr;

uint16_t* block(uint32_t b) { return reinterpret_cast<uint16_t*>(g_dbg.disp_px) + size_t(b) * kDispTileWords; }

void unref(uint16_t b) {
    if (--s_store->refs[b] == 0) s_store->free_list[s_store->free_n++] = b;
}

uint16_t take_block() {
    TileStore& st = *s_store;
    const uint16_t b = st.free_n ? st.free_list[--st.free_n] : uint16_t(st.fresh++);
    st.refs[b] = 1;
    return b;
}

bool start() {
    s_store = new (std::nothrow) TileStore;
    g_dbg.disp_px = static_cast<uint8_t*>(std::malloc(size_t(kBlocks) * kDispTileWords * 2));
    if (!s_store || !g_dbg.disp_px) {
        delete s_store;
        s_store = nullptr;
        std::free(g_dbg.disp_px);
        g_dbg.disp_px = nullptr;
        return false;
    }
    // Every tile gets its first copy at the first frame.
    for (uint32_t t = 0; t < kDispTiles; ++t) s_store->cur[t] = take_block();
    for (DispRingSlot& s : g_dbg.disp) s.holds = 0;
    vram_tiles_enable();
    return true;
}

// Every renderer reads out of a VRAM copy in memory (the first read of a frame brings a graphics
// card's copy up to date), so a tile costs its 4 KiB.
void copy_tile(uint32_t t) {
    TileStore& st = *s_store;
    unref(st.cur[t]);
    const uint16_t b = take_block();
    st.cur[t] = b;
    const int x = int(t % 16) * 64, y = int(t / 16) * 32;
    gr_vram_transfer_out(x, y, 64, 32, block(b));
}

void refresh_tiles() {
    // The software renderer draws into VRAM on this thread (its workers draw only the larger
    // targets), so what is read here is the frame as drawn.
    uint64_t copy[kMaskWords];
    vram_tiles_take(copy);
    for (uint32_t w = 0; w < kMaskWords; ++w)
        for (uint64_t m = copy[w]; m; m &= m - 1) copy_tile(w * 64 + uint32_t(__builtin_ctzll(m)));
}
}  // namespace

void debug_server_disp_ring_record(const GpuDisplayInfo& d) {
    if (!g_dbg.disp_px && !start()) return;
    DispRingSlot& s = g_dbg.disp[s_frame_count % kDispRingSlots];
    if (s.holds)
        for (uint16_t b : s.tile) unref(b);
    s.holds = 0;
    s.frame = uint32_t(s_frame_count);
    s.valid = 0;
    if (d.disabled || d.width <= 0 || d.height <= 0) return;
    refresh_tiles();
    std::memcpy(s.tile, s_store->cur, sizeof s.tile);
    for (uint16_t b : s.tile) ++s_store->refs[b];
    s.holds = 1;
    s.width = uint16_t(d.width < 640 ? d.width : 640);
    s.height = uint16_t(d.height < 256 ? d.height : 256);
    s.depth24 = uint8_t(d.depth24 ? 1 : 0);
    s.x = uint16_t(d.display_x & 1023);
    s.y = uint16_t(d.display_y & 511);
    s.valid = 1;
}
