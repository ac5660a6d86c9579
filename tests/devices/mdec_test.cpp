// MDEC: kernels against their references, decode arithmetic worked by hand, output formats,
// status, DMA sides, snapshots, and a picture from our own encoder decoded through the ports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/mdec.h"
#include "mdec_fixture.h"
#include "devices/mdec_kernels.h"
#include "fakes/devices_fakes.h"

namespace {

// Feeds commands and payload words to the MDEC through its data port and compares the pixels, the
// status word, the debug counters and the trace with expected values. The device is one global
// machine that the fixture initialises before each test. Most decode tests take the same path:
// upload the quantiser and scale tables, send a decode command that states its payload length,
// send that many words, then drain the output until the status reports it empty. Tables have to be
// in place before the decode that uses them and stay in force for later commands. Kernel tests
// skip the ports and call the arithmetic directly.
constexpr uint32_t kData = 0x1F801820, kCtrl = 0x1F801824;

uint32_t status() { return mdec_read(kCtrl); }
void put(uint32_t w) { mdec_write(kData, w); }
void put_all(const std::vector<uint32_t>& ws) {
    for (uint32_t w : ws) put(w);
}
// Drains the output until status bit 31 says it is empty, low byte of each word first, so the
// vector holds the pixel bytes in stream order. Reading consumes the output: a second call without
// a new decode returns nothing. Bit 31 speaks of output alone, so the loop also ends while a
// command still waits for input.
std::vector<uint8_t> read_output() {
    std::vector<uint8_t> out;
    while (!(status() & 0x80000000u)) {
        const uint32_t w = mdec_read(kData);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

// Words of halves, padded with the end code to a whole word.
std::vector<uint32_t> words_of(std::vector<uint16_t> h) {
    // Two halves share a word, the earlier one in the low 16 bits. An odd list gets one more end
    // code: 3 halves become 2 words.
    if (h.size() & 1) h.push_back(0xFE00);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | uint32_t(h[i + 1]) << 16);
    return w;
}

// The command number 1 sits in bits 31-29 and the length counts payload words only, not this one.
// For example depth code 2 with 6 words gives 0x30000006. The length is not masked, so a very
// large one would spill into the flag bits.
uint32_t decode_cmd(uint32_t depth_code, uint32_t words, bool signed_out = false, bool bit15 = false) {
    return 1u << 29 | depth_code << 27 | uint32_t(signed_out) << 26 | uint32_t(bit15) << 25 | words;
}

// The IDCT matrix 32768 * c(u) * cos((2y + 1) u pi / 16), row-major, as a program uploads it.
std::vector<int16_t> standard_scale() {
    std::vector<int16_t> m(64);
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y) {
            const double c = (u == 0 ? 1 / std::sqrt(2.0) : 1.0) * std::cos((2 * y + 1) * u * M_PI / 16);
            // Row 0 is 32768 / sqrt(2), rounded to 23170 = 0x5A82. The min keeps a rounded 32768
            // from turning negative in int16_t; the largest entry of this matrix is 32138, from
            // cos(pi / 16).
            m[8 * u + y] = int16_t(std::min(32767L, std::lround(32768 * c)));
        }
    return m;
}

void upload_scale(const std::vector<int16_t>& m) {
    // The conversion to uint16_t keeps the bit pattern of negative entries. 64 halves make 32
    // words, and the command carries no length.
    std::vector<uint16_t> h(m.begin(), m.end());
    put(3u << 29);
    put_all(words_of(h));
}

// Both tables from one 64-byte list (bit 0 set: the colour table follows).
void upload_quant(const uint8_t* y, const uint8_t* c) {
    put(2u << 29 | (c ? 1u : 0u));
    // One table is 16 words and two are 32. Bit 0 of the command is all that tells the device
    // which length follows, so it must agree with the list built here.
    std::vector<uint8_t> bytes(y, y + 64);
    if (c) bytes.insert(bytes.end(), c, c + 64);
    for (size_t i = 0; i < bytes.size(); i += 4)
        put(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t(bytes[i + 3]) << 24);
}

void upload_standard_tables() {
    uint8_t q[64];
    // The hand-computed colours further down depend on q[0] = 2. Luminance and colour share the
    // list, so the DC of Y, Cb and Cr is scaled alike.
    for (int i = 0; i < 64; ++i) q[i] = uint8_t(i == 0 ? 2 : 16);
    upload_quant(q, q);
    upload_scale(standard_scale());
}

// First half of a block: quantiser scale in bits 15-10, signed level in bits 9-0. The mask makes a
// negative level ten-bit two's complement: dc(1, -64) is 0x400 | 0x3C0 = 0x7C0. Levels outside
// -512 to 511 would wrap.
uint16_t dc(int qscale, int level) { return uint16_t(qscale << 10 | (level & 0x3FF)); }

class Mdec : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is set before the device starts and moves on only where a test adds to it, so
        // ages in cycles can be compared exactly.
        g_fake_cycle = 1000000;
        mdec_init();
    }
};

TEST_F(Mdec, SelfTestPassesAndLeavesThePowerOnState) {
    EXPECT_EQ(mdec_kernels::self_test(), nullptr);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.depth, 3u);
    EXPECT_EQ(d.busy, 0u);
    // The low 16 bits hold the number of missing words less one, which is why zero missing words
    // reads as 0xFFFF.
    EXPECT_EQ(status(), 0x8604FFFFu);  // output empty, depth 3, current block 4, nothing missing
    EXPECT_EQ(mdec_get_decode_count(), 0u);
    // -1 stands for no colour decode so far, as distinct from 0, a decode in the current cycle.
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    EXPECT_EQ(mdec_recently_active(100), 0);
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, nullptr, 16), 0u);
}

TEST_F(Mdec, VectorIdctEqualsScalarOnSparseDenseAndExtremeBlocks) {
    mdec_kernels::Scale s;
    uint32_t g = 12345;
    // The seed is fixed, so every run tests the same blocks and a failing block number can be
    // reproduced. Callers take the high bits, because the low bits of such a generator repeat
    // after short periods.
    auto rnd = [&g] { return g = g * 1103515245u + 12345u; };
    for (int table = 0; table < 3; ++table) {
        const std::vector<int16_t> st = standard_scale();
        for (int i = 0; i < 64; ++i) {
            // The kernels hold the scale table transposed, so entry i = 1 comes from st[8]. Table
            // 1 is random and table 2 alternates the two extremes; the shift by 3 below brings
            // them to -4096 and 4095.
            int16_t v = table == 0 ? st[8 * (i % 8) + i / 8] : table == 1 ? int16_t(rnd() >> 16) : int16_t(i & 1 ? -32768 : 32767);
            s.t[i] = int16_t(v >> 3);
        }
        // Must run after the last change to s.t and before an IDCT uses the table; each test that
        // fills a Scale by hand does the same.
        mdec_kernels::scale_prepare(s);
        for (int b = 0; b < 3000; ++b) {
            alignas(16) int16_t in[64] = {}, ref[64], vec[64];
            const int kind = b % 4;
            for (int i = 0; i < 64; ++i) {
                // Keeps a coefficient when the top four bits are all zero, one time in 16, so a
                // sparse block has about four nonzero entries.
                if (kind == 0 && (rnd() >> 28) != 0) continue;          // sparse
                const uint32_t r = rnd() >> 16;
                in[i] = kind == 3 ? int16_t(r & 1 ? -32768 : 32767)     // extremes
                                  : kind == 2 ? int16_t(int(r % 0x8000) - 0x4000)  // the decoder's range
                                              : int16_t(r);
            }
            mdec_kernels::idct_scalar(in, s, ref);
            mdec_kernels::idct_vector(in, s, vec);
            ASSERT_EQ(0, std::memcmp(ref, vec, sizeof ref)) << "table " << table << " block " << b;
        }
    }
}

TEST_F(Mdec, VectorColourRowEqualsPerPixelForEveryInput) {
    // Every (Cb, Cr) pair with every Y, eight pixels per row, unsigned and signed.
    for (int cb = -128; cb < 128; ++cb)
        for (int cr = -128; cr < 128; ++cr)
            for (int y0 = -128; y0 < 128; y0 += 8) {
                int16_t y[8], b[8], r[8];
                for (int i = 0; i < 8; ++i) {
                    y[i] = int16_t(y0 + i);
                    b[i] = int16_t(cb);
                    r[i] = int16_t(cr);
                }
                // 32 rows of eight cover the 256 Y values for each of the 65536 chroma pairs, in
                // both output modes. A row is 24 bytes, three per pixel.
                for (bool sg : {false, true}) {
                    uint8_t ref[24], vec[24];
                    mdec_kernels::rgb_row_scalar(y, b, r, sg, ref);
                    mdec_kernels::rgb_row_vector(y, b, r, sg, vec);
                    ASSERT_EQ(0, std::memcmp(ref, vec, 24)) << "cb " << cb << " cr " << cr << " y " << y0;
                }
            }
}

// The arguments are Y, Cb, Cr. Nine signed bits hold -256 to 255, so 305 becomes 305 - 512 = -207.
// The clamped result is stored with its top bit flipped: -128 is written as 0x00 and 127 as 0xFF.
TEST_F(Mdec, ColourSumWrapsAtNineBitsBeforeTheClamp) {
    uint8_t rgb[3];
    mdec_kernels::rgb_pixel(127, 0, 127, rgb);  // R = 127 + 178 = 305 wraps to -207, clamps to -128
    EXPECT_EQ(rgb[0], 0x00);
    mdec_kernels::rgb_pixel(100, 0, 20, rgb);  // R = 128 stays in 9 bits, clamps to 127
    EXPECT_EQ(rgb[0], 0xFF);
    mdec_kernels::rgb_pixel(-128, -128, 0, rgb);  // B = -128 - 227 = -355 wraps to 157, clamps to 127
    EXPECT_EQ(rgb[2], 0xFF);
}

TEST_F(Mdec, IdctSumWrapsAtNineBitsBeforeTheClamp) {
    // Scale row 0 all 0x7FFF (4095 after the shift): a DC of 0x3FFF gives
    // t = (16383 * 4095 + 0x4000) >> 15 = 2047, P = (2047 * 4095 + 0x4000) >> 15 = 256,
    // whose nine bits read -256: the clamp gives -128, not 127.
    mdec_kernels::Scale s{};
    // In the transposed layout, index 8 * y is row 0 of the uploaded matrix at column y, the only
    // row a block with just a DC uses. The rest stays zero from the initialiser.
    for (int y = 0; y < 8; ++y) s.t[8 * y] = 0x7FFF >> 3;
    mdec_kernels::scale_prepare(s);
    int16_t out[64];
    mdec_kernels::idct_dc(0x3FFF, s, out);
    for (int16_t v : out) EXPECT_EQ(v, -128);
    // The DC shortcut and the full transform must agree on the wrap too, or a block's pixels would
    // depend on which of them ran.
    alignas(16) int16_t in[64] = {0x3FFF}, vec[64];
    mdec_kernels::idct_vector(in, s, vec);
    EXPECT_EQ(0, std::memcmp(out, vec, sizeof out));
}

// One macroblock whose six blocks carry only a DC, worked by hand with q[0] = 2 and the
// standard scale table (row 0: 0x5A82 >> 3 = 2896 everywhere):
//   Y  level 256: DC = 256 * 2 * 16 - 8 = 8184; t = (8184 * 2896 + 0x4000) >> 15 = 723;
//                 P = (723 * 2896 + 0x4000) >> 15 = 64
//   Cr level 64:  DC = 2040; t = 180; P = 16
//   Cb level -64: DC = -2040; t = -180; P = -16
//   R = 64 + ((16 * 359 + 128) >> 8) = 86 -> 214
//   G = 64 + ((1408 + -2928 + 128) >> 8) = 58 -> 186
//   B = 64 + ((-16 * 454 + 128) >> 8) = 36 -> 164
std::vector<uint16_t> flat_macroblock() {
    // Blocks come in the order Cr, Cb, then the four Y. Each is a DC half and an end code, so a
    // macroblock is 12 halves, or 6 words with no padding.
    return {dc(1, 64), 0xFE00, dc(1, -64), 0xFE00, dc(1, 256), 0xFE00,
            dc(1, 256), 0xFE00, dc(1, 256), 0xFE00, dc(1, 256), 0xFE00};
}

TEST_F(Mdec, DcOnlyMacroblockDecodesToTheHandComputedColour) {
    upload_standard_tables();
    const std::vector<uint32_t> w = words_of(flat_macroblock());
    put(decode_cmd(2, uint32_t(w.size())));
    put_all(w);
    const std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i], 214) << i;
        ASSERT_EQ(out[i + 1], 186) << i;
        ASSERT_EQ(out[i + 2], 164) << i;
    }
    EXPECT_EQ(mdec_get_decode_count(), 1u);
    EXPECT_EQ(mdec_color_age_cycles(), 0);
    // For an argument of 100 the last cycle that still counts as recent is 100 * 338688 + 169344 =
    // 34038144 after the decode. One more cycle turns the answer to 0.
    g_fake_cycle += 100 * 338688 + 169344;
    EXPECT_EQ(mdec_recently_active(100), 1);
    g_fake_cycle += 1;
    EXPECT_EQ(mdec_recently_active(100), 0);
}

TEST_F(Mdec, FifteenBitOutputFlagsAndSignedFlips) {
    // 214, 186, 164 -> 5 bits (u + 4) >> 3: 27, 23, 21 -> 0x56FB.
    struct Case {
        const char* name;
        bool signed_out, bit15;
        // Red is in the low five bits: 27 | 23 << 5 | 21 << 10 = 0x56FB. Signed output flips the
        // top bit of each component, so red 27 becomes 11.
        uint16_t pixel;
    } cases[] = {
        {"plain", false, false, 0x56FB},
        {"bit 15 set", false, true, 0xD6FB},
        {"signed flips bits 4, 9, 14", true, false, 0x56FB ^ 0x4210},
        {"both", true, true, 0x56FB ^ 0x4210 ^ 0x8000},
    };
    upload_standard_tables();
    for (const Case& c : cases) {
        const std::vector<uint32_t> w = words_of(flat_macroblock());
        put(decode_cmd(3, uint32_t(w.size()), c.signed_out, c.bit15));
        put_all(w);
        const std::vector<uint8_t> out = read_output();
        // 256 pixels of two bytes each, low byte first.
        ASSERT_EQ(out.size(), 512u) << c.name;
        for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, c.pixel) << c.name << " " << i;
    }
}

TEST_F(Mdec, TwentyFourBitSignedOutputKeepsComponentsSigned) {
    upload_standard_tables();
    const std::vector<uint32_t> w = words_of(flat_macroblock());
    put(decode_cmd(2, uint32_t(w.size()), true));
    put_all(w);
    const std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);
    // Flipping the top bit gives back the signed sums worked out above flat_macroblock: 214
    // becomes 86, 186 becomes 58 and 164 becomes 36.
    EXPECT_EQ(out[0], 214 ^ 0x80);
    EXPECT_EQ(out[1], 186 ^ 0x80);
    EXPECT_EQ(out[2], 164 ^ 0x80);
}

TEST_F(Mdec, MonochromeDepthsGiveOneBytePerPixel) {
    upload_standard_tables();
    // Two blocks, Y 64 (level 256) and Y -16 (level -64), plus padding that starts one more
    // block from the last 0xFE00: DC level -512 (scale 63), no AC.
    const std::vector<uint16_t> h = {dc(1, 256), 0xFE00, dc(1, -64), 0xFE00, 0xFE00, 0xFE00};
    for (uint32_t depth : {0u, 1u}) {
        for (bool sg : {false, true}) {
            put(decode_cmd(depth, 3, sg));
            put_all(words_of(h));
            const std::vector<uint8_t> out = read_output();
            ASSERT_EQ(out.size(), 3u * 64) << depth;
            // A Y of 64 leaves as 64 in signed mode and as 192 in unsigned mode.
            EXPECT_EQ(out[0], uint8_t(64 ^ (sg ? 0 : 0x80)));
            EXPECT_EQ(out[64], uint8_t(-16 ^ (sg ? 0 : 0x80)));
            // DC -512 * 2 * 16 + 8 = -16376: t = -1447, P = (-1448 * 2896 + 0x4000) >> 15 = -128
            EXPECT_EQ(out[128], uint8_t(-128 ^ (sg ? 0 : 0x80)));
            MdecDebugState d;
            mdec_debug_get_state(&d);
            // In monochrome a unit is a single block, so the padding block counts and produces
            // output. The count starts again with each decode command: it stays 3 through all four
            // passes.
            EXPECT_EQ(d.units_completed, 3u);
            // 1 means the input ran out exactly at the end of a unit.
            EXPECT_EQ(d.end_code, 1u);
        }
    }
}

TEST_F(Mdec, TruncatedMacroblocksRecordWhereTheyEnded) {
    upload_standard_tables();
    struct Case {
        const char* name;
        // Each block of the flat macroblock is two halves, so keeping 4 halves leaves Cr and Cb.
        // The unfinished macroblock yields no pixels: only the 768 bytes of the first one come
        // out.
        size_t keep_halves;  // of the second macroblock
        uint32_t end_code;
    } cases[] = {
        {"ends after Cr", 2, 3}, {"ends after Cb", 4, 4}, {"ends after Y1", 6, 5},
        {"ends after Y2", 8, 6}, {"ends after Y3", 10, 7}, {"whole", 12, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> h = flat_macroblock();
        const std::vector<uint16_t> second = flat_macroblock();
        h.insert(h.end(), second.begin(), second.begin() + long(c.keep_halves));
        // An odd count would make words_of add another end code, and the input would no longer
        // stop where the case says.
        ASSERT_EQ(h.size() % 2, 0u);
        const std::vector<uint32_t> w = words_of(h);
        put(decode_cmd(2, uint32_t(w.size())));
        put_all(w);
        const std::vector<uint8_t> out = read_output();
        MdecDebugState d;
        mdec_debug_get_state(&d);
        EXPECT_EQ(d.end_code, c.end_code) << c.name;
        EXPECT_EQ(out.size(), c.end_code == 1 ? 1536u : 768u) << c.name;
        EXPECT_EQ(d.units_completed, c.end_code == 1 ? 2u : 1u) << c.name;
    }
}

TEST_F(Mdec, PaddingAfterTheLastMacroblockIsAbandonedWithEndCodeThree) {
    upload_standard_tables();
    std::vector<uint16_t> h = flat_macroblock();
    h.push_back(0xFE00);
    h.push_back(0xFE00);
    const std::vector<uint32_t> w = words_of(h);
    put(decode_cmd(2, uint32_t(w.size())));
    put_all(w);
    EXPECT_EQ(read_output().size(), 768u);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.end_code, 3u);
    // The two padding halves read as the DC and the end code of a seventh block, which is taken as
    // the Cr of a new macroblock. It is decoded and counted, but without the other five it gives
    // no output.
    EXPECT_EQ(d.blocks_decoded, 7u);
}

TEST_F(Mdec, DequantisationRules) {
    mdec_kernels::Scale s;
    const std::vector<int16_t> st = standard_scale();
    for (int i = 0; i < 64; ++i) s.t[8 * (i % 8) + i / 8] = int16_t(st[i] >> 3);
    mdec_kernels::scale_prepare(s);
    auto mono = [](const uint8_t* q) {
        upload_quant(q, nullptr);
        // DC level 10, quantiser scale 4; AC run 0 level -7 (zigzag 1); a zero AC; end.
        put(decode_cmd(1, 2));
        // In an AC half the run is in bits 15-10 and the level in bits 9-0, so -7 is stored as
        // 0x3F9. The zero AC must leave its coefficient at 0, without the rounding term of 8,
        // because expect_block sets only two coefficients.
        put_all(words_of({dc(4, 10), uint16_t(-7 & 0x3FF), 0x0000, 0xFE00}));
        return read_output();
    };
    // Puts the expected coefficients through the scalar IDCT, so a mismatch points at
    // dequantisation or at coefficient placement. A failed ASSERT leaves only this lambda; the
    // test continues.
    auto expect_block = [&](const std::vector<uint8_t>& out, int16_t dc_coef, int16_t ac_coef, const char* what) {
        alignas(16) int16_t in[64] = {}, px[64];
        in[0] = dc_coef;
        in[8] = ac_coef;  // zigzag 1 is row 0, column 1: held transposed at 8 * 1 + 0
        mdec_kernels::idct_scalar(in, s, px);
        ASSERT_EQ(out.size(), 64u) << what;
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[size_t(i)], uint8_t(px[i] ^ 0x80)) << what << " " << i;
    };
    uint8_t q[64];
    for (int i = 0; i < 64; ++i) q[i] = uint8_t(i == 0 ? 3 : 5);
    upload_scale(st);
    // DC = 10 * 3 * 16 - 8 = 472; AC: m = 5 * 4 = 20, ((-7 * 20) >> 3) * 16 + 8 = -280.
    expect_block(mono(q), 472, -280, "rounded");
    // q[k] * s = 0: the AC is level * 32 with no adjustment; the DC still uses q[0] alone.
    for (int i = 1; i < 64; ++i) q[i] = 0;
    // -7 * 32 = -224. The scale table is not sent again, since a quantiser upload leaves it in
    // place.
    expect_block(mono(q), 472, -224, "q[k] = 0");

    // Command 2 with bit 0 clear copies the luminance table into the colour table.
    auto colour = [](const uint8_t* qy, const uint8_t* qc) {
        upload_quant(qy, qc);
        std::vector<uint16_t> h;
        for (int b = 0; b < 6; ++b) {
            h.push_back(dc(6, 40 - 10 * b));
            // Run 1 skips zigzag 1 and puts level 25 at zigzag 2, so the result depends on a table
            // entry other than q[0].
            h.push_back(uint16_t(1 << 10 | (25 & 0x3FF)));
            h.push_back(0xFE00);
        }
        // Six blocks of three halves are 18 halves, which is 9 words.
        put(decode_cmd(2, 9));
        put_all(words_of(h));
        return read_output();
    };
    uint8_t qa[64], qb[64];
    for (int i = 0; i < 64; ++i) {
        qa[i] = uint8_t(2 + i);
        qb[i] = uint8_t(60 - i / 2);
    }
    const std::vector<uint8_t> copied = colour(qa, nullptr);
    EXPECT_EQ(copied, colour(qa, qa));
    // Y uses the same table in all three runs, so this difference can come only from the colour
    // table. Without it, the equality above would also hold for a decoder that ignored that table.
    EXPECT_NE(copied, colour(qa, qb));
}

TEST_F(Mdec, StatusWordWhileBusyAndAfterReset) {
    put(decode_cmd(2, 3));
    EXPECT_EQ(status() & 0xFFFF, 2u);  // three words missing
    EXPECT_TRUE(status() & (1u << 29));
    // One of the three words has arrived. Two are missing, which reads as 1.
    put(0xFE00FE00u);
    EXPECT_EQ(status() & 0xFFFF, 1u);
    EXPECT_EQ((status() >> 25) & 3, 2u);
    mdec_write(kCtrl, 0x80000000u);
    EXPECT_EQ(status(), 0x8604FFFFu);
    mdec_write(kCtrl, 0x80000000u | 0x40000000u);
    EXPECT_EQ(status(), 0x9604FFFFu);  // bit 28 follows data-in enable
    // A control write replaces both enables: bit 30 is clear here, so status bit 28 drops even
    // though nothing is reset.
    mdec_write(kCtrl, 0x20000000u);    // data-out enable, no reset
    EXPECT_EQ(status(), 0x8604FFFFu);
    // Output waiting: bit 30, bit 27 with data-out enabled.
    upload_standard_tables();
    const std::vector<uint32_t> w = words_of(flat_macroblock());
    put(decode_cmd(2, uint32_t(w.size())));
    put_all(w);
    // The mask takes bits 31-27. Bits 30 and 27 are set; output empty, busy and data-in enable are
    // clear.
    EXPECT_EQ(status() & 0xF8000000u, 0x48000000u);
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    mdec_write(kCtrl, 0x80000000u);  // reset discards the output
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    // Reading the empty port gives 0 and adds one to empty_reads.
    EXPECT_EQ(mdec_read(kData), 0u);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.empty_reads, 1u);
    EXPECT_EQ(mdec_get_decode_count(), 1u);  // kept across the reset
}

TEST_F(Mdec, UnknownCommandsAndEmptyDecodesAreIgnored) {
    // The command number is the top three bits: 0, 4 and 7 here, then a decode of no words. The
    // low bits of an unknown command must not be taken as a length, or the device would go busy
    // and swallow the words that follow.
    for (uint32_t w : {0x00000000u, 0x80000010u, 0xE0000001u, decode_cmd(2, 0)}) {
        put(w);
        EXPECT_FALSE(status() & (1u << 29)) << std::hex << w;
    }
    EXPECT_EQ(mdec_get_decode_count(), 0u);
}

TEST_F(Mdec, DmaWordsMatchThePortAndStopWhileOutputWaits) {
    upload_standard_tables();
    std::vector<uint16_t> h = flat_macroblock();
    const std::vector<uint16_t> mb = flat_macroblock();
    h.insert(h.end(), mb.begin(), mb.end());
    std::vector<uint32_t> stream = {decode_cmd(2, 12)};
    for (uint32_t w : words_of(h)) stream.push_back(w);
    stream.push_back(decode_cmd(2, 6));  // a second command waits behind the first output
    for (uint32_t w : words_of(flat_macroblock())) stream.push_back(w);

    // Data-in enable has not been set since the init, so DMA readiness does not depend on it.
    ASSERT_EQ(mdec_dma_write_ready(), 1);
    // The command and its 12 words go in. The finished output then blocks the other 7 of the 20
    // words until it has been read.
    EXPECT_EQ(mdec_dma_write_words(stream.data(), uint32_t(stream.size())), 13u);
    std::vector<uint32_t> out(1000);
    EXPECT_EQ(mdec_dma_read_words(out.data(), 100), 100u);
    EXPECT_EQ(mdec_dma_read_words(out.data() + 100, 1000), 284u);  // 1536 bytes in all
    EXPECT_EQ(mdec_dma_read_words(out.data(), 1), 0u);
    for (int i = 0; i < 384; ++i) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&out[size_t(i)]);
        // Three-byte pixels straddle the four-byte words, so the component follows from the byte's
        // position in the whole stream: byte 4, the first of word 1, is a green one.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(b[k], (4 * i + k) % 3 == 0 ? 214 : (4 * i + k) % 3 == 1 ? 186 : 164);
    }
    for (uint32_t i = 13; i < stream.size(); ++i) mdec_dma_write_word(stream[i]);
    EXPECT_EQ(read_output().size(), 768u);
    // dma_in_words takes the count reported here; 20 words went in through the DMA writes in all.
    mdec_debug_dma_in_end(0, 13);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.dma_in_words, 13u);
}

std::vector<uint8_t> snapshot() {
    // The size depends on the device state, so nothing may touch the device between asking for it
    // and writing.
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

TEST_F(Mdec, SnapshotRoundTripMidCommandAndWithOutputWaiting) {
    upload_standard_tables();
    const std::vector<uint32_t> w = words_of(flat_macroblock());
    put(decode_cmd(3, uint32_t(w.size())));
    put_all(w);
    (void)mdec_read(kData);  // one word read: the position is saved
    // The data port accepts a new command while output still waits, unlike the DMA side. The
    // snapshot therefore holds both a half-fed command and unread pixels.
    put(decode_cmd(2, uint32_t(w.size())));
    put(w[0]);
    put(w[1]);
    const std::vector<uint8_t> a = snapshot();
    // 340 fixed bytes, the two payload words received so far, and all 512 bytes of output,
    // including the word already read.
    ASSERT_EQ(a.size(), 340u + 2 * 4 + 512);

    // Reset, a different quantiser table and a later clock make sure that what is checked below
    // comes from the snapshot.
    mdec_write(kCtrl, 0x80000000u);
    upload_quant(std::vector<uint8_t>(64, 9).data(), nullptr);
    g_fake_cycle += 5000;
    ASSERT_EQ(mdec_snapshot_read(a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 0);  // the age saved, not the time since
    std::vector<uint8_t> b = snapshot();
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(0, std::memcmp(a.data() + 4, b.data() + 4, 328)) << "fields up to the age";
    const std::vector<uint8_t> rest = read_output();
    EXPECT_EQ(rest.size(), 508u);
    // The restored command continues at its third word. Getting 214 below also needs the old
    // quantiser table back.
    for (size_t i = 2; i < w.size(); ++i) put(w[i]);
    const std::vector<uint8_t> out = read_output();
    ASSERT_EQ(out.size(), 768u);
    EXPECT_EQ(out[0], 214);
}

TEST_F(Mdec, RefusedSnapshotsLeaveTheDeviceUntouched) {
    upload_standard_tables();
    put(decode_cmd(2, 6));
    put(0xFE000000u | dc(1, 64));
    const std::vector<uint8_t> good = snapshot();
    // Copies the good snapshot and overwrites four bytes at one offset, so each case breaks a
    // single field.
    auto with = [&](size_t off, uint32_t v) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 339)},
        {"version 2", with(0, 2)},
        {"too many halves", with(324, 0x400001)},
        {"output shorter than its read position", with(48, 8)},
        {"halves past the end", with(324, 3)},
        {"output past the end", with(328, 64)},
        {"busy with nothing missing", with(8, 2)},
        {"depth 7", [&] { std::vector<uint8_t> b = good; b[62] = 7; return b; }()},
    };
    // The device gets a state unlike the good snapshot, a monochrome command short of one word, so
    // that even a partly applied restore would show in the comparison.
    mdec_write(kCtrl, 0x80000000u);
    put(decode_cmd(1, 1));
    const std::vector<uint8_t> before = snapshot();
    for (const Case& c : cases) {
        EXPECT_EQ(mdec_snapshot_read(c.bytes.data(), uint32_t(c.bytes.size())), 0) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);
    // The unmodified snapshot is accepted, so the refusals above come from the changes made to it.
    EXPECT_EQ(mdec_snapshot_read(good.data(), uint32_t(good.size())), 1);
}

TEST_F(Mdec, SnapshotBeforeAnyColourDecodeRestoresAnAgeOf1000) {
    const std::vector<uint8_t> a = snapshot();
    uint64_t age;
    // The age is the last eight bytes of the fixed part. It is stored as 1000 when no colour
    // decode has happened, so after a restore the device no longer answers -1.
    std::memcpy(&age, a.data() + 332, 8);
    EXPECT_EQ(age, 1000u);
    ASSERT_EQ(mdec_snapshot_read(a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 1000);
    EXPECT_EQ(mdec_recently_active(0), 1);
}

// ---- our own encoder, decoded through the ports ----

struct Ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Ppm read_ppm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Ppm p;
    std::string magic;
    int maxv = 0;
    in >> magic >> p.w >> p.h >> maxv;
    // Extraction stops right after the maximum value. The single whitespace byte that ends a P6
    // header must be consumed, or all the samples would be off by one byte.
    in.get();
    p.rgb.resize(size_t(p.w) * p.h * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return p;
}

TEST_F(Mdec, OwnEncoderPictureDecodesAboveThirtyDecibels) {
    const std::string dir = MDEC_FIXTURE_DIR;
    const Ppm src = read_ppm(dir + "/image.ppm");
    const std::vector<uint32_t> words = mdec_read_words(dir + "/image.mdec");
    ASSERT_EQ(src.w, 96);
    ASSERT_EQ(src.h, 64);
    ASSERT_FALSE(words.empty());
    put_all(words);
    const std::vector<uint8_t> out = read_output();
    const int mbw = src.w / 16, mbh = src.h / 16;
    // 6 * 4 macroblocks of 768 bytes are 18432 bytes, the size of the picture.
    ASSERT_EQ(out.size(), size_t(mbw) * mbh * 768);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.end_code, 1u);
    EXPECT_EQ(d.units_completed, uint32_t(mbw * mbh));
    // Macroblocks run down each column, then across.
    std::vector<uint8_t> img(src.rgb.size());
    for (int m = 0; m < mbw * mbh; ++m) {
        // With four macroblocks per column, m = 5 is column 1, row 1, whose top left pixel is (16,
        // 16). Each of its 16 rows is 48 bytes.
        const int mx = m / mbh, my = m % mbh;
        for (int i = 0; i < 16; ++i)
            std::memcpy(&img[size_t(((my * 16 + i) * src.w + mx * 16) * 3)], &out[size_t(m) * 768 + size_t(i) * 48], 48);
    }
    double se = 0;
    for (size_t i = 0; i < img.size(); ++i) se += (double(img[i]) - src.rgb[i]) * (double(img[i]) - src.rgb[i]);
    // 30 dB corresponds to a mean squared error of about 65 per sample. A perfect match divides by
    // zero, which gives infinity and passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(img.size())));
    std::printf("MDEC round trip PSNR %.2f dB over %dx%d\n", psnr, src.w, src.h);
    EXPECT_GE(psnr, 30.0);
    // EXPECT does not return, so the picture is written for inspection even when the PSNR is too
    // low.
    std::ofstream o(dir + "/decoded.ppm", std::ios::binary);
    o << "P6\n" << src.w << " " << src.h << "\n255\n";
    o.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
}


// The event trace: what the decoder was told and did, each with its state afterwards.
TEST_F(Mdec, TraceRingFollowsCommandsDecodesAndReads) {
    mdec_debug_clear();
    mdec_write(kCtrl, 0x80000000u);  // reset
    upload_standard_tables();
    const std::vector<uint32_t> w = words_of(flat_macroblock());
    put(decode_cmd(2, uint32_t(w.size())));
    put_all(w);
    ASSERT_EQ(read_output().size(), 768u);
    mdec_read(kData);  // nothing left: an underflow
    std::vector<MdecTraceEntry> rec(64);
    const uint32_t n = mdec_debug_copy_events(0, ~0ull, rec.data(), 64);
    // Reading 192 words leaves one record, for the last of them, so the whole trace fits in 64
    // entries.
    ASSERT_EQ(n, mdec_debug_get_event_total());
    auto word = [&](uint32_t i, int k) {
        uint32_t v;
        std::memcpy(&v, rec[i].data + 4 * k, 4);
        return v;
    };
    std::vector<uint32_t> kinds;
    for (uint32_t i = 0; i < n; ++i) kinds.push_back(word(i, 1));
    // reset, its control write; quant and scale tables; the decode; the last read; one too many.
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 2, 3, 4, 3, 4, 3, 5, 4, 10, 11}));
    // Index of the one record of kind 5. It lies between kinds 3 and 4, which open and close each
    // command.
    const uint32_t decode = 7;
    EXPECT_EQ(word(decode, 2), 768u) << "decode_done carries the output size";
    EXPECT_EQ(word(decode, 8), 1u) << "one macroblock";
    EXPECT_EQ(word(decode, 3), decode_cmd(2, uint32_t(w.size())));
    EXPECT_EQ(word(n - 1, 11), 1u) << "the underflow is counted";
    // A window beyond the ring's reach starts at the oldest record held.
    for (int i = 0; i < 5000; ++i) mdec_write(kCtrl, 0);
    const uint64_t total = mdec_debug_get_event_total();
    // Room for a single entry yields the oldest record in the window; the ring holds 4096.
    ASSERT_EQ(mdec_debug_copy_events(0, total, rec.data(), 1), 1u);
    EXPECT_EQ(rec[0].seq, total - 4096);
    // The window includes its start and excludes its end, and an end past the newest record is cut
    // back. A reversed window copies nothing.
    EXPECT_EQ(mdec_debug_copy_events(total - 2, total + 9, rec.data(), 64), 2u);
    EXPECT_EQ(mdec_debug_copy_events(9, 3, rec.data(), 64), 0u);
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
}

}  // namespace
