// GTE (COP2): register file in CPUState, register moves and the command set.
#include "devices/gte.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/machine_exit.h"
#include "core/mips_ops.h"
#include "core/psx_cycles.h"
#include "devices/pgxp.h"

using Kestrovan::GTE::GTEState;
using namespace Kestrovan::GTE;

namespace {

// The 257th entry is needed because the index is rounded: a normalised divisor of 0xFFFF gives
// (0x7FFF + 0x40) >> 7 = 256.
uint8_t s_gte_div_table[257];  // unsigned Newton-Raphson seed table
bool s_gte_div_table_init = false;
// While set, commands are not counted, and projections and screen-register writes leave the PGXP
// and geometry records untouched. The CPUState passed in is still changed.
bool s_gte_replay_sandbox = false;
uint32_t s_gte_caller_ra = 0;
// Holds the caller address from the moment a replay opens, so that whatever the replay sets can be
// undone when it ends.
uint32_t s_gte_replay_saved_caller_ra = 0;
uint32_t s_gte_exec_count = 0;  // guest commands run (replays left out); read by the debug server

// Opcodes 0x01, 0x06, 0x0C, 0x10-0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x28-0x2A, 0x2D, 0x2E,
// 0x30, 0x3D-0x3F.
constexpr uint64_t kAssignedOpcodes =
    (1ull << 0x01) | (1ull << 0x06) | (1ull << 0x0C) | (1ull << 0x10) | (1ull << 0x11) |
    (1ull << 0x12) | (1ull << 0x13) | (1ull << 0x14) | (1ull << 0x16) | (1ull << 0x1B) |
    (1ull << 0x1C) | (1ull << 0x1E) | (1ull << 0x20) | (1ull << 0x28) | (1ull << 0x29) |
    (1ull << 0x2A) | (1ull << 0x2D) | (1ull << 0x2E) | (1ull << 0x30) | (1ull << 0x3D) |
    (1ull << 0x3E) | (1ull << 0x3F);

inline uint32_t zext16(uint32_t v) { return v & 0xFFFF; }
inline int16_t lo16(uint32_t v) { return static_cast<int16_t>(v); }
inline int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }
// The halves go through uint16_t first, or a negative low half would sign-extend over the high
// one: pack16(-1, 2) is 0x0002FFFF.
inline uint32_t pack16(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

// Leading bits equal to bit 31; 32 for 0 and all-ones.
inline uint32_t leading_count(uint32_t v) {
    // Inverting a negative value turns its leading ones into zeros that clz can count: 0xFFFF0000
    // becomes 0x0000FFFF and gives 16. Zero is answered apart because __builtin_clz(0) is
    // undefined.
    if (v & 0x80000000u) v = ~v;
    return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v));
}

// Reduces an IR value to a 5-bit colour field: 128 gives 1, 4096 gives 32 and is clamped to 31,
// and negatives give 0.
inline uint32_t ir_field(int32_t ir) {
    if (ir <= 0) return 0;
    const int32_t v = ir >> 7;
    return v > 31 ? 31u : static_cast<uint32_t>(v);
}
inline uint32_t ir_color(int32_t ir1, int32_t ir2, int32_t ir3) {
    return ir_field(ir1) | (ir_field(ir2) << 5) | (ir_field(ir3) << 10);
}

// Brings the 64 words to their canonical stored form.
void gte_cpu_canonicalize_backing(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[1] = zext16(d[1]);
    d[3] = zext16(d[3]);
    d[5] = zext16(d[5]);
    d[7] = zext16(d[7]);
    for (int i = 8; i <= 11; ++i) d[i] = sext16(d[i]);
    // Words 15, 28, 29 and 31 are derived, so they are rebuilt from SXY2, the IRs and LZCS, and
    // whatever was stored in them is dropped.
    d[15] = d[14];
    for (int i = 16; i <= 19; ++i) d[i] = zext16(d[i]);
    d[23] = 0;
    d[28] = d[29] = ir_color(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    d[31] = leading_count(d[30]);
    // The lone ninth element of a matrix is signed, yet it is stored zero-extended, as pack_matrix
    // also does. DQA and the ZSF factors below are stored sign-extended instead.
    c[4] = zext16(c[4]);
    c[12] = zext16(c[12]);
    c[20] = zext16(c[20]);
    c[26] = zext16(c[26]);
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
}

// Nine elements lie row by row, two to a word with the lower index in the low half. The upper half
// of the fifth word is ignored.
void unpack_matrix(const uint32_t* w, int16_t* m) {
    m[0] = lo16(w[0]); m[1] = hi16(w[0]);
    m[2] = lo16(w[1]); m[3] = hi16(w[1]);
    m[4] = lo16(w[2]); m[5] = hi16(w[2]);
    m[6] = lo16(w[3]); m[7] = hi16(w[3]);
    m[8] = lo16(w[4]);
}
void pack_matrix(const int16_t* m, uint32_t* w) {
    w[0] = pack16(m[0], m[1]);
    w[1] = pack16(m[2], m[3]);
    w[2] = pack16(m[4], m[5]);
    w[3] = pack16(m[6], m[7]);
    w[4] = static_cast<uint16_t>(m[8]);
}

// Builds the working state for one command. Narrow fields are cut to 16 bits as they are read, so
// stray upper bits in the stored words do no harm.
void unpack(const CPUState* cpu, GTEState& s) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    s.V0[0] = lo16(d[0]); s.V0[1] = hi16(d[0]); s.V0[2] = lo16(d[1]);
    s.V1[0] = lo16(d[2]); s.V1[1] = hi16(d[2]); s.V1[2] = lo16(d[3]);
    s.V2[0] = lo16(d[4]); s.V2[1] = hi16(d[4]); s.V2[2] = lo16(d[5]);
    s.RGBC = d[6];
    s.OTZ = static_cast<uint16_t>(d[7]);
    s.IR0 = lo16(d[8]); s.IR1 = lo16(d[9]); s.IR2 = lo16(d[10]); s.IR3 = lo16(d[11]);
    s.SXY0 = d[12]; s.SXY1 = d[13]; s.SXY2 = d[14]; s.SXYP = d[15];
    s.SZ0 = static_cast<uint16_t>(d[16]); s.SZ1 = static_cast<uint16_t>(d[17]);
    s.SZ2 = static_cast<uint16_t>(d[18]); s.SZ3 = static_cast<uint16_t>(d[19]);
    s.RGB0 = d[20]; s.RGB1 = d[21]; s.RGB2 = d[22];
    s.MAC0 = static_cast<int32_t>(d[24]); s.MAC1 = static_cast<int32_t>(d[25]);
    s.MAC2 = static_cast<int32_t>(d[26]); s.MAC3 = static_cast<int32_t>(d[27]);
    s.LZCS = static_cast<int32_t>(d[30]);
    s.LZCR = d[31];
    unpack_matrix(c + 0, s.RT);
    s.TRX = static_cast<int32_t>(c[5]); s.TRY = static_cast<int32_t>(c[6]); s.TRZ = static_cast<int32_t>(c[7]);
    unpack_matrix(c + 8, s.LLM);
    s.RBK = static_cast<int32_t>(c[13]); s.GBK = static_cast<int32_t>(c[14]); s.BBK = static_cast<int32_t>(c[15]);
    unpack_matrix(c + 16, s.LCM);
    s.RFC = static_cast<int32_t>(c[21]); s.GFC = static_cast<int32_t>(c[22]); s.BFC = static_cast<int32_t>(c[23]);
    s.OFX = static_cast<int32_t>(c[24]); s.OFY = static_cast<int32_t>(c[25]);
    s.H = static_cast<uint16_t>(c[26]);
    s.DQA = lo16(c[27]);
    s.DQB = static_cast<int32_t>(c[28]);
    s.ZSF3 = lo16(c[29]); s.ZSF4 = lo16(c[30]);
    s.FLAG = c[31] & GTE_FLAG_WRITABLE;
}

// Writes the state back in the same canonical form that gte_cpu_canonicalize_backing produces. The
// two must agree on which fields are sign-extended or zero-extended, or a register's stored word
// would depend on which path touched it last.
void pack(CPUState* cpu, const GTEState& s) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[0] = pack16(s.V0[0], s.V0[1]); d[1] = static_cast<uint16_t>(s.V0[2]);
    d[2] = pack16(s.V1[0], s.V1[1]); d[3] = static_cast<uint16_t>(s.V1[2]);
    d[4] = pack16(s.V2[0], s.V2[1]); d[5] = static_cast<uint16_t>(s.V2[2]);
    d[6] = s.RGBC;
    d[7] = s.OTZ;
    d[8] = sext16(static_cast<uint16_t>(s.IR0)); d[9] = sext16(static_cast<uint16_t>(s.IR1));
    d[10] = sext16(static_cast<uint16_t>(s.IR2)); d[11] = sext16(static_cast<uint16_t>(s.IR3));
    d[12] = s.SXY0; d[13] = s.SXY1; d[14] = s.SXY2; d[15] = s.SXYP;
    d[16] = s.SZ0; d[17] = s.SZ1; d[18] = s.SZ2; d[19] = s.SZ3;
    d[20] = s.RGB0; d[21] = s.RGB1; d[22] = s.RGB2;
    d[23] = 0;
    d[24] = static_cast<uint32_t>(s.MAC0); d[25] = static_cast<uint32_t>(s.MAC1);
    d[26] = static_cast<uint32_t>(s.MAC2); d[27] = static_cast<uint32_t>(s.MAC3);
    // The colour words and the leading count are computed here from IR1-IR3 and LZCS, so a command
    // that changes the IRs need not maintain them itself.
    d[28] = d[29] = ir_color(s.IR1, s.IR2, s.IR3);
    d[30] = static_cast<uint32_t>(s.LZCS);
    d[31] = leading_count(static_cast<uint32_t>(s.LZCS));
    pack_matrix(s.RT, c + 0);
    c[5] = static_cast<uint32_t>(s.TRX); c[6] = static_cast<uint32_t>(s.TRY); c[7] = static_cast<uint32_t>(s.TRZ);
    pack_matrix(s.LLM, c + 8);
    c[13] = static_cast<uint32_t>(s.RBK); c[14] = static_cast<uint32_t>(s.GBK); c[15] = static_cast<uint32_t>(s.BBK);
    pack_matrix(s.LCM, c + 16);
    c[21] = static_cast<uint32_t>(s.RFC); c[22] = static_cast<uint32_t>(s.GFC); c[23] = static_cast<uint32_t>(s.BFC);
    c[24] = static_cast<uint32_t>(s.OFX); c[25] = static_cast<uint32_t>(s.OFY);
    c[26] = s.H;
    c[27] = sext16(static_cast<uint16_t>(s.DQA));
    c[28] = static_cast<uint32_t>(s.DQB);
    c[29] = sext16(static_cast<uint16_t>(s.ZSF3));
    c[30] = sext16(static_cast<uint16_t>(s.ZSF4));
    c[31] = s.FLAG;
}

// ---- arithmetic steps ----

inline int32_t mac32(int64_t v) { return static_cast<int32_t>(v); }  // low 32 bits

// Clamps to 16 bits and raises the flag only when the value had to change. With lm the lower limit
// is 0, so -5 becomes 0 with the flag set; without lm it stays -5.
inline int16_t saturate_ir(GTEState& s, int32_t v, uint32_t flag_bit, bool lm) {
    const int32_t lo = lm ? 0 : -32768;
    if (v < lo) { s.FLAG |= flag_bit; return static_cast<int16_t>(lo); }
    if (v > 32767) { s.FLAG |= flag_bit; return 32767; }
    return static_cast<int16_t>(v);
}
// Works from the MACs after their cut to 32 bits, so a sum that wrapped is saturated by its
// wrapped value. The MACs must be written before this runs.
inline void saturate_irs(GTEState& s, bool lm) {
    s.IR1 = saturate_ir(s, s.MAC1, GTE_FLAG_IR1, lm);
    s.IR2 = saturate_ir(s, s.MAC2, GTE_FLAG_IR2, lm);
    s.IR3 = saturate_ir(s, s.MAC3, GTE_FLAG_IR3, lm);
}
// Far colour minus the start, as the console's 44-bit accumulator holds it: only the 32 bits
// that reach MAC count (the 44-bit wrap changes none of them), and the IR saturates from those
// to the signed range whatever lm says. A difference past 2^31 can so land at the opposite limit.
inline int64_t far_diff(GTEState& s, int32_t fc, int64_t start, int sh, uint32_t flag_bit) {
    // With sh 0, fc 0x7FFFFFFF and start 0, the shifted value is 0x7FFFFFFF000; its low 32 bits
    // are 0xFFFFF000, so the result is -4096 and no flag is set.
    const int32_t mac = mac32(((static_cast<int64_t>(fc) << 12) - start) >> sh);
    if (mac < -32768) { s.FLAG |= flag_bit; return -32768; }
    if (mac > 32767) { s.FLAG |= flag_bit; return 32767; }
    return mac;
}

// MAC colours carry four fraction bits: 2048 gives 128, while 4096 gives 256, which is clamped to
// 255 and flagged.
inline uint32_t color_channel(GTEState& s, int32_t mac, uint32_t flag_bit) {
    const int32_t v = mac >> 4;
    if (v < 0) { s.FLAG |= flag_bit; return 0; }
    if (v > 255) { s.FLAG |= flag_bit; return 255; }
    return static_cast<uint32_t>(v);
}
// Shifts the three-entry colour FIFO, losing the old RGB0, and adds a colour made from the MACs.
// The top byte is copied from RGBC, not computed. The MACs must hold the final colour by this
// point.
void push_color(GTEState& s) {
    s.RGB0 = s.RGB1;
    s.RGB1 = s.RGB2;
    s.RGB2 = color_channel(s, s.MAC1, GTE_FLAG_COLOR_R) | (color_channel(s, s.MAC2, GTE_FLAG_COLOR_G) << 8) |
             (color_channel(s, s.MAC3, GTE_FLAG_COLOR_B) << 16) | (s.RGBC & 0xFF000000u);
}

void build_div_table() {
    for (int i = 0; i < 257; ++i) {
        // Entry 0 is (1024 + 1) / 2 - 257 = 255. The last one is (512 + 1) / 2 - 257 = -1, the one
        // case that needs the clamp to 0.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
    s_gte_div_table_init = true;
}

// H / SZ3 as 1.16, for SZ3 > H / 2 (so SZ3 is never 0 here).
uint32_t divide(uint32_t h, uint32_t sz3) {
    if (!s_gte_div_table_init) build_div_table();
    // For h = 1 and sz3 = 1: z is 15, d is 0x8000, u is 0x200, d1 is 0x10000 and d2 is 0x20000, so
    // n comes out as 0x10000, which is 1.0.
    const uint32_t z = static_cast<uint32_t>(__builtin_clz(sz3)) - 16;
    const uint32_t d = sz3 << z;
    const uint32_t u = s_gte_div_table[((d & 0x7FFF) + 0x40) >> 7] + 0x101u;
    const uint32_t d1 = (0x2000080u - d * u) >> 8;
    const uint32_t d2 = (0x80u + d1 * u) >> 8;
    // The product needs 64 bits: h shifted by up to 15 already fills 31 bits before d2 multiplies
    // it.
    const uint64_t n = ((static_cast<uint64_t>(h) << z) * d2 + 0x8000u) >> 16;
    return n > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(n);
}

// Limits a 16.16 coordinate to about 4096 pixels either side of zero, wider than the -1024 to 1023
// range of the stored screen registers.
inline int32_t clamp_screen_precise(int64_t v) {
    if (v < -0x10000000) return -0x10000000;
    if (v > 0x0FFFFFFF) return 0x0FFFFFFF;
    return static_cast<int32_t>(v);
}

// Transforms one vertex by the rotation and translation, pushes its depth and screen position onto
// their FIFOs, and for the last vertex also derives the depth-cue factor IR0. RTPT calls it three
// times, so flags accumulate across the vertices while the MACs and IRs keep the third one's
// values.
void project(GTEState& s, const int16_t* v, int sh, bool lm, bool last) {
    // The 64-bit translation term comes first, so the additions that follow are done in 64 bits
    // too; each 16-bit product fits in an int by itself.
    const int64_t x = (static_cast<int64_t>(s.TRX) << 12) + s.RT[0] * v[0] + s.RT[1] * v[1] + s.RT[2] * v[2];
    const int64_t y = (static_cast<int64_t>(s.TRY) << 12) + s.RT[3] * v[0] + s.RT[4] * v[1] + s.RT[5] * v[2];
    const int64_t z = (static_cast<int64_t>(s.TRZ) << 12) + s.RT[6] * v[0] + s.RT[7] * v[1] + s.RT[8] * v[2];
    s.MAC1 = mac32(x >> sh);
    s.MAC2 = mac32(y >> sh);
    s.MAC3 = mac32(z >> sh);
    s.IR1 = saturate_ir(s, s.MAC1, GTE_FLAG_IR1, lm);
    s.IR2 = saturate_ir(s, s.MAC2, GTE_FLAG_IR2, lm);
    // IR3 clamps quietly; its flag follows the depth, not the stored value.
    const int32_t ir3_lo = lm ? 0 : -32768;
    s.IR3 = static_cast<int16_t>(s.MAC3 < ir3_lo ? ir3_lo : (s.MAC3 > 32767 ? 32767 : s.MAC3));
    // The depth comes from the 44-bit accumulator: a sum past 2^43 wraps negative.
    const int64_t depth = ((z << 20) >> 20) >> 12;
    if (depth < -32768 || depth > 32767) s.FLAG |= GTE_FLAG_IR3;

    // The depth FIFO moves before SZ3 is replaced; afterwards the previous depth would be lost.
    s.SZ0 = s.SZ1;
    s.SZ1 = s.SZ2;
    s.SZ2 = s.SZ3;
    if (depth < 0) { s.SZ3 = 0; s.FLAG |= GTE_FLAG_SZ_OTZ; }
    else if (depth > 0xFFFF) { s.SZ3 = 0xFFFF; s.FLAG |= GTE_FLAG_SZ_OTZ; }
    else s.SZ3 = static_cast<uint16_t>(depth);

    uint32_t n;
    // Keeps the quotient below 2.0 and keeps zero away from divide, since no unsigned H is less
    // than 0. With H = 200, a depth of 101 is divided, but 100 takes the overflow branch.
    if (s.H < 2u * s.SZ3) {
        n = divide(s.H, s.SZ3);
    } else {
        n = 0x1FFFF;
        s.FLAG |= GTE_FLAG_DIVIDE;
    }

    int64_t px = static_cast<int64_t>(s.IR1) * n;
    // Applied before OFX is added, so it acts on the offset from the projection centre and not on
    // the final screen coordinate.
    px = gte_ws_scale_x(px, s.SZ3);
    px += s.OFX;
    const int64_t py = static_cast<int64_t>(s.IR2) * n + s.OFY;
    // Both screen sums pass through MAC0, whose overflow bits they set.
    if (px > INT32_MAX || py > INT32_MAX) s.FLAG |= GTE_FLAG_MAC0_POS;
    if (px < INT32_MIN || py < INT32_MIN) s.FLAG |= GTE_FLAG_MAC0_NEG;

    int64_t sx = px >> 16;
    // -0x4000000 is -1024 in 16.16, so this is the same as testing sx < -1024; the clamp below
    // then applies the limits that were flagged.
    if (px < -0x4000000 || sx > 1023) s.FLAG |= GTE_FLAG_SX2;
    sx = sx < -1024 ? -1024 : (sx > 1023 ? 1023 : sx);
    int64_t sy = py >> 16;
    if (py < -0x4000000 || sy > 1023) s.FLAG |= GTE_FLAG_SY2;
    sy = sy < -1024 ? -1024 : (sy > 1023 ? 1023 : sy);

    s.SXY0 = s.SXY1;
    s.SXY1 = s.SXY2;
    // SXYP mirrors SXY2, and pack stores both, so they must be set together.
    s.SXY2 = s.SXYP = pack16(static_cast<int16_t>(sx), static_cast<int16_t>(sy));

    // The recorders get the coordinates with their fractions, before the screen clamp, along with
    // the packed SXY2 they belong to. A replay skips this so that it does not record the same
    // vertex again.
    if (!s_gte_replay_sandbox) {
        pgxp_gte_push_sxy(clamp_screen_precise(px), clamp_screen_precise(py), s.SZ3, s.SXY2);
        gte_geometry_record(s.SXY2, static_cast<int32_t>(px), static_cast<int32_t>(py));
    }

    // IR0 is a factor where 4096 stands for 1.0. With DQA 0 and DQB 0x800000, m >> 12 is 2048, or
    // one half.
    if (last) {
        const int64_t m = static_cast<int64_t>(s.DQB) + static_cast<int64_t>(s.DQA) * n;
        s.MAC0 = mac32(m);
        // Overflow is judged on the 64-bit sum, because MAC0 has been cut to 32 bits and may show
        // the wrong sign.
        if (m >= (int64_t{1} << 31)) {
            s.FLAG |= GTE_FLAG_MAC0_POS | GTE_FLAG_IR0;
            s.IR0 = 4096;
        } else if (m < -(int64_t{1} << 31)) {
            s.FLAG |= GTE_FLAG_MAC0_NEG | GTE_FLAG_IR0;
            s.IR0 = 0;
        } else {
            const int64_t q = m >> 12;
            if (q < 0) { s.IR0 = 0; s.FLAG |= GTE_FLAG_IR0; }
            else if (q > 4096) { s.IR0 = 4096; s.FLAG |= GTE_FLAG_IR0; }
            else s.IR0 = static_cast<int16_t>(q);
        }
    }
}

// Computes twice the signed area of the triangle in the screen FIFO, so the sign gives its
// winding. The points (0,0), (10,0), (0,10) give 100, swapping two of them gives -100, and points
// on one line give 0.
void nclip(GTEState& s) {
    const int64_t x0 = lo16(s.SXY0), y0 = hi16(s.SXY0);
    const int64_t x1 = lo16(s.SXY1), y1 = hi16(s.SXY1);
    const int64_t x2 = lo16(s.SXY2), y2 = hi16(s.SXY2);
    const int64_t m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    if (m > INT32_MAX) s.FLAG |= GTE_FLAG_MAC0_POS;
    if (m < INT32_MIN) s.FLAG |= GTE_FLAG_MAC0_NEG;
    s.MAC0 = mac32(m);
}

// Cross product of the rotation matrix's diagonal with the IR vector. The three MACs are finished
// before saturate_irs overwrites the IRs they read.
void outer_product(GTEState& s, int sh, bool lm) {
    const int64_t d1 = s.RT[0], d2 = s.RT[4], d3 = s.RT[8];
    s.MAC1 = mac32((d2 * s.IR3 - d3 * s.IR2) >> sh);
    s.MAC2 = mac32((d3 * s.IR1 - d1 * s.IR3) >> sh);
    s.MAC3 = mac32((d1 * s.IR2 - d2 * s.IR1) >> sh);
    saturate_irs(s, lm);
}

// Interpolates from start (MAC-scaled, 64 bits) towards the far colour by IR0, then pushes.
void interpolate_to_far(GTEState& s, int64_t m1, int64_t m2, int64_t m3, int sh, bool lm) {
    // The start carries 12 extra fraction bits. With sh 12, a start of 256 << 12, far colour 768
    // and IR0 2048, the difference is 512 and MAC1 becomes 512, halfway between. Flags raised
    // while clamping the difference stay set even if the final value is in range.
    const int64_t i1 = far_diff(s, s.RFC, m1, sh, GTE_FLAG_IR1);
    const int64_t i2 = far_diff(s, s.GFC, m2, sh, GTE_FLAG_IR2);
    const int64_t i3 = far_diff(s, s.BFC, m3, sh, GTE_FLAG_IR3);
    s.MAC1 = mac32((m1 + i1 * s.IR0) >> sh);
    s.MAC2 = mac32((m2 + i2 * s.IR0) >> sh);
    s.MAC3 = mac32((m3 + i3 * s.IR0) >> sh);
    saturate_irs(s, lm);
    push_color(s);
}

// Shifting a channel by 16 gives it the four fraction bits of a MAC colour plus the 12 that the
// interpolation expects. With sh 12 and IR0 0, push_color therefore returns the channel unchanged.
void depth_cue_color(GTEState& s, uint32_t color, int sh, bool lm) {
    interpolate_to_far(s, static_cast<int64_t>(color & 0xFF) << 16, static_cast<int64_t>((color >> 8) & 0xFF) << 16,
                       static_cast<int64_t>((color >> 16) & 0xFF) << 16, sh, lm);
}

// Multiplies the RGBC colour by the light in the IRs, then depth-cues the product. A channel of
// 128 with an IR of 4096 gives 2048, which is 128 in MAC colour scale.
void dcpl(GTEState& s, int sh, bool lm) {
    int32_t p[3] = {
        (static_cast<int32_t>(s.RGBC & 0xFF) * s.IR1) >> 8,
        (static_cast<int32_t>((s.RGBC >> 8) & 0xFF) * s.IR2) >> 8,
        (static_cast<int32_t>((s.RGBC >> 16) & 0xFF) * s.IR3) >> 8,
    };
    static constexpr uint32_t kBits[3] = {GTE_FLAG_IR1, GTE_FLAG_IR2, GTE_FLAG_IR3};
    // Negative products are clamped before the interpolation, so they also change its starting
    // point. No upper check is needed: 255 * 32767 >> 8 is 32639.
    for (int i = 0; i < 3; ++i) {
        if (lm && p[i] < 0) {
            p[i] = 0;
            s.FLAG |= kBits[i];
        }
    }
    interpolate_to_far(s, static_cast<int64_t>(p[0]) << 12, static_cast<int64_t>(p[1]) << 12,
                       static_cast<int64_t>(p[2]) << 12, sh, lm);
}

inline int64_t row_dot(const int16_t* m, int row, int64_t a, int64_t b, int64_t c) {
    return m[row * 3] * a + m[row * 3 + 1] * b + m[row * 3 + 2] * c;
}

// Multiplies a selected matrix by a selected vector and adds a selected translation; the three
// choices are 2-bit fields of the command. The result goes to the MACs and saturated IRs, and the
// FIFOs are left alone.
void mvmva(GTEState& s, uint32_t command, int sh, bool lm) {
    static constexpr int16_t kZeroMatrix[9] = {};
    const uint32_t mx = (command >> 17) & 3, vsel = (command >> 15) & 3, cv = (command >> 13) & 3;
    // Selector 3 uses a zero matrix, so the result is the translation alone.
    const int16_t* m = mx == 0 ? s.RT : mx == 1 ? s.LLM : mx == 2 ? s.LCM : kZeroMatrix;
    int64_t w0, w1, w2;
    switch (vsel) {
    case 0: w0 = s.V0[0]; w1 = s.V0[1]; w2 = s.V0[2]; break;
    case 1: w0 = s.V1[0]; w1 = s.V1[1]; w2 = s.V1[2]; break;
    case 2: w0 = s.V2[0]; w1 = s.V2[1]; w2 = s.V2[2]; break;
    // Takes the vector from the IRs, which lets a command work on the previous one's result. They
    // are copied here, before saturate_irs replaces them.
    default: w0 = s.IR1; w1 = s.IR2; w2 = s.IR3; break;
    }
    int64_t t0 = 0, t1 = 0, t2 = 0;
    switch (cv) {
    case 0: t0 = s.TRX; t1 = s.TRY; t2 = s.TRZ; break;
    case 1: t0 = s.RBK; t1 = s.GBK; t2 = s.BBK; break;
    case 2: t0 = s.RFC; t1 = s.GFC; t2 = s.BFC; break;
    // Selector 3 adds no translation, leaving the zeros set above.
    default: break;
    }
    const int64_t sums[3] = {(t0 << 12) + row_dot(m, 0, w0, w1, w2), (t1 << 12) + row_dot(m, 1, w0, w1, w2),
                             (t2 << 12) + row_dot(m, 2, w0, w1, w2)};
    if (sh == 0) {
        static constexpr uint32_t kPos[3] = {GTE_FLAG_MAC1_POS, GTE_FLAG_MAC2_POS, GTE_FLAG_MAC3_POS};
        static constexpr uint32_t kNeg[3] = {GTE_FLAG_MAC1_NEG, GTE_FLAG_MAC2_NEG, GTE_FLAG_MAC3_NEG};
        for (int i = 0; i < 3; ++i) {
            if (sums[i] > (int64_t{1} << 35) - 1) s.FLAG |= kPos[i];
            if (sums[i] < -(int64_t{1} << 35)) s.FLAG |= kNeg[i];
        }
    }
    s.MAC1 = mac32(sums[0] >> sh);
    s.MAC2 = mac32(sums[1] >> sh);
    s.MAC3 = mac32(sums[2] >> sh);
    saturate_irs(s, lm);
}

// Lighting steps: always shift by 12, whatever sf says.
void light_transform(GTEState& s, const int16_t* v, bool lm) {
    s.MAC1 = mac32(row_dot(s.LLM, 0, v[0], v[1], v[2]) >> 12);
    s.MAC2 = mac32(row_dot(s.LLM, 1, v[0], v[1], v[2]) >> 12);
    s.MAC3 = mac32(row_dot(s.LLM, 2, v[0], v[1], v[2]) >> 12);
    saturate_irs(s, lm);
}
// Second stage: maps the intensities in the IRs through the colour matrix and adds the background
// colour. It replaces its own input, so running it twice gives a different result.
void light_color(GTEState& s, bool lm) {
    const int64_t a = s.IR1, b = s.IR2, c = s.IR3;
    s.MAC1 = mac32(((static_cast<int64_t>(s.RBK) << 12) + row_dot(s.LCM, 0, a, b, c)) >> 12);
    s.MAC2 = mac32(((static_cast<int64_t>(s.GBK) << 12) + row_dot(s.LCM, 1, a, b, c)) >> 12);
    s.MAC3 = mac32(((static_cast<int64_t>(s.BBK) << 12) + row_dot(s.LCM, 2, a, b, c)) >> 12);
    saturate_irs(s, lm);
}
// Does the same blend as interpolate_to_far, starting from the IRs, but pushes no colour; its
// callers follow it with color_output, which does the push.
void depth_cue_from_ir(GTEState& s, int sh, bool lm) {
    const int64_t a = static_cast<int64_t>(s.IR1) << 12, b = static_cast<int64_t>(s.IR2) << 12,
                  c = static_cast<int64_t>(s.IR3) << 12;
    const int64_t i1 = far_diff(s, s.RFC, a, sh, GTE_FLAG_IR1);
    const int64_t i2 = far_diff(s, s.GFC, b, sh, GTE_FLAG_IR2);
    const int64_t i3 = far_diff(s, s.BFC, c, sh, GTE_FLAG_IR3);
    s.MAC1 = mac32((a + s.IR0 * i1) >> sh);
    s.MAC2 = mac32((b + s.IR0 * i2) >> sh);
    s.MAC3 = mac32((c + s.IR0 * i3) >> sh);
    saturate_irs(s, lm);
}
// Tints the light in the IRs by the RGBC colour and pushes the result. An IR of 4096 leaves the
// colour as it is: 128 * 4096 >> 8 is 2048, which push_color turns back into 128.
void color_output(GTEState& s) {
    s.MAC1 = (static_cast<int32_t>(s.RGBC & 0xFF) * s.IR1) >> 8;
    s.MAC2 = (static_cast<int32_t>((s.RGBC >> 8) & 0xFF) * s.IR2) >> 8;
    s.MAC3 = (static_cast<int32_t>((s.RGBC >> 16) & 0xFF) * s.IR3) >> 8;
    // No saturation is needed: an 8-bit channel times a 16-bit IR, shifted right by 8, stays
    // between -32640 and 32639.
    s.IR1 = static_cast<int16_t>(s.MAC1);
    s.IR2 = static_cast<int16_t>(s.MAC2);
    s.IR3 = static_cast<int16_t>(s.MAC3);
    push_color(s);
}

void ncs(GTEState& s, const int16_t* v, bool lm) {
    light_transform(s, v, lm);
    light_color(s, lm);
    push_color(s);
}
void nccs(GTEState& s, const int16_t* v, bool lm) {
    light_transform(s, v, lm);
    light_color(s, lm);
    color_output(s);
}
// The order matters because the stages pass their values through the IRs: intensities, then light
// colour, then the blend towards the far colour, then the tint and push.
void ncds(GTEState& s, const int16_t* v, int sh, bool lm) {
    light_transform(s, v, lm);
    light_color(s, lm);
    depth_cue_from_ir(s, sh, lm);
    color_output(s);
}

// Takes the scale factor times the sum of depths and stores its integer part in OTZ. With ZSF3
// 1365 and three depths of 300, 1228500 >> 12 gives 299. Out-of-range results clamp to 0 or 0xFFFF
// with a flag, and MAC0 keeps the low 32 bits.
void average_z(GTEState& s, int64_t m) {
    s.MAC0 = mac32(m);
    if (m >= (int64_t{1} << 31)) {
        s.OTZ = 0xFFFF;
        s.FLAG |= GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ;
    } else if (m < -(int64_t{1} << 31)) {
        s.OTZ = 0;
        s.FLAG |= GTE_FLAG_MAC0_NEG | GTE_FLAG_SZ_OTZ;
    } else if (m < 0) {
        s.OTZ = 0;
        s.FLAG |= GTE_FLAG_SZ_OTZ;
    } else if ((m >> 12) > 0xFFFF) {
        s.OTZ = 0xFFFF;
        s.FLAG |= GTE_FLAG_SZ_OTZ;
    } else {
        s.OTZ = static_cast<uint16_t>(m >> 12);
    }
}

// Scales the IR vector by IR0 and pushes the result as a colour. With accumulate it is added to
// the MACs left by earlier commands, otherwise it replaces them.
void general_purpose(GTEState& s, int sh, bool lm, bool accumulate) {
    const int32_t p1 = mac32((static_cast<int64_t>(s.IR0) * s.IR1) >> sh);
    const int32_t p2 = mac32((static_cast<int64_t>(s.IR0) * s.IR2) >> sh);
    const int32_t p3 = mac32((static_cast<int64_t>(s.IR0) * s.IR3) >> sh);
    if (accumulate) {
        // Added as unsigned so that an overflow wraps; signed overflow would be undefined in C++.
        s.MAC1 = static_cast<int32_t>(static_cast<uint32_t>(s.MAC1) + static_cast<uint32_t>(p1));
        s.MAC2 = static_cast<int32_t>(static_cast<uint32_t>(s.MAC2) + static_cast<uint32_t>(p2));
        s.MAC3 = static_cast<int32_t>(static_cast<uint32_t>(s.MAC3) + static_cast<uint32_t>(p3));
    } else {
        s.MAC1 = p1;
        s.MAC2 = p2;
        s.MAC3 = p3;
    }
    saturate_irs(s, lm);
    push_color(s);
}

[[noreturn]] void unassigned_command(uint32_t command) {
    psx_exit_failuref("kestrovan: GTE command 0x%07X has unassigned opcode 0x%02X", command & 0x1FFFFFFu,
                      command & 0x3Fu);
}

}  // namespace

namespace Kestrovan::GTE {

// The range test must come first, as shifting a 64-bit value by 64 or more is undefined.
bool gte_opcode_assigned(uint32_t opcode) { return opcode < 64 && ((kAssignedOpcodes >> opcode) & 1) != 0; }
bool gte_replay_sandbox_open() { return s_gte_replay_sandbox; }
uint32_t gte_caller_ra() { return s_gte_caller_ra; }

}  // namespace Kestrovan::GTE

// Runs one command on a local copy of the registers: check the opcode, unpack, compute, then pack.
// CPUState's registers change only at the end, so the steps in between work on GTEState alone. An
// unassigned opcode ends the run before anything is touched.
void gte_execute(CPUState* cpu, uint32_t command) {
    const uint32_t op = command & 0x3F;
    if (!gte_opcode_assigned(op)) unassigned_command(command);

    s_gte_exec_count += !s_gte_replay_sandbox;  // an add, cheaper than testing whether anyone reads it
    GTEState s;
    unpack(cpu, s);
    if ((op == GTE_OP_RTPS || op == GTE_OP_RTPT) && !s_gte_replay_sandbox)
        if (g_gte_ws_hooks.note_project) g_gte_ws_hooks.note_project(op == GTE_OP_RTPS ? 1 : 3);

    // Bit 19 selects the 12-bit fraction shift and bit 10 the zero lower limit for the IRs. Some
    // steps ignore the shift and use a fixed 12.
    const int sh = (command & (1u << 19)) ? 12 : 0;
    const bool lm = (command & (1u << 10)) != 0;
    // The flags describe this command alone, so the value unpack loaded is discarded.
    s.FLAG = 0;
    switch (op) {
    case GTE_OP_RTPS: project(s, s.V0, sh, lm, true); break;
    case GTE_OP_RTPT:
        project(s, s.V0, sh, lm, false);
        project(s, s.V1, sh, lm, false);
        project(s, s.V2, sh, lm, true);
        break;
    case GTE_OP_NCLIP:
        nclip(s);
        // Must follow nclip, since it is handed the MAC0 that nclip has just computed.
        gte_nclip_precise(s.MAC0, s.SXY0, s.SXY1, s.SXY2);
        break;
    case GTE_OP_OP: outer_product(s, sh, lm); break;
    case GTE_OP_DPCS: depth_cue_color(s, s.RGBC, sh, lm); break;
    case GTE_OP_INTPL:
        interpolate_to_far(s, static_cast<int64_t>(s.IR1) << 12, static_cast<int64_t>(s.IR2) << 12,
                           static_cast<int64_t>(s.IR3) << 12, sh, lm);
        break;
    case GTE_OP_MVMVA: mvmva(s, command, sh, lm); break;
    case GTE_OP_NCDS: ncds(s, s.V0, sh, lm); break;
    // Enters the NCDS chain after its first stage, taking the intensities already in the IRs.
    case GTE_OP_CDP:
        light_color(s, lm);
        depth_cue_from_ir(s, sh, lm);
        color_output(s);
        break;
    case GTE_OP_NCDT:
        // Three pushes fill the whole colour FIFO, leaving the first vertex's colour in RGB0 and
        // the third's in RGB2.
        ncds(s, s.V0, sh, lm);
        ncds(s, s.V1, sh, lm);
        ncds(s, s.V2, sh, lm);
        break;
    case GTE_OP_NCCS: nccs(s, s.V0, lm); break;
    case GTE_OP_CC:
        light_color(s, lm);
        color_output(s);
        break;
    case GTE_OP_NCS: ncs(s, s.V0, lm); break;
    case GTE_OP_NCT:
        ncs(s, s.V0, lm);
        ncs(s, s.V1, lm);
        ncs(s, s.V2, lm);
        break;
    case GTE_OP_SQR:
        s.MAC1 = mac32((static_cast<int64_t>(s.IR1) * s.IR1) >> sh);
        s.MAC2 = mac32((static_cast<int64_t>(s.IR2) * s.IR2) >> sh);
        s.MAC3 = mac32((static_cast<int64_t>(s.IR3) * s.IR3) >> sh);
        saturate_irs(s, lm);
        break;
    case GTE_OP_DCPL: dcpl(s, sh, lm); break;
    case GTE_OP_DPCT:
        // Each push moves the next colour into RGB0.
        depth_cue_color(s, s.RGB0, sh, lm);
        depth_cue_color(s, s.RGB0, sh, lm);
        depth_cue_color(s, s.RGB0, sh, lm);
        break;
    case GTE_OP_AVSZ3:
        average_z(s, static_cast<int64_t>(s.ZSF3) * (static_cast<int64_t>(s.SZ1) + s.SZ2 + s.SZ3));
        break;
    case GTE_OP_AVSZ4:
        average_z(s, static_cast<int64_t>(s.ZSF4) * (static_cast<int64_t>(s.SZ0) + s.SZ1 + s.SZ2 + s.SZ3));
        break;
    case GTE_OP_GPF: general_purpose(s, sh, lm, false); break;
    case GTE_OP_GPL: general_purpose(s, sh, lm, true); break;
    case GTE_OP_NCCT:
        nccs(s, s.V0, lm);
        nccs(s, s.V1, lm);
        nccs(s, s.V2, lm);
        break;
    default: unassigned_command(command);
    }
    // The summary bit depends on the other flags, so it is set after the last step that can raise
    // one.
    if (s.FLAG & GTE_FLAG_ERROR_MASK) s.FLAG |= GTE_FLAG_ERROR;
    pack(cpu, s);
    psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

// Normalises on the way out, so a read is correct even if the stored words are not canonical.
// Derived registers are computed from their sources, and an index of 32 or more reads as 0.
uint32_t gte_read_data(CPUState* cpu, uint32_t reg) {
    const uint32_t* d = cpu->gte_data;
    switch (reg) {
    case GTE_VZ0: case GTE_VZ1: case GTE_VZ2: case GTE_OTZ:
    case 16: case 17: case 18: case 19:  // SZ0-SZ3
        return zext16(d[reg]);
    case GTE_IR0: case GTE_IR1: case GTE_IR2: case GTE_IR3: return sext16(d[reg]);
    case GTE_SXYP: return d[GTE_SXY2];
    case GTE_RES1: return 0;
    case GTE_IRGB: case GTE_ORGB: return ir_color(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    case GTE_LZCR: return leading_count(d[GTE_LZCS]);
    default: return reg < 32 ? d[reg] : 0;
    }
}

uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) {
    const uint32_t* c = cpu->gte_ctrl;
    switch (reg) {
    case GTE_RT33: case GTE_L33: case GTE_LB3: case GTE_H: return zext16(c[reg]);
    case GTE_DQA: case GTE_ZSF3: case GTE_ZSF4: return sext16(c[reg]);
    default: return reg < 32 ? c[reg] : 0;
    }
}

void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value) {
    if (reg >= 32) return;
    // The whole file is made canonical before the one change, so the cases below need to update
    // only the words that depend on the register written.
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
    case GTE_VZ0: case GTE_VZ1: case GTE_VZ2: case GTE_OTZ:
    case 16: case 17: case 18: case 19:  // SZ0-SZ3
        d[reg] = zext16(value);
        break;
    case GTE_IR0: d[reg] = sext16(value); break;
    case GTE_IR1: case GTE_IR2: case GTE_IR3:
        d[reg] = sext16(value);
        // IRGB and ORGB are views of the three IRs and must follow a change to one of them.
        d[GTE_IRGB] = d[GTE_ORGB] = ir_color(lo16(d[9]), lo16(d[10]), lo16(d[11]));
        break;
    case GTE_SXY0: case GTE_SXY1:
        d[reg] = value;
        if (!s_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
        break;
    case GTE_SXY2:
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        if (!s_gte_replay_sandbox) {
            pgxp_gte_reg_written(GTE_SXY2, value);
            pgxp_gte_reg_written(GTE_SXYP, value);
        }
        break;
    case GTE_SXYP:
        // Writing SXYP pushes the screen FIFO, unlike a write to SXY2, which replaces the newest
        // entry. The copies run oldest first, or one entry would overwrite the next.
        d[GTE_SXY0] = d[GTE_SXY1];
        d[GTE_SXY1] = d[GTE_SXY2];
        d[GTE_SXY2] = d[GTE_SXYP] = value;
        if (!s_gte_replay_sandbox) {
            pgxp_gte_reg_written(GTE_SXY2, value);
            pgxp_gte_reg_written(GTE_SXYP, value);
        }
        break;
    case GTE_RES1: d[reg] = 0; break;
    case GTE_IRGB:
        // Expands 5-bit fields into IR values: 31 becomes 3968, which ir_field turns back into 31.
        // The stored word can therefore be the masked value itself.
        d[GTE_IR1] = (value & 0x1F) << 7;
        d[GTE_IR2] = ((value >> 5) & 0x1F) << 7;
        d[GTE_IR3] = ((value >> 10) & 0x1F) << 7;
        d[GTE_IRGB] = d[GTE_ORGB] = value & 0x7FFF;
        break;
    case GTE_ORGB:
        // The written value is ignored; the word is recomputed from the IRs.
        d[GTE_IRGB] = d[GTE_ORGB] = ir_color(lo16(d[9]), lo16(d[10]), lo16(d[11]));
        break;
    case GTE_LZCS:
        d[GTE_LZCS] = value;
        d[GTE_LZCR] = leading_count(value);
        break;
    case GTE_LZCR: d[GTE_LZCR] = leading_count(d[GTE_LZCS]); break;
    default: d[reg] = value; break;
    }
}

// Control registers have no derived words, so after canonicalising only the named one changes. The
// extension chosen here must match what pack writes.
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
    if (reg >= 32) return;
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* c = cpu->gte_ctrl;
    switch (reg) {
    case GTE_RT33: case GTE_L33: case GTE_LB3: case GTE_H: c[reg] = zext16(value); break;
    case GTE_DQA: case GTE_ZSF3: case GTE_ZSF4: c[reg] = sext16(value); break;
    case GTE_FLAG: c[reg] = value & GTE_FLAG_WRITABLE; break;  // bit 31 waits for the next command
    default: c[reg] = value; break;
    }
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
    gte_cpu_canonicalize_backing(cpu);
    gte_precision_timeline_invalidate();
}

uint32_t gte_get_exec_count() { return s_gte_exec_count; }

// Returns 1 if this call opened the sandbox and 0 if one was already open. Nesting is not counted,
// so a caller that got 0 must not call the end function, or it would close the outer replay early.
int gte_replay_side_effects_begin() {
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = true;
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    pgxp_suppress_begin();
    return 1;
}

// Does nothing when no replay is open, so the saved caller address is restored only after a
// matching begin.
void gte_replay_side_effects_end() {
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    s_gte_replay_sandbox = false;
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
}

void gte_set_caller_ra(uint32_t ra) { s_gte_caller_ra = ra; }
