/*
 * Keeps one dirty bit for each of the 512 VRAM rows, so a consumer can tell which rows changed
 * since it last cleared the mask. The mark functions set bits, the queries read them, and a clear
 * starts the next round. The s_all flag overrides the bits until that clear. With tracking off,
 * marks and clears do nothing and the queries answer that everything is dirty, although the mask
 * itself is zero.
 */
#include "gpu/gpu_vram_dirty.h"

#include <cstdlib>
#include <cstring>

int g_psx_vram_dirty_tracking = 0;

static uint64_t s_mask[8];
static int s_all = 1;  // every row counts as dirty
static int s_verify = -1;

static void set_all_bits() { std::memset(s_mask, 0xFF, sizeof(s_mask)); }
static void clear_all_bits() { std::memset(s_mask, 0, sizeof(s_mask)); }

void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        s_all = 1;
        set_all_bits();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        clear_all_bits();
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(unsigned row) {
    // Rows wrap at 512: row 600 becomes 88, which is bit 24 of word 1.
    row &= 511;
    s_mask[row >> 6] |= uint64_t{1} << (row & 63);
}

void gpu_vram_dirty_mark_all() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 1;
    set_all_bits();
}

void gpu_vram_dirty_mark_rows(unsigned y, unsigned count) {
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    if (count >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (unsigned i = 0; i < count; i++) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (h >= 512) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (int i = 0; i < h; i++) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(y + i));
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    clear_all_bits();
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

unsigned gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    unsigned n = 0;
    for (uint64_t w : s_mask) n += static_cast<unsigned>(__builtin_popcountll(w));
    return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    // The environment is read once; unset, empty or starting with '0' means off.
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
