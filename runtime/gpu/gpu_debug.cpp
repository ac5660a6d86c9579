/*
 * Records what the GPU is asked to do so that tools can read it back later: GP0 commands,
 * transfers in both directions and shaded quads. Commands go into a ring of compact headers plus a
 * separate ring of words, and are rebuilt into full records when dumped. Transfers and quads go
 * into fixed arrays that stop taking entries when full. A begin call claims a slot in g_gpu_debug
 * and the word calls then fill that slot, so begin has to come first. The getters copy from this
 * state, and the last functions expose the GPU snapshot as bytes or text.
 */
#include "gpu/gpu_debug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/pst_cursor.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "core/trace_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_pages.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gpu_sw_renderer.h"

GpuDebugHot g_gpu_debug;

namespace {

struct GpuA0HistoryEntry {
    uint16_t x, y, w, h;
    // Holds the first four data words only; words counts every captured one.
    uint32_t fw[4];
    uint32_t words;
    uint32_t func;
    uint32_t sp, ra, s1, s2;
    uint32_t a0, a1;
    uint32_t frame;
    uint32_t stk[10];
};

struct GpuC0HistoryEntry {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp, s1;
    uint32_t fw[4];
    uint32_t reads;
};

// The trace ring keeps a 28-byte header per command and the command's words in a separate
// word ring, so a record costs about half a cache line instead of two; readers get the
// full Gp0TraceRecord back (seq from the slot, unused words zero).
struct Gp0Compact {
    uint32_t frame, src, pc, func, ra;
    uint32_t word_pos;  // running index of its first word in the word ring
    uint8_t op, n;
    int16_t ot;
};
// Five 4-byte fields, word_pos, two bytes and a 16-bit rank: 20 + 4 + 2 + 2 = 28.
static_assert(sizeof(Gp0Compact) == 28);

constexpr uint32_t kCopyExtraWords = 7;          // VRAM copies: bld[6] and csp after the words
constexpr uint32_t kWordRingFirst = 1u << 22;    // 4 Mi words; doubles when the held records need it
TraceRingOnUse<Gp0Compact, 0x100000> gp0_ring;  // 28 MiB mapped at the first command
uint32_t* gp0_words = nullptr;
// Has to stay a power of two, because a running index becomes a slot by masking with cap - 1.
uint32_t gp0_words_cap;  // power of two
// May wrap past 2^32 without harm: the capacity divides 2^32, so the masked slot carries on in
// sequence, and distances are taken by unsigned subtraction.
uint32_t gp0_words_pos;  // running index of the next word
uint32_t g_gp0_last_copy_sp;

uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
uint32_t gp0_opcode_count[256];

GpuA0HistoryEntry a0_history[128];
// Only ever grows, so the history holds the first 128 uploads of the run, not the latest.
int a0_history_count;
GpuC0HistoryEntry c0_history_fwd[32];
int c0_history_count_fwd;

GpuQuadCapture sq_cap_buf[32];
int sq_cap_count;

inline uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }
// A register of the registered CPU (0 before start-up registers it).
inline uint32_t guest_reg(int n) { return debug_cpu_ptr ? debug_cpu_ptr->r[n] : 0; }

// Accepts word-aligned values from 0x80010000 to 0x8011FFFF; the unsigned subtraction makes lower
// values huge, so one compare checks both ends. Strict mode also wants a jal (primary 3) or jalr
// (primary 0, function 9) two instructions earlier, since a MIPS call returns past its delay slot:
// for w = 0x80012348 it reads RAM offset 0x12340.
bool is_return_address(const uint8_t* ram, uint32_t w, bool strict) {
    if (w - 0x80010000u > 0x10FFFFu || (w & 3)) return false;
    if (!strict) return true;
    const uint32_t off = (w - 8) & 0x1FFFFC;
    const uint32_t insn = ram[off] | ram[off + 1] << 8 | ram[off + 2] << 16 | static_cast<uint32_t>(ram[off + 3]) << 24;
    const uint32_t primary = insn >> 26;
    return primary == 3 || (primary == 0 && (insn & 0x3F) == 9);
}

// Room for `need` more words without overwriting a held record's words; false when memory is short.
bool word_ring_reserve(uint32_t need, uint32_t live_first) {
    // Unsigned distance from the oldest held word to the write position, so it stays right when
    // the running index wraps.
    if (gp0_words && gp0_words_pos - live_first + need <= gp0_words_cap) return true;
    uint32_t cap = gp0_words ? gp0_words_cap * 2 : kWordRingFirst;
    while (gp0_words_pos - live_first + need > cap) cap *= 2;
    auto* grown = static_cast<uint32_t*>(gpu_pages_alloc(size_t{cap} * sizeof(uint32_t)));
    if (!grown) return false;
    // Each word keeps its running index and only the mask changes, so the word_pos in held records
    // stays valid. On the first allocation live_first equals gp0_words_pos and the loop copies
    // nothing from the null ring.
    for (uint32_t p = live_first; p != gp0_words_pos; p++) grown[p & (cap - 1)] = gp0_words[p & (gp0_words_cap - 1)];
    gpu_pages_free(gp0_words, size_t{gp0_words_cap} * sizeof(uint32_t));
    gp0_words = grown;
    gp0_words_cap = cap;
    return true;
}

// Appends one command to both rings. It needs at least one readable word, and drops the command
// without using up a sequence number if either ring cannot get its memory.
void ring_record(const uint32_t* words, int count, uint32_t source_addr, int16_t ot_rank) {
    if (!gp0_ring.slots && !gp0_ring.map(gpu_pages_alloc)) return;
    const uint8_t op = static_cast<uint8_t>(words[0] >> 24);
    // The length is kept up to 255 although at most 12 words are stored, so a reader can tell that
    // a longer command was cut.
    const uint8_t n = static_cast<uint8_t>(count < 0 ? 1 : (count > 255 ? 255 : count));
    const uint32_t nw = std::min<uint32_t>(n, 12);
    // A copy command of 4 words takes 4 + 7 = 11 places.
    const uint32_t need = nw + (op == 0x80 ? kCopyExtraWords : 0);
    // Once the ring is full this record replaces the oldest, and the one after it becomes the oldest.
    const uint64_t seq = gp0_ring.seq;
    // With seq at 0x100000 the new record overwrites record 0, so only words from record 1 onwards
    // need protecting.
    const uint32_t live_first = seq == 0 ? gp0_words_pos
                                : seq < gp0_ring.kSize ? gp0_ring.at(0).word_pos
                                : gp0_ring.at(seq + 1).word_pos;
    // Reserved before the slot is touched, so a failure leaves the record that would have been
    // replaced intact.
    if (!word_ring_reserve(need, live_first)) return;
    Gp0Compact& r = gp0_ring.at(seq);
    r.frame = frame_now();
    r.src = source_addr;
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ra = guest_reg(31);
    r.word_pos = gp0_words_pos;
    r.op = op;
    r.n = n;
    r.ot = ot_rank;
    const uint32_t mask = gp0_words_cap - 1;
    for (uint32_t i = 0; i < nw; i++) gp0_words[(gp0_words_pos + i) & mask] = words[i];
    if (op == 0x80) {
        // VRAM copies: the return addresses on the guest stack say who built the copy.
        uint32_t bld[6] = {};
        if (const uint8_t* ram = memory_get_ram_ptr()) {
            const uint32_t sp = guest_reg(29);
            g_gp0_last_copy_sp = sp;
            // Skips the scan when the stack pointer lies outside main RAM, for example in the
            // scratchpad at 0x1F800000; the return addresses then stay zero.
            if (!(sp & 0x1F800000)) {
                // The first pass takes only values that follow a call instruction; the looser
                // range test runs only if that pass found none.
                for (int pass = 0; pass < 2; pass++) {
                    int found = 0;
                    // Looks through up to 1 KiB of stack upwards from sp, nearest callers first,
                    // and stops at six hits. Offsets wrap within the 2 MiB of RAM.
                    for (uint32_t i = 0; i < 256 && found < 6; i++) {
                        const uint32_t off = ((sp & 0x1FFFFC) + 4 * i) & 0x1FFFFC;
                        const uint32_t w =
                            ram[off] | ram[off + 1] << 8 | ram[off + 2] << 16 | static_cast<uint32_t>(ram[off + 3]) << 24;
                        if (is_return_address(ram, w, pass == 0)) bld[found++] = w;
                    }
                    if (found) break;
                }
            }
        }
        // The extras sit right behind the nw stored words, where expand() looks for them; both
        // sides must compute nw alike.
        for (uint32_t i = 0; i < 6; i++) gp0_words[(gp0_words_pos + nw + i) & mask] = bld[i];
        gp0_words[(gp0_words_pos + nw + 6) & mask] = g_gp0_last_copy_sp;
    }
    gp0_words_pos += need;
    // Advanced last, once header and words are complete.
    gp0_ring.seq++;
}

// The full record of number `seq` (still held).
Gp0TraceRecord expand(uint64_t seq) {
    const Gp0Compact& h = gp0_ring.at(seq);
    // Zeroed first, so words past the stored ones, and the copy fields of other commands, read as
    // zero.
    Gp0TraceRecord r{};
    r.frame = h.frame;
    r.seq = static_cast<uint32_t>(seq);
    r.src = h.src;
    r.pc = h.pc;
    r.func = h.func;
    r.ra = h.ra;
    r.op = h.op;
    r.n = h.n;
    r.ot = h.ot;
    const uint32_t mask = gp0_words_cap - 1, nw = std::min<uint32_t>(h.n, 12);
    for (uint32_t i = 0; i < nw; i++) r.w[i] = gp0_words[(h.word_pos + i) & mask];
    if (h.op == 0x80) {
        for (uint32_t i = 0; i < 6; i++) r.bld[i] = gp0_words[(h.word_pos + nw + i) & mask];
        r.csp = gp0_words[(h.word_pos + nw + 6) & mask];
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recording

void gpu_debug_command(const uint32_t* words, int count, uint32_t source_addr, int16_t ot_rank) {
    const uint32_t op = words[0] >> 24;
    gp0_opcode_count[op]++;
    // Opcodes outside these ranges, such as 0x03 to 0x1F or 0xE0, show up only in the per-opcode
    // table.
    if (op <= 0x01) gp0_nop_count++;
    else if (op == 0x02) gp0_fill_count++;
    else if (op >= 0x20 && op <= 0x7F) gp0_draw_count++;
    else if (op >= 0x80 && op <= 0xDF) gp0_copy_count++;
    else if (op >= 0xE1 && op <= 0xE6) gp0_env_count++;
    ring_record(words, count, source_addr, ot_rank);
}

// Adds to the ring without touching the counters, asking the GPU for the source address and rank
// that gpu_debug_command() gets from its caller.
void gp0_ring_record(const uint32_t* words, int count) {
    ring_record(words, count, gpu_gp0_command_source(), static_cast<int16_t>(gpu_gp0_ot_rank()));
}

// Claims the next history slot and notes the rectangle, the registers and the top of the guest
// stack before the data words arrive.
void gpu_debug_upload_begin(int x, int y, int w, int h) {
    if (a0_history_count >= 128) return;  // an upload that finds the history full is not captured
    GpuA0HistoryEntry& e = a0_history[a0_history_count];
    e = GpuA0HistoryEntry{};
    e.x = static_cast<uint16_t>(x), e.y = static_cast<uint16_t>(y), e.w = static_cast<uint16_t>(w),
    e.h = static_cast<uint16_t>(h);
    e.func = g_debug_current_func_addr;
    e.frame = frame_now();
    if (const CPUState* cpu = debug_cpu_ptr) {
        e.sp = cpu->r[29], e.ra = cpu->r[31], e.s1 = cpu->r[17], e.s2 = cpu->r[18];
        e.a0 = cpu->r[4], e.a1 = cpu->r[5];
        // End of the 2 MiB window that holds sp, so the stack read never leaves it. With sp =
        // 0x801FFFF0 the end is 0x80200000: four words are read and the other six stay zero.
        const uint32_t window_end = (e.sp & ~0x1FFFFFu) + 0x200000u;
        for (uint32_t i = 0; i < 10; i++) {
            const uint32_t a = e.sp + 4 * i;
            if (a < e.sp || a + 4 > window_end) break;
            e.stk[i] = psx_read_word(a);
        }
    }
    g_gpu_debug.a0_capture_slot = a0_history_count++;
}

// Uses a0_capture_slot unchecked, so the caller must make sure a slot is claimed.
void gpu_debug_upload_word_slow(uint32_t word) {
    GpuA0HistoryEntry& e = a0_history[g_gpu_debug.a0_capture_slot];
    if (e.words < 4) e.fw[e.words] = word;
    e.words++;
}

// The counterpart for VRAM readouts: 32 entries, with fewer registers and no stack words.
void gpu_debug_readout_begin(int x, int y, int w, int h) {
    if (c0_history_count_fwd >= 32) return;
    GpuC0HistoryEntry& e = c0_history_fwd[c0_history_count_fwd];
    e = GpuC0HistoryEntry{};
    e.x = static_cast<uint16_t>(x), e.y = static_cast<uint16_t>(y), e.w = static_cast<uint16_t>(w),
    e.h = static_cast<uint16_t>(h);
    e.func = g_debug_current_func_addr;
    if (const CPUState* cpu = debug_cpu_ptr) e.sp = cpu->r[29], e.s1 = cpu->r[17];
    g_gpu_debug.c0_capture_slot_fwd = c0_history_count_fwd++;
}

void gpu_debug_readout_word_slow(uint32_t value, bool last) {
    GpuC0HistoryEntry& e = c0_history_fwd[g_gpu_debug.c0_capture_slot_fwd];
    if (e.reads < 4) e.fw[e.reads] = value;
    e.reads++;
    // Releases the slot after the final word. Another word call before the next successful begin
    // would index with -1.
    if (last) g_gpu_debug.c0_capture_slot_fwd = -1;
}

void gpu_debug_shaded_quad_slow(const int x[4], const int y[4], const uint32_t rgb[4]) {
    // Quads past the 32nd are dropped until the capture is armed again.
    if (sq_cap_count >= 32) return;
    GpuQuadCapture& c = sq_cap_buf[sq_cap_count++];
    for (int k = 0; k < 4; k++) c.x[k] = x[k], c.y[k] = y[k], c.rgb[k] = rgb[k];
}

// ---------------------------------------------------------------------------------------------
// GP0 trace ring and counters

uint64_t gpu_get_gp0_count() { return g_gpu_debug.gp0_write_count; }

// All five pointers must be valid; unlike the history getters, this one does not test for null.
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    *nop = gp0_nop_count, *fill = gp0_fill_count, *draw = gp0_draw_count, *env = gp0_env_count,
    *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t op) { return gp0_opcode_count[op & 0xFF]; }
// Counts every command ever recorded, which can exceed what the ring still holds.
uint64_t gpu_gp0_ring_total() { return gp0_ring.seq; }
uint32_t gpu_gp0_ring_capacity() { return gp0_ring.kSize; }
int gpu_gp0_ring_max_words() { return 12; }

// Both ends are 0 while the ring is empty, which looks the same as a span at frame 0.
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest) {
    uint32_t o = 0, n = 0;
    if (gp0_ring.slots && gp0_ring.seq) {
        o = gp0_ring.at(gp0_ring.oldest()).frame;
        n = gp0_ring.newest().frame;
    }
    if (oldest) *oldest = o;
    if (newest) *newest = n;
}

// Scans the whole held range from oldest to newest and returns the number written. When more than
// max records match, the earliest ones are kept.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0TraceRecord* out, int max) {
    if (max <= 0 || !out || !gp0_ring.slots || !gp0_ring.seq) return 0;
    int n = 0;
    for (uint64_t s = gp0_ring.oldest(); s < gp0_ring.seq && n < max; s++)
        if (gp0_ring.at(s).frame == frame) out[n++] = expand(s);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Transfer histories

int gpu_get_a0_count() { return a0_history_count; }

// Returns 0 for an index out of range and leaves the outputs untouched; null outputs are skipped.
// The other history getters behave the same way.
int gpu_get_a0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* fw0, uint32_t* fw1,
                       uint32_t* words) {
    if (i < 0 || i >= a0_history_count) return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (fw0) *fw0 = e.fw[0];
    if (fw1) *fw1 = e.fw[1];
    if (words) *words = e.words;
    return 1;
}

// More fields of the same entry i; stk must have room for all ten words.
int gpu_get_a0_extra(int i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stk[10]) {
    if (i < 0 || i >= a0_history_count) return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    if (func) *func = e.func;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    if (stk) std::memcpy(stk, e.stk, sizeof(e.stk));
    return 1;
}

int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (i < 0 || i >= a0_history_count) return 0;
    const GpuA0HistoryEntry& e = a0_history[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

int gpu_get_c0_count() { return c0_history_count_fwd; }

int gpu_get_c0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* fw0, uint32_t* fw1, uint32_t* reads) {
    if (i < 0 || i >= c0_history_count_fwd) return 0;
    const GpuC0HistoryEntry& e = c0_history_fwd[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (func) *func = e.func;
    if (sp) *sp = e.sp;
    if (s1) *s1 = e.s1;
    if (fw0) *fw0 = e.fw[0];
    if (fw1) *fw1 = e.fw[1];
    if (reads) *reads = e.reads;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Quad capture and texture correction

void gpu_arm_shaded_quad_capture() {
    g_gpu_debug.sq_cap_armed = 1;
    // Arming again discards the quads captured before.
    sq_cap_count = 0;
}

// Reading ends the capture. The caller gets a pointer to the internal buffer, not a copy, and the
// next armed capture overwrites it.
int gpu_get_shaded_quad_capture(GpuQuadCapture** out) {
    if (out) *out = sq_cap_buf;
    g_gpu_debug.sq_cap_armed = 0;
    return sq_cap_count;
}

// Comes from the software renderer's own triangle count, not from the texcorr counters below.
int gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction, uint64_t* no_source,
                                  uint64_t* no_depth) {
    const GpuTexCorrStats& s = g_gpu_debug.texcorr;
    if (attempts) *attempts = s.attempts;
    if (armed) *armed = s.armed;
    if (no_correction) *no_correction = s.no_correction;
    if (no_source) *no_source = s.no_source;
    if (no_depth) *no_depth = s.no_depth;
}

// ---------------------------------------------------------------------------------------------
// Co-simulation

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(uint8_t* buf) { gpu_snapshot_write(buf); }

// Writes the snapshot fields as text by running gpu_snapshot_fields() with a dumping cursor.
void gpu_cosim_dump(char* buf, int size) {
    PstCursor c = PstCursor::dumper(buf, size);
    if (!c.ok) return;
    gpu_snapshot_fields(c);
    if (!c.ok) {
        // If the fields fail partway, the caller gets an empty string instead of a partial dump.
        buf[0] = 0;
        return;
    }
    pst_dump_printf(c, "\n");
}
