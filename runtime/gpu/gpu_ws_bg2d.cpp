// Background column streaming: a 2D game's tile-column ring widened for native-wide pictures,
// and the refill of ring columns the game never streamed itself.
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "gpu/gpu_ws_state.h"

// Widens a tiled background by reading the game's layer records, map and tile tables from emulated
// memory and writing entries straight into its column ring. stream_side decides whether widening
// applies. When it does, the hooks move the start, the streaming limits and the column count by
// the same whole number of 16-pixel columns on each side. The count and start-column hooks also
// trigger a refill, at most once per frame number, so that the added columns hold map data.
uint32_t g_bg2d_layer_base = 0x800971F8;
int g_bg2d_layer_struct_stride = 84;
int g_bg2d_layer_count = 3;
uint32_t g_bg2d_ring_base = 0x800A21B8;
int g_bg2d_ring_cols = 64;
uint32_t g_bg2d_map_size_addr = 0x800CD338;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10;
int g_bg2d_packet_cap = 1000;
int g_bg2d_native_cols = 21;
int g_bg2d_parent_links = 1;

int g_qrz5_freshfix = 1;
uint32_t g_qrz5_refill_frame = 0xFFFFFFFFu;
uint64_t g_qrz5_refill_cols;
uint32_t g_qrz5_void_generation = 1;

namespace {

uint32_t s_stage_init_frame = 0xFFFFFFFFu;

// Streaming side width: native wide at a display of at most 384 pixels.
int stream_side() {
    // Zero turns off the widening in the hooks and makes refill return early, so this one test
    // governs them together.
    if (g_ws.mode != 2 || gpu_ws_present_native_43() || ws_disp_w() > 384 || !ws_wider_than_43()) return 0;
    return ws_side_width_raw();
}
// Rounding up to whole columns keeps x at the same offset within its tile. A side of 43 gives 48
// pixels here and 3 columns in side_cols; the two must agree.
int side_px() { return (stream_side() + 15) & ~15; }
int side_cols() { return (stream_side() + 15) >> 4; }

// sx and sy are the scroll position in pixels; lo and hi are the first and last 256-pixel map
// blocks, both inclusive.
struct Layer {
    int sx, sy, lo, hi;
};

Layer read_layer(int l) {
    const uint32_t rec = g_bg2d_layer_base + static_cast<uint32_t>(l * g_bg2d_layer_struct_stride);
    Layer r{static_cast<int16_t>(psx_read_half(rec + 10)), static_cast<int16_t>(psx_read_half(rec + 14)),
            static_cast<int>(psx_read_byte(rec + 77) & 0xFF), static_cast<int>(psx_read_byte(rec + 78) & 0xFF)};
    // A parent index below both 0x80 and the layer count adds that layer's scroll to this one.
    // Only one level is followed: the parent's own parent is not read.
    const uint32_t parent = psx_read_byte(rec + 82) & 0xFF;
    if (g_bg2d_parent_links && parent < 0x80 && static_cast<int>(parent) < g_bg2d_layer_count) {
        const uint32_t p = g_bg2d_layer_base + parent * static_cast<uint32_t>(g_bg2d_layer_struct_stride);
        r.sx += static_cast<int16_t>(psx_read_half(p + 10));
        r.sy += static_cast<int16_t>(psx_read_half(p + 14));
    }
    return r;
}

// Each layer owns 32 rows of 2-byte entries, and rows and columns wrap by masking. With 64
// columns, layer 1, row 2, column 65 lies 4096 + 256 + 2 = 4354 bytes past the base, and column -1
// becomes 63.
uint32_t ring_addr(int layer, int row, int col) {
    return g_bg2d_ring_base + static_cast<uint32_t>(layer * g_bg2d_ring_cols * 64 + (row & 31) * g_bg2d_ring_cols * 2 +
                                                    (col & (g_bg2d_ring_cols - 1)) * 2);
}

// One column at x: copies (or, with compare, checks) its tile entries. Returns -1 when the column
// is skipped uncounted, 0 when counted without copying, 1 when copied; *bad counts mismatches.
int column(int layer, const Layer& L, int x, bool compare, int* compared, int* bad) {
    // Copying starts one tile row above the scroll position; near the top the start is held at 0
    // and one row fewer is needed. For sy 200, y0 is 184 and r0 is 11.
    const int ty = L.sy - 16, y0 = ty < 0 ? 0 : ty;
    const int rows = ty < 0 ? 17 : 18;
    const int r0 = (y0 & 0x1FF) >> 4;
    // x must not be negative, since % would then give a negative remainder; both callers check
    // this first.
    const int rc = (x % (g_bg2d_ring_cols * 16)) >> 4, tc = rc & 15;
    if (x < L.lo * 256) return 0;
    int bx = x >> 8;
    // Past the last block the map wraps round to lo, unless the scroll itself is already beyond
    // the end. With lo 2, hi 5 and sx 1300, an x of 1552 falls in block 6 and reads block 2.
    if (bx > L.hi) {
        if (L.sx >= (L.hi + 1) * 256) return 0;
        bx = L.lo + (bx - 1 - L.hi);
    }
    const uint32_t mapw = psx_read_byte(g_bg2d_map_size_addr) & 0xFF;
    const uint32_t map = psx_read_word(0x1F800004), tiles = psx_read_word(0x1F800008);
    if (!mapw || !map || !tiles) return -1;
    const uint32_t stride = psx_read_half(g_bg2d_layer_stride_addr) & 0xFFFF;
    int by = y0 >> 8, tr = r0 & 15;
    uint32_t block = psx_read_byte(map + mapw * by + stride * layer + bx) & 0xFF;
    for (int k = 0; k < rows; k++) {
        const uint32_t tile = psx_read_half(tiles + block * 512 + tr * 32 + tc * 2) & 0xFFFF;
        const uint32_t at = ring_addr(layer, r0 + k, rc);
        if (compare) {
            ++*compared;
            if ((psx_read_half(at) & 0xFFFF) != tile) ++*bad;
        } else {
            psx_write_half(at, tile);
        }
        // A block holds 16 by 16 tiles in 512 bytes. Starting at row 11, the sixth row copied is
        // row 0 of the block below.
        if (++tr == 16) {
            tr = 0;
            block = psx_read_byte(map + mapw * ++by + stride * layer + bx) & 0xFF;
        }
    }
    return 1;
}

void refill() {
    const int E = stream_side();
    // Returning here leaves the column count of the last completed refill in place.
    if (E < 1 || g_bg2d_layer_count < 1) return;
    g_qrz5_refill_cols = 0;
    const int K = (E + 15) >> 4;
    for (int l = 0; l < g_bg2d_layer_count; l++) {
        const Layer L = read_layer(l);
        const int ty = L.sy - 16;
        for (int c = -K; c < g_bg2d_native_cols + K; c++) {
            const int x = L.sx + 16 * c;
            // Left of the map there is nothing to copy, so the ring column is overwritten with
            // entry 0 and not counted. With sx 8 and c -1, x is -8 and ring column -1 wraps to 63.
            if (x < 0) {
                const int col = L.sx / 16 + c;
                const int r0 = ty >= 0 ? ((ty & 0x1FF) >> 4) : 0, rows = ty >= 0 ? 18 : 17;
                for (int k = 0; k < rows; k++) psx_write_half(ring_addr(l, r0 + k, col), 0);
                continue;
            }
            if (column(l, L, x, false, nullptr, nullptr) >= 0) ++g_qrz5_refill_cols;
        }
    }
}

void refill_trigger() {
    const uint32_t now = ws_now();
    if (g_qrz5_refill_frame == now) return;
    // The frame is marked before the conditions are tested, so a setting switched on later in the
    // same frame takes effect here only at another frame number.
    g_qrz5_refill_frame = now;
    if (g_qrz5_freshfix && g_ws.mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384) refill();
}

}  // namespace

void gpu_ws_bg2d_configure(int layer_base, int ring_base, int map_size_addr, int layer_stride_addr, int ring_cols,
                           int layer_count, int layer_struct_stride, int packet_cap) {
    g_bg2d_layer_base = static_cast<uint32_t>(layer_base);
    g_bg2d_ring_base = static_cast<uint32_t>(ring_base);
    g_bg2d_map_size_addr = static_cast<uint32_t>(map_size_addr);
    g_bg2d_layer_stride_addr = static_cast<uint32_t>(layer_stride_addr);
    // The ring index masks with cols - 1: anything but a positive power of two keeps the default.
    if (ring_cols > 0 && (ring_cols & (ring_cols - 1)) == 0) g_bg2d_ring_cols = ring_cols;
    // A count of 0 makes refill return at once and leaves the validation nothing to compare.
    g_bg2d_layer_count = layer_count < 0 ? 0 : layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

int gpu_ws_bg2d_set_parent_links(int flag) { return g_bg2d_parent_links = flag ? 1 : 0; }
void gpu_ws_qrz5_set_freshfix(int flag) { g_qrz5_freshfix = flag ? 1 : 0; }
int gpu_ws_qrz5_freshfix_get() { return g_qrz5_freshfix; }
uint64_t gpu_ws_qrz5_refill_cols() { return g_qrz5_refill_cols; }

// Compares the ring with the map over the unwidened columns only, without writing. Returns the
// number of entries compared; bad may be null.
int gpu_ws_qrz5_validate(int* bad) {
    int compared = 0, diffs = 0;
    for (int l = 0; l < g_bg2d_layer_count; l++) {
        const Layer L = read_layer(l);
        for (int c = 0; c < g_bg2d_native_cols; c++) {
            const int x = L.sx + 16 * c;
            if (x >= 0) column(l, L, x, true, &compared, &diffs);
        }
    }
    if (bad) *bad = diffs;
    return compared;
}

int32_t psx_ws_bg2d_startx(int32_t x) { return stream_side() > 0 ? x - side_px() : x; }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return stream_side() > 0 ? x - side_px() : x; }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return stream_side() > 0 ? x + side_px() : x; }
int32_t psx_ws_bg2d_cols(int32_t n) {
    // This runs before n is stored, so a refill triggered here spans the count kept from an
    // earlier call, or 21 at first. With a side of 43, an n of 21 is returned as 27.
    refill_trigger();
    if (stream_side() <= 0) return n;
    g_bg2d_native_cols = n;
    return n + 2 * side_cols();
}
int32_t psx_ws_bg2d_startcol(int32_t c, int32_t mask) {
    refill_trigger();
    // The mask brings a negative column back into the ring: column 1 less 3 is -2, which becomes
    // 62 with mask 63.
    return stream_side() > 0 ? (c - side_cols()) & mask : c & mask;
}
// While streaming, the configured packet cap replaces the one the caller passes.
int psx_ws_bg2d_undercap(int32_t n, int32_t cap) { return stream_side() > 0 ? n < g_bg2d_packet_cap : n < cap; }

int32_t psx_ws_qrz5_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_qrz5_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_qrz5_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_qrz5_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_qrz5_bg_startcol(int32_t c) { return psx_ws_bg2d_startcol(c, 0x3F); }
int psx_ws_qrz5_bg_undercap(int32_t n) { return psx_ws_bg2d_undercap(n, 1000); }
uint32_t psx_ws_qrz5_bg_bufbase(uint32_t a) { return a; }

// Unlike refill_trigger, this has no once-per-frame check and does not mark the frame, so a
// triggered refill can still follow in the same frame.
void psx_ws_qrz5_bg_refill_all() {
    if (g_qrz5_freshfix && g_ws.mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384) refill();
}

void psx_ws_qrz5_bg_stage_init() {
    if (!g_ws.clear_reveal || g_ws.mode != 2) return;
    const uint32_t now = ws_now();
    // Repeated calls within one frame do nothing, so the generation rises at most once per frame
    // number.
    if (s_stage_init_frame == now) return;
    s_stage_init_frame = now;
    ++g_qrz5_void_generation;
    uint32_t fb[4];
    const int n = gpu_ws_fb_bases(fb);
    for (int i = 0; i < n; i++) gr_wide_clear_margins(static_cast<int>(fb[i]), 0, 512, 0, 3);
}
