/*
 * Records which VRAM tiles changed, one bit per tile, until a consumer takes and clears the set.
 * Writes mark their own rectangle, while draws mark the current drawing area once, until that area
 * changes or the set is taken.
 */
#include "gpu/gpu_vram_tiles.h"

#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"

int g_vram_tiles_on = 0;
int g_vram_tiles_area_marked = 0;

namespace {
uint64_t s_mask[kVramTiles / 64];
int s_area[4] = {0, 0, 1023, 511};

void mark_span(int x, int y, int w, int h) {  // inside VRAM, w and h above 0
    const int tx0 = x / kVramTileW, tx1 = (x + w - 1) / kVramTileW;
    for (int ty = y / kVramTileH; ty <= (y + h - 1) / kVramTileH; ++ty)
        for (int tx = tx0; tx <= tx1; ++tx) {
            // Pixel (130, 40) lies in tile column 2, row 1, so t is 18: bit 18 of word 0.
            const int t = ty * kVramTilesX + tx;
            s_mask[t >> 6] |= uint64_t{1} << (t & 63);
        }
}
}  // namespace

void vram_tiles_enable() {
    g_vram_tiles_on = 1;
    std::memset(s_mask, 0xFF, sizeof s_mask);
}

void vram_tiles_mark(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    x &= 1023;
    y &= 511;
    // A wrapping rectangle splits into up to four spans: x = 1000 with w = 64 gives 24 columns
    // here and 40 from column 0.
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    mark_span(x, y, w0, h0);
    if (w > w0) mark_span(0, y, w - w0, h0);
    if (h > h0) mark_span(x, 0, w0, h - h0);
    if (w > w0 && h > h0) mark_span(0, 0, w - w0, h - h0);
}

void vram_tiles_set_draw_area(int x1, int y1, int x2, int y2) {
    s_area[0] = std::clamp(x1, 0, 1023);
    s_area[1] = std::clamp(y1, 0, 511);
    s_area[2] = std::clamp(x2, 0, 1023);
    s_area[3] = std::clamp(y2, 0, 511);
    g_vram_tiles_area_marked = 0;
}

void vram_tiles_mark_draw_area() {
    g_vram_tiles_area_marked = 1;
    if (s_area[2] >= s_area[0] && s_area[3] >= s_area[1])
        mark_span(s_area[0], s_area[1], s_area[2] - s_area[0] + 1, s_area[3] - s_area[1] + 1);
}

void vram_tiles_take(uint64_t out[kVramTiles / 64]) {
    std::memcpy(out, s_mask, sizeof s_mask);
    std::memset(s_mask, 0, sizeof s_mask);
    // Without this reset, later draws into the same area would go unmarked.
    g_vram_tiles_area_marked = 0;
    // The GPU core writes an upload's words straight into VRAM as they come.
    int r[4];
    if (gpu_upload_rect(r)) vram_tiles_mark(r[0], r[1], r[2], r[3]);
}
