#pragma once
#include <cstdint>

// Which 64 x 32 tiles of VRAM may have changed since the last take. The display ring copies only
// those; a draw counts for the whole drawing area it is clipped to.
constexpr int kVramTileW = 64, kVramTileH = 32;
constexpr int kVramTilesX = 1024 / kVramTileW, kVramTilesY = 512 / kVramTileH;
constexpr int kVramTiles = kVramTilesX * kVramTilesY;
constexpr int kVramTileWords = kVramTileW * kVramTileH;

extern int g_vram_tiles_on;
extern int g_vram_tiles_area_marked;

// From now on changes are marked; everything counts as changed until the first take.
void vram_tiles_enable();
// A rectangle wraps at VRAM's edges as the GPU's transfers do.
void vram_tiles_mark(int x, int y, int w, int h);
void vram_tiles_set_draw_area(int x1, int y1, int x2, int y2);  // inclusive corners
void vram_tiles_mark_draw_area();
// The marked tiles (bit t of word t / 64); clears them, an upload still under way stays marked.
void vram_tiles_take(uint64_t out[kVramTiles / 64]);

inline void vram_tiles_note_draw() {
    if (g_vram_tiles_on && !g_vram_tiles_area_marked) vram_tiles_mark_draw_area();
}
inline void vram_tiles_note_write(int x, int y, int w, int h) {
    if (g_vram_tiles_on) vram_tiles_mark(x, y, w, h);
}
