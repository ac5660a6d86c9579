/*
 * Decides whether guest code at a RAM address may run compiled or must be interpreted, using
 * bitmaps over 2 MB of RAM in 4 KB pages. Stores and loads set page bits or drop cached verdicts.
 * The queries look at that state first and compare bytes with the ROM or the registered text image
 * only where it leaves doubt. Overlay watch works beside this with one generation counter per
 * page, whose sum tells a caller that a range was written. After RAM is restored as a whole, the
 * resync functions must run, because the recorded state then describes the old contents.
 */
#include "core/dirty_ram_guards.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/machine_exit.h"
#include "core/memory.h"
#include "core/overlay_ports.h"
#include "core/pst_cursor.h"
#include "core/psx_bios_backend.h"
#include "core/psx_env.h"

uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;
// 16384 * 32 bits cover the 524288 words of 2 MB. A page's 1024 words take 32 neighbouring
// entries, so one 128-byte memset forgets a whole page.
uint32_t g_dirty_ram_exec_pc_bitmap[16384];
uint32_t g_dirty_ram_dispatch_pc_bitmap[16384];
uint32_t g_dirty_ram_exec_page_bitmap[16];
uint32_t g_dma_walk_watch_bitmap[16];
uint64_t g_text_native_blocked, g_text_exact_mismatches;
uint32_t g_text_diverged_pages;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
uint32_t g_text_exact_last_live, g_text_exact_last_ref;
uint32_t g_dirty_ram_bitmap[16];
uint32_t g_dirty_ram_overlay_watch_bitmap[16];
uint32_t g_dirty_ram_shell_changed;
const uint8_t* g_dirty_ram_text_ref_image;
uint32_t g_dirty_ram_text_ref_lo, g_dirty_ram_text_ref_hi;
int g_dirty_ram_force_interp = -1, g_dirty_ram_shellwin_interp = -1;

namespace {
constexpr uint32_t kRamMask = 0x1FFFFF;
constexpr uint32_t kPages = 512;
constexpr uint32_t kMaxBodies = 4096;
constexpr uint32_t kRomSize = 524288;

// The modified bit is only a hint: it is set by a store that differs from the reference and stays
// set even if the old value is stored back. The diverged bit is a verdict from a byte comparison
// and blocks the page in dirty_ram_text_native_ok until a bless, a new image or a reset clears it.
uint32_t s_text_modified_bitmap[16];
uint32_t s_text_diverged_bitmap[16];
uint32_t s_overlay_page_gen[kPages];

// Kernel bless.
int s_kbless_enabled = -1;  // -1 not initialised, 0 off, 1 on
// RAM window [lo, lo + span) and the ROM offset that corresponds to lo. The body at lo + 0x40 is
// compared with ROM offset s_kb_rom_off + 0x40.
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
// Indexed by row number in psx_bios_kernel_bodies.
uint8_t s_kbless_state[kMaxBodies];  // 0 unverified, 1 blessed, 2 mismatched
uint64_t s_kbless_verifies, s_kbless_mismatches, s_kbless_native_hits, s_kbless_invalidations;


// Page 67 (address 0x43000) is word 2, bit 3.
inline bool page_bit(const uint32_t* map, uint32_t page) { return (map[page >> 5] >> (page & 31)) & 1; }
inline void set_page(uint32_t* map, uint32_t page) { map[page >> 5] |= 1u << (page & 31); }
inline void clear_page(uint32_t* map, uint32_t page) { map[page >> 5] &= ~(1u << (page & 31)); }

inline uint32_t body_rows() { return psx_bios_kernel_body_count; }
// Must hold before s_kbless_state is indexed by row: a table with more than kMaxBodies rows would
// run past the array.
inline bool rows_usable() { return body_rows() >= 1 && body_rows() <= kMaxBodies && psx_bios_kernel_bodies; }

// Only rows that had a verdict are counted, so the statistic shows how many comparisons have to be
// repeated.
void kbless_invalidate_all() {
    for (uint32_t i = 0; i < body_rows() && i < kMaxBodies; ++i)
        if (s_kbless_state[i]) {
            s_kbless_state[i] = 0;
            ++s_kbless_invalidations;
        }
}

bool overlaps_window(uint32_t addr, uint32_t len) {
    // The sum is taken in 64 bits and clamped, so a range reaching past 4 GB does not wrap to a
    // small end and miss the window.
    uint64_t end = static_cast<uint64_t>(addr) + len;
    if (end > 0xFFFFFFFFu) end = 0xFFFFFFFFu;
    return addr < s_kb_lo + s_kb_span && end > s_kb_lo;
}

void kbless_note_write(uint32_t off) {
    // An offset below the window wraps to a huge unsigned value, so one comparison rejects both
    // sides.
    if (off - s_kb_lo >= s_kb_span || !rows_usable()) return;
    // The scan does not stop at the first hit, so bodies that overlap each lose their verdict.
    for (uint32_t i = 0; i < body_rows(); ++i) {
        const PsxBiosKernelBody& b = psx_bios_kernel_bodies[i];
        if (off >= b.body_start && off < b.body_end && s_kbless_state[i]) {
            s_kbless_state[i] = 0;
            ++s_kbless_invalidations;
        }
    }
}

// Runs on the first psx_kernel_bless_dispatchable call after start or reset. Stores before that
// need no invalidation, as no row has a verdict yet.
void kbless_init() {
    s_kbless_enabled = (psx_env_default_on("PSX_KERNEL_BLESS") && body_rows() <= kMaxBodies) ? 1 : 0;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi - psx_bios_image.kbless_ram_lo;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    if (s_kb_span == 0) {
        s_kbless_enabled = 0;
        return;
    }
    // This check is what keeps the later memcmp inside the ROM: bodies are held to the window, and
    // the window is held to the ROM here. The 64-bit sum cannot wrap.
    if (static_cast<uint64_t>(s_kb_span) + s_kb_rom_off > kRomSize) {
        psx_exit_failuref("FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM", s_kb_rom_off,
                          s_kb_span, kRomSize);
    }
}

// Last page touched by the range, clamped to the end of RAM: 0x1FF00 + 0x200 ends at 0x200FF, page
// 0x20. len must not be 0, or the subtraction gives the byte before addr; callers reject that
// first.
uint32_t last_page_of(uint32_t addr, uint32_t len) {
    uint64_t last = static_cast<uint64_t>(addr) + len - 1;
    return last > kRamMask ? kPages - 1 : static_cast<uint32_t>(last >> 12);
}

// For the first page the dirty question is asked at lo, not at the page start. With text starting
// at 0x10800, address 0x10000 lies below the text and would report dirty although the range itself
// is not.
bool page_range_clean(uint32_t lo, uint32_t len) {
    for (uint32_t p = lo >> 12; p <= last_page_of(lo, len); ++p)
        if (page_bit(s_text_modified_bitmap, p) || dirty_ram_is_dirty(p << 12 < lo ? lo : p << 12)) return false;
    return true;
}
}  // namespace

int dirty_ram_is_dirty_full(uint32_t addr) {
    if (addr > kRamMask) return 0;
    // The switches are read on first use. While either is nonzero, -1 included, the inline
    // dirty_ram_is_dirty comes here; once both are 0 it answers by itself.
    if (g_dirty_ram_force_interp < 0) g_dirty_ram_force_interp = psx_env_flag("PSX_FORCE_INTERP");
    if (g_dirty_ram_force_interp) {
        // Forced interpretation covers everything above the first 64 KB. Kernel addresses still go
        // by the floor and their page bit.
        if (addr > 0xFFFF) return 1;
        return addr >= g_overlay_region_floor ? 1 : page_bit(g_dirty_ram_bitmap, addr >> 12);
    }
    if (g_dirty_ram_shellwin_interp < 0) g_dirty_ram_shellwin_interp = psx_env_flag("PSX_SHELLWIN_INTERP");
    if (g_dirty_ram_shellwin_interp && addr >= 0x30000 && addr <= 0x5AFFF) return 1;
    // Memory from the overlay floor up, and the gap between 64 KB and the text start, is dirty
    // whatever the bitmap says. With the initial values the gap is empty and the floor is 0x98000.
    if (addr >= g_overlay_region_floor || (addr > 0xFFFF && addr < g_text_image_lo)) return 1;
    return page_bit(g_dirty_ram_bitmap, addr >> 12);
}

// Judges the store by its value, since RAM still holds the old bytes. Each block below is
// independent, and one store can trigger several of them.
void dirty_ram_note_ram_store(uint32_t off, int width, uint32_t value) {
    // Has to come before the store lands, so that the list walk can be synchronised while the old
    // bytes are still there.
    if (page_bit(g_dma_walk_watch_bitmap, off >> 12)) dma_walk_store_sync();
    const uint32_t page = off >> 12;
    if (off - kShellWindowLo < kShellWindowEnd - kShellWindowLo && !dirty_ram_shell_page_changed(off)) {
        // Code other than the shell arrives here: from now on the page runs as RAM code.
        uint32_t rom = 0;
        // A word store gets its mask separately because shifting a 32-bit value by 32 is
        // undefined. Width 2 gives 0xFFFF, so higher bits of value do not count. Without a ROM
        // image rom stays 0, and any nonzero value counts as a change.
        const uint32_t w = static_cast<uint32_t>(width), mask = w == 4 ? 0xFFFFFFFFu : (1u << (8 * w)) - 1;
        const uint8_t* image = memory_get_bios_ptr();
        if (image) std::memcpy(&rom, image + kShellRomOffset + (off - kShellWindowLo), w);
        if ((rom & mask) != (value & mask)) {
            // Offset 0x35010 sets bit 5, which is page 0x35. The bit also ends the ROM comparison
            // for later stores to this page.
            g_dirty_ram_shell_changed |= 1u << ((off - kShellWindowLo) >> 12);
            set_page(g_dirty_ram_bitmap, page);
            ++g_dirty_ram_code_gen;
        }
    }
    // In the first 64 KB any store dirties the page, even one that writes the same bytes. The
    // generation rises only when the bit is new, but kernel verdicts are dropped on each store
    // into a body.
    if (off <= 0xFFFF) {
        if (!page_bit(g_dirty_ram_bitmap, page)) {
            set_page(g_dirty_ram_bitmap, page);
            ++g_dirty_ram_code_gen;
        }
        if (s_kbless_enabled == 1) kbless_note_write(off);
    }
    // Only a store lying wholly inside the reference is compared. A matching store does not clear
    // the bit, because other bytes of the page may still differ.
    if (g_dirty_ram_text_ref_image && off >= g_dirty_ram_text_ref_lo && off + static_cast<uint32_t>(width) <= g_dirty_ram_text_ref_hi) {
        uint32_t ref = 0;
        std::memcpy(&ref, g_dirty_ram_text_ref_image + (off - g_dirty_ram_text_ref_lo), static_cast<size_t>(width));
        const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        if ((ref & mask) != (value & mask)) set_page(s_text_modified_bitmap, page);
    }
    // The executed-word records describe the code being overwritten, so they go. With the page bit
    // clear, later stores skip this work until the page is marked as executed again.
    if (page_bit(g_dirty_ram_exec_page_bitmap, page)) {
        clear_page(g_dirty_ram_exec_page_bitmap, page);
        std::memset(&g_dirty_ram_exec_pc_bitmap[page * 32], 0, 128);
        std::memset(&g_dirty_ram_dispatch_pc_bitmap[page * 32], 0, 128);
    }
    if (page_bit(g_dirty_ram_overlay_watch_bitmap, page)) {
        // The generation rises before the hooks run, so a hook that asks for
        // overlay_watch_pagegen_sum already sees the write.
        ++s_overlay_page_gen[page];
        if (g_overlay_ports.note_code_write) g_overlay_ports.note_code_write();
        if (g_overlay_ports.active_write_check) g_overlay_ports.active_write_check(off, width);
    }
}

// Marks every page the range touches as code to be interpreted. The text guard needs no extra
// mark: a dirty page makes its queries compare bytes. The generation rises even if all bits were
// set, as new code may have replaced old.
void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len) {
    if (len == 0 || addr > kRamMask) return;
    // A range has no per-body bookkeeping here, so any overlap with the window drops all verdicts;
    // each body is compared again at its next dispatch.
    if (s_kbless_enabled == 1 && rows_usable() && overlaps_window(addr, len)) kbless_invalidate_all();
    for (uint32_t p = addr >> 12; p <= last_page_of(addr, len); ++p) set_page(g_dirty_ram_bitmap, p);
    ++g_dirty_ram_code_gen;
}

// Makes the pages from the text start up to the overlay floor count as unloaded again, pages 0x10
// to 0x97 with the initial values. Kernel pages keep their bits, and so does
// g_dirty_ram_shell_changed, so a changed shell page still refuses compiled shell code.
void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000) return;
    const uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    const uint32_t hi = g_overlay_region_floor < 0x200000 ? g_overlay_region_floor : 0x200000;
    if (lo >= hi) return;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) clear_page(g_dirty_ram_bitmap, p);
}

// Returns 1 only if addr is the exact entry of a listed kernel body whose RAM bytes equal the
// ROM's. The comparison runs once per body, and its result holds until a write or reset returns
// the row to 0.
int psx_kernel_bless_dispatchable(uint32_t addr) {
    if (s_kbless_enabled < 0) kbless_init();
    if (s_kbless_enabled != 1) return 0;
    if (addr - s_kb_lo >= s_kb_span || !rows_usable()) return 0;
    // Binary search for the first row with entry >= addr, so the table must be sorted by entry in
    // ascending order.
    uint32_t lo = 0, hi = body_rows();
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (psx_bios_kernel_bodies[mid].entry < addr)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= body_rows() || psx_bios_kernel_bodies[lo].entry != addr) return 0;
    uint8_t& st = s_kbless_state[lo];
    if (st == 1) {
        ++s_kbless_native_hits;
        return 1;
    }
    // A mismatch is remembered too; otherwise a patched kernel body would be compared at every
    // dispatch. A write into the body gives it another chance.
    if (st == 2) return 0;
    ++s_kbless_verifies;
    const PsxBiosKernelBody& b = psx_bios_kernel_bodies[lo];
    const uint8_t* rom = memory_get_bios_ptr();
    // The bounds come before memcmp and short-circuit it, so a row that is empty or leaves the
    // window or RAM is recorded as a mismatch without reading anything.
    bool equal = b.body_end > b.body_start && b.body_start >= s_kb_lo && b.body_end <= s_kb_lo + s_kb_span &&
                 b.body_end <= kRamSize &&
                 std::memcmp(g_psx_ram + b.body_start, rom + s_kb_rom_off + (b.body_start - s_kb_lo),
                             b.body_end - b.body_start) == 0;
    if (equal) {
        st = 1;
        ++s_kbless_native_hits;
        return 1;
    }
    st = 2;
    ++s_kbless_mismatches;
    return 0;
}

// The kernel part of dirty_ram_mark_executable_range on its own: verdicts are dropped but no page
// becomes dirty.
void psx_kernel_bless_note_range(uint32_t addr, uint32_t len) {
    if (len == 0 || s_kbless_enabled != 1 || !rows_usable() || !overlaps_window(addr, len)) return;
    kbless_invalidate_all();
}

void dirty_ram_register_text_image(uint32_t lo, const uint8_t* image, uint32_t len) {
    if (len == 0 || lo > kRamMask || !image) return;
    // Only the pointer is kept, so the buffer must outlive its registration.
    g_dirty_ram_text_ref_image = image;
    g_dirty_ram_text_ref_lo = lo;
    // The end is cut at the end of RAM: lo 0x1FF000 with len 0x2000 gives 0x200000. Comparing len
    // with the remaining room avoids a wrapping sum.
    g_dirty_ram_text_ref_hi = lo + (len < 0x200000 - lo ? len : 0x200000 - lo);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
    // Marks made against an earlier image mean nothing for the new one.
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
}

// Inside the reference image, a page without marks passes with no comparison. A doubtful one is
// compared from addr on, and a mismatch condemns the whole page. Outside the image the dirty state
// alone decides.
int dirty_ram_text_native_ok(uint32_t addr) {
    if (g_dirty_ram_text_ref_image && addr >= g_dirty_ram_text_ref_lo && addr < g_dirty_ram_text_ref_hi) {
        const uint32_t page = addr >> 12;
        if (page_bit(s_text_diverged_bitmap, page)) {
            ++g_text_native_blocked;
            return 0;
        }
        if (page_bit(s_text_modified_bitmap, page) || dirty_ram_is_dirty(addr)) {
            // At most 256 bytes, fewer near the end of the image: 0x40 bytes before it, only 0x40
            // are compared.
            uint32_t n = g_dirty_ram_text_ref_hi - addr < 256 ? g_dirty_ram_text_ref_hi - addr : 256;
            if (std::memcmp(g_psx_ram + addr, g_dirty_ram_text_ref_image + (addr - g_dirty_ram_text_ref_lo), n) != 0) {
                set_page(s_text_diverged_bitmap, page);
                ++g_text_diverged_pages;
                ++g_text_native_blocked;
                return 0;
            }
        }
        return 1;
    }
    // Addresses beyond RAM are not covered by these bitmaps, so they are not blocked.
    if (addr > kRamMask) return 1;
    return !dirty_ram_is_dirty(addr);
}

// Takes (address, length) pairs and passes only if each range matches the reference byte for byte.
// Unlike dirty_ram_text_native_ok it ignores and sets no diverged bit, so code can still run on a
// page where only other bytes changed.
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
    if (!g_dirty_ram_text_ref_image || !ranges || count == 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Masks off the segment bits: 0x80012340 becomes 0x12340.
        const uint32_t lo = ranges[2 * i] & 0x1FFFFFFF, len = ranges[2 * i + 1];
        // The reference ends at or below 0x200000, so a range that passes here is also inside RAM.
        if (len == 0 || lo < g_dirty_ram_text_ref_lo || static_cast<uint64_t>(lo) + len > g_dirty_ram_text_ref_hi) {
            ++g_text_native_blocked;
            return 0;
        }
        if (page_range_clean(lo, len)) continue;
        const uint8_t* live = g_psx_ram + lo;
        const uint8_t* ref = g_dirty_ram_text_ref_image + (lo - g_dirty_ram_text_ref_lo);
        // A byte loop instead of memcmp, because the statistics record the address and both values
        // of the first difference.
        for (uint32_t k = 0; k < len; ++k) {
            if (live[k] == ref[k]) continue;
            g_text_exact_last_range_lo = lo;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = lo + k;
            g_text_exact_last_live = live[k];
            g_text_exact_last_ref = ref[k];
            ++g_text_exact_mismatches;
            ++g_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count) {
    return dirty_ram_text_native_ok_ranges(ranges, count);
}

// Makes the given bytes the new reference for their range, so that a known change to the text no
// longer counts as a mismatch. Parts outside the registered image are cut off.
void dirty_ram_text_bless(uint32_t addr, const uint8_t* bytes, uint32_t len) {
    if (!g_dirty_ram_text_ref_image || !bytes || len == 0) return;
    uint64_t lo = addr, hi = static_cast<uint64_t>(addr) + len;
    if (lo < g_dirty_ram_text_ref_lo) lo = g_dirty_ram_text_ref_lo;
    if (hi > g_dirty_ram_text_ref_hi) hi = g_dirty_ram_text_ref_hi;
    if (lo >= hi) return;
    uint8_t* ref = const_cast<uint8_t*>(g_dirty_ram_text_ref_image) + (lo - g_dirty_ram_text_ref_lo);
    // Skips what was cut at the front: addr 0x10000 against a reference starting at 0x10800 begins
    // 0x800 bytes into the source.
    const uint8_t* src = bytes + (lo - addr);
    if (std::memcmp(ref, src, hi - lo) == 0) return;
    std::memcpy(ref, src, hi - lo);  // the registering caller owns a writable copy
    // Only the diverged verdict is lifted. The modified bit stays, so the next query compares RAM
    // with the updated reference instead of assuming a match.
    for (uint64_t p = lo >> 12; p <= (hi - 1) >> 12; ++p) clear_page(s_text_diverged_bitmap, static_cast<uint32_t>(p));
}

// A caller keeps the sum and compares it later: pages at 3 and 5 give 8, and one watched store
// makes it 9. Stores to pages not under watch do not count.
int overlay_watch_pagegen_sum(uint32_t addr, uint32_t len) {
    if (len == 0 || addr > kRamMask) return 0;
    uint32_t sum = 0;
    for (uint32_t p = addr >> 12; p <= last_page_of(addr, len); ++p) sum += s_overlay_page_gen[p];
    return static_cast<int>(sum);
}

void overlay_watch_set_range(uint32_t addr, uint32_t len) {
    if (len == 0 || addr > kRamMask) return;
    for (uint32_t p = addr >> 12; p <= last_page_of(addr, len); ++p) set_page(g_dirty_ram_overlay_watch_bitmap, p);
}

// There is one bit per page and no count of watchers, so this also ends the watch of another range
// that shares a page.
void overlay_watch_clear_range(uint32_t addr, uint32_t len) {
    if (len == 0 || addr > kRamMask) return;
    for (uint32_t p = addr >> 12; p <= last_page_of(addr, len); ++p) clear_page(g_dirty_ram_overlay_watch_bitmap, p);
}

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    // Fewer than 16 words leave the remaining pages as they were; words beyond 16 are ignored.
    for (uint32_t i = 0; words && i < count && i < 16; ++i) g_dirty_ram_bitmap[i] = words[i];
    ++g_dirty_ram_code_gen;
}

uint32_t dirty_ram_bitmap_snapshot_bytes() { return sizeof g_dirty_ram_bitmap; }

void dirty_ram_bitmap_snapshot_write(uint8_t* buf) {
    PstCursor c = PstCursor::writer(buf, dirty_ram_bitmap_snapshot_bytes());
    for (uint32_t w : g_dirty_ram_bitmap) pst_w_u32(c, w);
}

// A null buffer passes only with size 0, which then restores no words.
int dirty_ram_bitmap_snapshot_check(const uint8_t* buf, uint32_t size) { return (buf || !size) && size % 4 == 0; }

int dirty_ram_bitmap_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (!dirty_ram_bitmap_snapshot_check(buf, size)) return 0;
    uint32_t words[16] = {};
    PstCursor c = PstCursor::reader(buf, size);
    const uint32_t n = size / 4;
    for (uint32_t i = 0; i < n && i < 16; ++i) words[i] = pst_r_u32(c);
    dirty_ram_set_bitmap_words(words, n);
    return 1;
}

// The generation is raised rather than zeroed, so a value remembered from before the boot does not
// match again. The registered text image stays, and kernel bless has its own reset.
void dirty_ram_reset_for_boot() {
    std::memset(g_dirty_ram_bitmap, 0, sizeof g_dirty_ram_bitmap);
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    std::memset(g_dirty_ram_overlay_watch_bitmap, 0, sizeof g_dirty_ram_overlay_watch_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(s_overlay_page_gen, 0, sizeof s_overlay_page_gen);
    g_text_diverged_pages = 0;
    g_dirty_ram_shell_changed = 0;
    ++g_dirty_ram_code_gen;
}

void psx_kernel_bless_reset_for_boot() {
    // Makes the next query read the switch and the BIOS window again.
    s_kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
}

// The window settings stay, since a restore replaces RAM and not the ROM; only the verdicts are
// stale.
void psx_kernel_bless_resync_after_restore() { std::memset(s_kbless_state, 0, sizeof s_kbless_state); }

void dirty_ram_text_guard_resync_after_restore() {
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_diverged_pages = 0;
    // Restored RAM: a shell page is changed when it differs from the ROM's shell image.
    const uint8_t* image = memory_get_bios_ptr();
    g_dirty_ram_shell_changed = 0;
    // The window spans 20 pages, bits 0 to 19. The last one, 0x43000, is compared for 0xD44 bytes
    // only, as the shell image ends there.
    for (uint32_t lo = kShellWindowLo; image && lo < kShellWindowEnd; lo += 0x1000) {
        const uint32_t len = kShellWindowEnd - lo < 0x1000 ? kShellWindowEnd - lo : 0x1000;
        if (std::memcmp(g_psx_ram + lo, image + kShellRomOffset + (lo - kShellWindowLo), len) != 0)
            g_dirty_ram_shell_changed |= 1u << ((lo - kShellWindowLo) >> 12);
    }
}

// Call once the restored bytes are in RAM, because the shell comparison reads them. Raising every
// page's generation changes any saved sum, and the validation hook runs last so that it sees the
// rebuilt guards.
void overlay_watch_invalidate_after_ram_restore() {
    for (uint32_t& g : s_overlay_page_gen) ++g;
    if (g_overlay_ports.note_code_write) g_overlay_ports.note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    std::memset(s_kbless_state, 0, sizeof s_kbless_state);
    if (g_overlay_ports.resync_validation_after_restore) g_overlay_ports.resync_validation_after_restore();
}

uint32_t dirty_ram_get_bitmap() { return g_dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < 16 ? g_dirty_ram_bitmap[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count() { return 16; }
int dirty_ram_text_image_registered() { return g_dirty_ram_text_ref_image ? 1 : 0; }
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < 16 ? s_text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < 16 ? s_text_diverged_bitmap[i] : 0; }

// last_out needs room for five words.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count_out, uint32_t* last_out) {
    if (count_out) *count_out = g_text_exact_mismatches;
    if (last_out) {
        last_out[0] = g_text_exact_last_range_lo;
        last_out[1] = g_text_exact_last_range_len;
        last_out[2] = g_text_exact_last_mismatch;
        last_out[3] = g_text_exact_last_live;
        last_out[4] = g_text_exact_last_ref;
    }
}

// out needs room for six values. Blessed and mismatched rows are counted from the current states,
// while the last three are running totals.
void psx_kernel_bless_stats(uint64_t* out) {
    if (!out) return;
    uint64_t blessed = 0, bad = 0;
    for (uint32_t i = 0; i < body_rows() && i < kMaxBodies; ++i) {
        blessed += s_kbless_state[i] == 1;
        bad += s_kbless_state[i] == 2;
    }
    out[0] = body_rows();
    out[1] = blessed;
    out[2] = bad;
    out[3] = s_kbless_native_hits;
    out[4] = s_kbless_verifies;
    out[5] = s_kbless_invalidations;
}
