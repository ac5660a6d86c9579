/*
 * Emulates the PlayStation's MDEC, which turns run-length coded blocks into pixels. Words from the
 * data port or DMA either start a command or fill its parameter buffer, and the arrival of the
 * last half runs the command at once. A decode leaves its bytes in an output buffer that the data
 * port and DMA reads drain word by word. Registers, both buffers and the prepared scale table are
 * globals, and the prepared table has to be rebuilt whenever the raw one changes. mdec_init() must
 * run first, and snapshots save and restore the state, including half-received commands and unread
 * output.
 */
#include "devices/mdec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/psx_cycles.h"
#include "core/pst_cursor.h"
#include "devices/mdec_internal.h"
#include "devices/mdec_kernels.h"

namespace mdec_state {
MdecRegs s_mdec;
}  // namespace mdec_state

using namespace mdec_state;

namespace {

using mdec_kernels::Scale;

// Command word (0x1F801820).
constexpr uint32_t kCmdShift = 29;
constexpr uint32_t kCmdDecode = 1, kCmdQuant = 2, kCmdScale = 3;
// Control word (0x1F801824).
constexpr uint32_t kCtrlReset = 1u << 31, kCtrlDataIn = 1u << 30, kCtrlDataOut = 1u << 29;
// Status word (0x1F801824).
constexpr uint32_t kStatOutEmpty = 1u << 31, kStatInFull = 1u << 30, kStatBusy = 1u << 29;
constexpr uint32_t kStatDataInReq = 1u << 28, kStatDataOutReq = 1u << 27;

enum Depth : uint8_t { kDepth4 = 0, kDepth8 = 1, kDepth24 = 2, kDepth15 = 3 };

constexpr uint32_t kSnapshotVersion = 1;
// Size of everything before the two buffers: 13 words (52), the reserved field (8), 8 flag bytes,
// 128 bytes of quantiser tables, 128 of scale table, two lengths (8) and the age (8). It must
// change together with snapshot_fields().
constexpr uint32_t kSnapshotFixedBytes = 340;
constexpr uint32_t kMaxSnapshotParams = 0x400000;
constexpr uint32_t kMaxSnapshotOutput = 0x800000;
constexpr uint32_t kMaxExpected = 2 * 0xFFFF;  // a decode of 65,535 words
// A marker tested by equality. It is negative, which keeps it apart from the cycle counts stored
// in the same field.
constexpr int64_t kNoColourDecode = -1000;
// One hundredth and one two-hundredth of the 33,868,800 cycles in a second.
constexpr uint32_t kCyclesPer10ms = 338688, kCyclesPer5ms = 169344;

// Standard zigzag order with rows and columns exchanged: entry k is 8 * column + row.
constexpr uint8_t kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};


Scale s_scale;                    // s_mdec.scale_t prepared for the IDCT
std::vector<uint16_t> s_params;   // parameter halves; size() is the capacity
std::vector<uint8_t> s_out;       // decoded bytes; size() is the capacity

// Grows a buffer from `first`, doubling, until it holds `need`; false when it cannot.
template <class T>
bool grow(std::vector<T>& v, size_t first, size_t need) {
    // Buffers only grow, so later commands reuse the space. Starting from empty with first = 256,
    // a need of 1000 gives 256, 512, then 1024.
    if (need <= v.size()) return true;
    size_t cap = v.empty() ? first : v.size();
    while (cap < need) cap *= 2;
    try {
        // May move the storage, so pointers into the buffer taken earlier are no longer valid. If
        // it throws bad_alloc, the old contents remain.
        v.resize(cap);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Must follow each change of scale_t, or the IDCT keeps using the old table. reset() can do
// without it because it carries scale_t over unchanged.
void load_scale_vectors() {
    std::memcpy(s_scale.t, s_mdec.scale_t, sizeof s_scale.t);
    mdec_kernels::scale_prepare(s_scale);
}

bool output_waiting() { return s_mdec.read_pos < s_mdec.out_len; }

uint32_t status_word() {
    const MdecRegs& m = s_mdec;
    uint32_t st = 0xFFFF;
    if (m.busy) {
        // Counts halves and rounds up to words. With 64 expected and none received, 32 words are
        // missing and the field reads 31; an idle decoder shows 0xFFFF.
        const uint32_t missing_words = (m.expected - m.received + 1) / 2;
        st = (missing_words - 1) & 0xFFFF;
    }
    st |= uint32_t(m.current_block & 7) << 16;
    st |= uint32_t(m.bit15) << 23 | uint32_t(m.signed_out) << 24 | uint32_t(m.depth & 3) << 25;
    if (m.busy) st |= kStatBusy;
    if (output_waiting()) {
        // Unread output is reported as a full input, in line with mdec_dma_write_ready(), which
        // refuses words for as long as output waits.
        st |= kStatInFull;
        if (m.data_out_enable) st |= kStatDataOutReq;
    } else {
        st |= kStatOutEmpty;
        if (m.data_in_enable) st |= kStatDataInReq;
    }
    return st;
}

// ---- run-length blocks ----

inline int sext10(uint16_t w) { return ((w & 0x3FF) ^ 0x200) - 0x200; }
inline int16_t clamp_coef(int v) { return static_cast<int16_t>(v < -0x4000 ? -0x4000 : v > 0x3FFF ? 0x3FFF : v); }

// One 8x8 block from the parameters at `pos`; returns true when only the DC is non-zero.
bool decode_rle_block(const uint8_t* q, uint32_t& pos, int16_t blk[64]) {
    const uint16_t* p = s_params.data();
    const uint32_t n = s_mdec.received;
    std::memset(blk, 0, 64 * sizeof(int16_t));
    while (pos < n && p[pos] == 0xFE00) ++pos;
    const uint16_t w = pos < n ? p[pos++] : uint16_t(0xFE00);  // ran out while skipping: the last pad
    // The first half carries the block's quantiser scale in its top six bits and the DC level in
    // the low ten. 0x0C05 gives scale 3 and level 5; the scale is used only for the later
    // coefficients.
    const int scale = w >> 10;
    int v = sext10(w);
    // Coefficients carry four fraction bits, hence the 16. Level 5 with q[0] = 2 gives 160, and
    // the next line pulls it half a unit towards zero, to 152. A zero table entry takes the level
    // times 32 without that pull.
    int dc = q[0] == 0 ? v * 32 : v * q[0] * 16;
    if (q[0] != 0) dc += v > 0 ? -8 : v < 0 ? 8 : 0;
    blk[0] = clamp_coef(dc);
    bool dc_only = true;
    int k = 0;
    // Once k reaches 63 the loop ends without consuming an end marker. A 0xFE00 that follows is
    // then skipped as padding at the start of the next block.
    while (pos < n && k < 63) {
        const uint16_t h = p[pos++];
        if (h == 0xFE00) break;
        // The top six bits count the zeros to skip, so a run of 0 moves to the very next position.
        // Position 0 belongs to the DC and is never written here.
        k += (h >> 10) + 1;
        // A run past the end closes the block. Its half has been consumed, but no coefficient is
        // stored for it.
        if (k > 63) break;
        v = sext10(h);
        const int m = q[k] * scale;
        int c;
        if (m == 0) {
            c = v * 32;
        } else {
            // Level 5 with table entry 16 and scale 2 gives m = 32, then 160 >> 3 = 20, times 16 =
            // 320, less 8 = 312.
            c = ((v * m) >> 3) * 16;
            c += v > 0 ? -8 : v < 0 ? 8 : 0;
        }
        const int16_t cc = clamp_coef(c);
        // k counts in zigzag order while blk is transposed, so k = 1 is stored at index 8.
        blk[kZigzag[k]] = cc;
        // Only a level of 0 gives a zero here, and such a half leaves the flag set, so the short
        // IDCT can still be used.
        if (cc) dc_only = false;
    }
    ++s_mdec.blocks;
    return dc_only;
}

void idct(const int16_t blk[64], bool dc_only, int16_t out[64]) {
    // The short kernel sees nothing but blk[0], so the flag must be true only when the other 63
    // values are zero.
    if (dc_only)
        mdec_kernels::idct_dc(blk[0], s_scale, out);
    else
        mdec_kernels::idct_vector(blk, s_scale, out);
}

// ---- output ----

uint8_t* out_reserve(uint32_t bytes) {
    // The space counts as output from here on, so the caller has to fill all of it. The pointer
    // holds only until the next reservation, and on failure out_len is unchanged.
    if (!grow(s_out, 4096, size_t(s_mdec.out_len) + bytes)) return nullptr;
    uint8_t* p = s_out.data() + s_mdec.out_len;
    s_mdec.out_len += bytes;
    return p;
}

// Y blocks 0-3 (top left, top right, bottom left, bottom right), chroma 8x8 over the 16x16.
void colour_macroblock(const int16_t (&px)[6][64]) {
    const int16_t* cr = px[0];
    const int16_t* cb = px[1];
    const bool is24 = s_mdec.depth == kDepth24;
    // 256 pixels at three bytes or at two.
    uint8_t* dst = out_reserve(is24 ? 768 : 512);
    if (!dst) return;  // no room: this unit gives no output
    for (int i = 0; i < 16; ++i) {
        const int16_t* crow = cr + 8 * (i >> 1);
        const int16_t* brow = cb + 8 * (i >> 1);
        for (int h = 0; h < 2; ++h) {
            // h is the left or right half of the row. Row 9 with h = 1 takes px[5], the bottom
            // right block, at its row 1.
            const int16_t* y = px[2 + h + 2 * (i > 7)] + 8 * (i & 7);
            int16_t crx[8], cbx[8];
            for (int j = 0; j < 8; ++j) {
                // Each chroma sample covers two pixels across and, through i >> 1, two rows. With
                // h = 1 and j = 5 the pixel is in column 13 and uses sample 6.
                crx[j] = crow[4 * h + (j >> 1)];
                cbx[j] = brow[4 * h + (j >> 1)];
            }
            uint8_t rgb[24];
            // The kernel is asked for signed bytes only in 24-bit mode. In 15-bit mode it delivers
            // unsigned ones, and the sign is applied after packing.
            mdec_kernels::rgb_row_vector(y, cbx, crx, is24 && s_mdec.signed_out, rgb);
            if (is24) {
                std::memcpy(dst + (16 * i + 8 * h) * 3, rgb, 24);
                continue;
            }
            // 0x4210 is the top bit of each five-bit component (bits 4, 9 and 14), so the XOR
            // turns unsigned components into signed ones. Bit 15 is clear in the packed pixel, so
            // the XOR simply sets it when asked.
            const uint16_t flip = uint16_t((s_mdec.bit15 ? 0x8000 : 0) ^ (s_mdec.signed_out ? 0x4210 : 0));
            uint8_t* d = dst + (16 * i + 8 * h) * 2;
            for (int j = 0; j < 8; ++j) {
                // Rounds to the nearest five-bit value: 100 becomes 13. The limit is needed
                // because 252 and above would round to 32 and spill into the next component.
                auto c5 = [](uint8_t u) { return uint16_t((u + 4) >> 3 > 31 ? 31 : (u + 4) >> 3); };
                const uint16_t pix = uint16_t(c5(rgb[3 * j]) | c5(rgb[3 * j + 1]) << 5 | c5(rgb[3 * j + 2]) << 10) ^ flip;
                d[2 * j] = uint8_t(pix);
                d[2 * j + 1] = uint8_t(pix >> 8);
            }
        }
    }
}

void decode() {
    MdecRegs& m = s_mdec;
    // Output not yet read from an earlier decode is dropped here. The bulk DMA path avoids this by
    // not taking words while output waits; the data port makes no such test.
    m.out_len = 0;
    m.read_pos = 0;
    ++m.decode_count;
    m.units = m.blocks = m.final_pos = m.out_words_read = m.empty_reads = 0;
    m.end_code = 1;
    m.param_halves = m.received;
    uint32_t pos = 0;
    alignas(16) int16_t blk[64];
    // Both monochrome depths take the same path and produce 64 bytes per block.
    if (m.depth == kDepth4 || m.depth == kDepth8) {
        alignas(16) int16_t px[64];
        while (pos < m.received) {
            const bool dc_only = decode_rle_block(m.quant_y, pos, blk);
            idct(blk, dc_only, px);
            ++m.units;
            // When no room can be had, the block is still parsed and counted, so the position in
            // the stream stays right and only its output is lacking.
            if (uint8_t* d = out_reserve(64)) {
                // Flipping the top bit moves signed samples to the unsigned range: -128 becomes 0
                // and 5 becomes 133.
                const uint8_t flip = m.signed_out ? 0 : 0x80;
                for (int i = 0; i < 64; ++i) d[i] = uint8_t(px[i]) ^ flip;
            }
        }
    } else {
        alignas(16) int16_t px[6][64];
        while (pos < m.received) {
            int b = 0;
            for (; b < 6; ++b) {
                // The outer loop has already tested the position for block 0. Trailing padding
                // alone therefore yields one block, and the macroblock is abandoned with end code
                // 3 and no pixels.
                if (b > 0 && pos >= m.received) break;
                const bool dc_only = decode_rle_block(b < 2 ? m.quant_c : m.quant_y, pos, blk);
                idct(blk, dc_only, px[b]);
            }
            if (b < 6) {  // abandoned after block b - 1: Cr 3, Cb 4, Y1 5, Y2 6, Y3 7
                m.end_code = uint32_t(b + 2);
                break;
            }
            ++m.units;
            colour_macroblock(px);
        }
        // Stamped after a colour decode even if it completed no macroblock. Monochrome decodes
        // leave it alone, so the activity queries below react to colour work only.
        m.last_colour_cycle = int64_t(psx_get_cycle_count());
    }
    m.final_pos = pos;
    trace(kTraceDecodeDone, m.out_len);
}

void execute() {
    MdecRegs& m = s_mdec;
    switch (m.command >> kCmdShift) {
    case kCmdDecode:
        decode();
        break;
    case kCmdQuant:
        // Two table bytes lie in each half, low byte first: entry 5 is the high byte of half 2.
        // The second table, when sent, starts at half 32.
        for (int i = 0; i < 64; ++i) m.quant_y[i] = uint8_t(s_params[i / 2] >> (8 * (i & 1)));
        if (m.command & 1)
            for (int i = 0; i < 64; ++i) m.quant_c[i] = uint8_t(s_params[32 + i / 2] >> (8 * (i & 1)));
        else
            std::memcpy(m.quant_c, m.quant_y, 64);
        break;
    case kCmdScale:
        // Stored transposed, like the coefficient blocks: the value received as number 1 goes to
        // index 8, and number 8 to index 1. The shift drops the three low bits.
        for (int i = 0; i < 64; ++i) m.scale_t[8 * (i % 8) + i / 8] = int16_t(int16_t(s_params[i]) >> 3);
        load_scale_vectors();
        break;
    default:
        break;
    }
    // Idle is defined as not busy with both counts at zero, and snapshot_consistent() insists on
    // exactly that.
    m.expected = m.received = 0;
    m.busy = 0;
    trace(kTraceCmdDone, m.command);
}

void start_command(uint32_t word) {
    MdecRegs& m = s_mdec;
    m.command = word;
    m.current_block = 4;
    m.busy = 1;
    m.received = 0;
    // Taken from every command word, not just a decode, so a table upload also changes these
    // status bits. A decode brings its own values with it.
    m.bit15 = (word >> 25) & 1;
    m.signed_out = (word >> 26) & 1;
    m.depth = (word >> 27) & 3;
    switch (word >> kCmdShift) {
    // Lengths are kept in 16-bit halves, two to each word sent.
    case kCmdDecode: m.expected = 2 * (word & 0xFFFF); break;
    case kCmdQuant: m.expected = (word & 1) ? 64 : 32; break;
    case kCmdScale: m.expected = 64; break;
    default: m.expected = 0; break;
    }
    // A command without parameters ends here and never reaches execute(), so a decode of length 0
    // leaves earlier output in place. The same happens when the buffer cannot grow.
    if (m.expected == 0 || !grow(s_params, 256, m.expected)) {
        m.busy = 0;
        m.expected = 0;
    }
    trace(kTraceCmdBegin, word);
}

bool waiting_for_params() { return s_mdec.busy && s_mdec.received < s_mdec.expected; }

void receive_word(uint32_t word) {
    MdecRegs& m = s_mdec;
    if (!waiting_for_params()) {
        start_command(word);
        return;
    }
    s_params[m.received++] = uint16_t(word);
    if (m.received < m.expected) s_params[m.received++] = uint16_t(word >> 16);
    // Runs within the write that delivers the last half, so its results are ready when that write
    // returns.
    if (m.received == m.expected) execute();
}

void reset() {
    MdecRegs& m = s_mdec;
    // The assignment below overwrites the whole structure, so what has to survive a reset is set
    // aside first: the tables, the decode count and the time of the last colour decode.
    const uint32_t decodes = m.decode_count;
    const int64_t last = m.last_colour_cycle;
    uint8_t qy[64], qc[64];
    int16_t st[64];
    std::memcpy(qy, m.quant_y, 64);
    std::memcpy(qc, m.quant_c, 64);
    std::memcpy(st, m.scale_t, sizeof st);
    m = MdecRegs{};
    std::memcpy(m.quant_y, qy, 64);
    std::memcpy(m.quant_c, qc, 64);
    std::memcpy(m.scale_t, st, sizeof st);
    m.decode_count = decodes;
    m.last_colour_cycle = last;
    m.depth = kDepth15;
    m.current_block = 4;
    trace(kTraceReset, 0);
}

uint32_t read_output_word() {
    MdecRegs& m = s_mdec;
    ++m.out_words_read;
    if (!output_waiting()) {
        ++m.empty_reads;
        trace(kTraceReadUnderflow, m.out_words_read);
        return 0;
    }
    uint32_t w = 0;
    // Fewer than four bytes may be left; the missing high bytes then read as zero.
    const uint32_t n = m.out_len - m.read_pos < 4 ? m.out_len - m.read_pos : 4;
    for (uint32_t i = 0; i < n; ++i) w |= uint32_t(s_out[m.read_pos + i]) << (8 * i);
    m.read_pos += n;
    if (m.read_pos >= m.out_len) {
        // Rewinding both positions ends the waiting state, which lets input flow again.
        m.read_pos = m.out_len = 0;
        trace(kTraceOutputDrained, m.out_words_read);
    }
    return w;
}

// ---- snapshot ----

// The section's fields in order; `age` is the colour-decode age, `params`/`out` the buffers
// holding `received` halves and `out_len` bytes.
void snapshot_fields(PstCursor& c, MdecRegs& m, uint64_t& age, std::vector<uint16_t>& params,
                     std::vector<uint8_t>& out) {
    uint32_t version = kSnapshotVersion;
    pst_u32(c, version, "version");
    // A different version fails the whole section; there is no conversion.
    if (c.reading() && version != kSnapshotVersion) c.ok = false;
    pst_u32(c, m.command, "command");
    pst_u32(c, m.expected, "expected");
    pst_u32(c, m.last_status, "last_status");
    pst_u32(c, m.units, "units");
    pst_u32(c, m.blocks, "blocks");
    pst_u32(c, m.end_code, "end_code");
    pst_u32(c, m.final_pos, "final_pos");
    pst_u32(c, m.param_halves, "param_halves");
    pst_u32(c, m.dma_in_words, "dma_in_words");
    pst_u32(c, m.out_words_read, "out_words_read");
    pst_u32(c, m.empty_reads, "empty_reads");
    pst_u32(c, m.read_pos, "read_pos");
    uint64_t reserved = 0;
    pst_u64(c, reserved, "reserved");
    pst_u8(c, m.bit15, "bit15");
    pst_u8(c, m.signed_out, "signed");
    pst_u8(c, m.depth, "depth");
    pst_u8(c, m.current_block, "current_block");
    pst_u8(c, m.busy, "busy");
    pst_u8(c, m.reserved, "reserved_flag");
    pst_u8(c, m.data_in_enable, "data_in_enable");
    pst_u8(c, m.data_out_enable, "data_out_enable");
    pst_bytes(c, m.quant_y, 64, "quant_y");
    pst_bytes(c, m.quant_c, 64, "quant_c");
    for (int16_t& e : m.scale_t) pst_u16(c, e);
    pst_u32(c, m.received, "received");
    pst_u32(c, m.out_len, "out_len");
    pst_u64(c, age, "colour_age");
    if (c.reading() && c.ok) {
        // The lengths are tested against fixed limits and the bytes really left before the buffers
        // grow, so a damaged section cannot ask for a huge allocation. The order of the tests
        // matters for that.
        const uint64_t left = c.cap - c.pos;
        if (m.received > kMaxSnapshotParams || m.out_len > kMaxSnapshotOutput || m.out_len < m.read_pos ||
            left < 2ull * m.received + m.out_len || !grow(params, 256, m.received) || !grow(out, 4096, m.out_len)) {
            c.ok = false;
            return;
        }
    }
    for (uint32_t i = 0; i < m.received && c.ok; ++i) pst_u16(c, params[i]);
    if (m.out_len) pst_bytes(c, out.data(), m.out_len, "output");
}

// A restored state the decoder can run from: a waiting command with room for its halves.
bool snapshot_consistent(const MdecRegs& m) {
    if (m.busy > 1 || m.bit15 > 1 || m.signed_out > 1 || m.depth > 3 || m.current_block > 7) return false;
    if (m.data_in_enable > 1 || m.data_out_enable > 1) return false;
    // A busy command must still lack a half: execute() is called only when one arrives, so a full
    // command would never run.
    if (m.busy) return m.expected > 0 && m.expected <= kMaxExpected && m.received < m.expected;
    return m.expected == 0 && m.received == 0;
}

}  // namespace

void mdec_init() {
    s_mdec = MdecRegs{};
    mdec_state::debug_reset();
    s_mdec.last_colour_cycle = kNoColourDecode;
    // Checks the kernels before they decode anything. A failure stops the process instead of
    // letting it produce wrong pictures.
    if (const char* why = mdec_kernels::self_test()) {
        std::fprintf(stderr, "kestrovan: MDEC self-test failed: %s\n", why);
        std::abort();
    }
    std::memset(s_mdec.quant_y, 1, 64);
    std::memset(s_mdec.quant_c, 1, 64);
    load_scale_vectors();
    s_mdec.depth = kDepth15;
    s_mdec.current_block = 4;
}

uint32_t mdec_read(uint32_t address) {
    // Only the low three address bits count: 0 is the data port, and other values select status
    // here and control in mdec_write().
    if ((address & 7) == 0) return read_output_word();
    s_mdec.last_status = status_word();
    return s_mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0) {
        receive_word(value);
        return;
    }
    // Has to precede the two enable bits, because the reset replaces the registers and would
    // discard those set by the same word.
    if (value & kCtrlReset) reset();
    s_mdec.data_in_enable = (value & kCtrlDataIn) ? 1 : 0;
    s_mdec.data_out_enable = (value & kCtrlDataOut) ? 1 : 0;
    trace(kTraceCtrlWrite, value);
}

int mdec_dma_write_ready() {
    if (output_waiting()) return 0;
    // An idle decoder is ready because the next word can start a command.
    return s_mdec.busy ? (waiting_for_params() ? 1 : 0) : 1;
}

int mdec_dma_read_ready() { return output_waiting() ? 1 : 0; }

void mdec_dma_write_word(uint32_t word) { receive_word(word); }

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    MdecRegs& m = s_mdec;
    uint32_t i = 0;
    // Stops as soon as a decode has produced output, even in mid-transfer. The return value tells
    // the caller how many words were taken, and the rest have to be offered again.
    while (i < count && !output_waiting()) {
        if (!waiting_for_params()) {
            start_command(words[i++]);
            continue;
        }
        // Whole words straight into the parameter buffer; the last may be half used.
        const uint32_t want_words = (m.expected - m.received + 1) / 2;
        // With 64 halves expected and 20 words offered, all 20 are stored and the command goes on
        // waiting. With 40 offered, 32 complete it and the loop continues with the remaining 8.
        const uint32_t run = count - i < want_words ? count - i : want_words;
        for (uint32_t k = 0; k < run; ++k) {
            const uint32_t w = words[i + k];
            s_params[m.received++] = uint16_t(w);
            if (m.received < m.expected) s_params[m.received++] = uint16_t(w >> 16);
        }
        i += run;
        if (m.received == m.expected) execute();
    }
    return i;
}

uint32_t mdec_dma_read_word() { return read_output_word(); }

uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
    // Testing first keeps an empty buffer from being counted as an underflow. The result may be
    // less than count when the output runs out.
    if (!output_waiting() || !out) return 0;
    uint32_t n = 0;
    while (n < count && output_waiting()) out[n++] = read_output_word();
    return n;
}


uint32_t mdec_get_decode_count() { return s_mdec.decode_count; }

int mdec_recently_active(uint32_t tens_of_ms) {
    const int64_t last = s_mdec.last_colour_cycle;
    if (last == kNoColourDecode) return 0;
    const uint64_t now = psx_get_cycle_count();
    // The clock may lie before the stamp, in which case no age can be given and the answer is no.
    if (last > int64_t(now)) return 0;
    // The extra 5 ms widens the window by half a step: an argument of 3 accepts ages up to
    // 1,185,408 cycles, or 35 ms.
    return now - uint64_t(last) <= uint64_t(tens_of_ms) * kCyclesPer10ms + kCyclesPer5ms ? 1 : 0;
}

int64_t mdec_color_age_cycles() {
    const int64_t last = s_mdec.last_colour_cycle;
    const uint64_t now = psx_get_cycle_count();
    if (last == kNoColourDecode || last > int64_t(now)) return -1;
    return int64_t(now) - last;
}


namespace {
uint64_t colour_age_now() {
    const uint64_t now = psx_get_cycle_count();
    const int64_t last = s_mdec.last_colour_cycle;
    return last == kNoColourDecode || last > int64_t(now) ? 1000 : now - uint64_t(last);
}
}  // namespace

uint32_t mdec_snapshot_bytes() {
    // With 10 halves received and 768 bytes of output the result is 340 + 20 + 768 = 1128. A size
    // beyond 32 bits is given as 0, and mdec_snapshot_write() then writes nothing.
    const uint64_t n = uint64_t(kSnapshotFixedBytes) + 2ull * s_mdec.received + s_mdec.out_len;
    return n > 0xFFFFFFFFu ? 0 : uint32_t(n);
}

// The buffer must hold mdec_snapshot_bytes() bytes, taken with no decoder activity in between,
// since the size follows the current fill levels.
void mdec_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    const uint32_t size = mdec_snapshot_bytes();
    if (!size) return;
    uint64_t age = colour_age_now();
    PstCursor c = PstCursor::writer(buffer, size);
    snapshot_fields(c, s_mdec, age, s_params, s_out);
}

namespace {
// Reads a section into copies; true when the reader would accept it.
bool snapshot_parse(const uint8_t* buffer, uint32_t length, MdecRegs& m, uint64_t& age, std::vector<uint16_t>& params,
                    std::vector<uint8_t>& out) {
    if (!buffer || length < kSnapshotFixedBytes) return false;
    // Starting from the running registers gives fields outside the section, such as the decode
    // count, their present values.
    m = s_mdec;
    age = 0;
    PstCursor c = PstCursor::reader(buffer, length);
    snapshot_fields(c, m, age, params, out);
    return c.ok && snapshot_consistent(m);
}
}  // namespace

// Uses the same parser as the real load but throws the copies away, so the decoder is not changed.
int mdec_snapshot_check(const uint8_t* buffer, uint32_t length) {
    MdecRegs m;
    uint64_t age;
    std::vector<uint16_t> params;
    std::vector<uint8_t> out;
    return snapshot_parse(buffer, length, m, age, params, out) ? 1 : 0;
}

// Parses into copies and commits only after the last test, so a refused section leaves the
// registers and buffered data as they were.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length) {
    MdecRegs m;
    uint64_t age;
    std::vector<uint16_t> params;
    std::vector<uint8_t> out;
    if (!snapshot_parse(buffer, length, m, age, params, out)) return 0;
    if (!grow(s_params, 256, m.received) || !grow(s_out, 4096, m.out_len)) return 0;
    if (m.received) std::memcpy(s_params.data(), params.data(), m.received * sizeof(uint16_t));
    if (m.out_len) std::memcpy(s_out.data(), out.data(), m.out_len);
    if (age > (uint64_t(1) << 40)) age = uint64_t(1) << 40;
    const uint64_t now = psx_get_cycle_count();
    // The section stores an age, not a time, so it can be loaded at another clock value: age 1000
    // at cycle 5000 gives 4000. An age reaching back before cycle 0 becomes 0, which also keeps it
    // from looking like the marker.
    m.last_colour_cycle = age < now ? int64_t(now - age) : 0;
    s_mdec = m;
    // The prepared table is not part of the section and has to be derived again from the restored
    // scale_t.
    load_scale_vectors();
    return 1;
}
