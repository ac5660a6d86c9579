/*
 * Checks the colour table that turns 15-bit pixels into 8-bit channels. The tests build a table
 * from a kind, a strength and an output space, look colours up through it, and compare the bytes
 * with fixed values, with each other or with a second table. Strength tests compare whole tables
 * instead, since a single colour could match by chance. Tables are held by an owning pointer and
 * no state passes between tests.
 */
#include "gpu/color_lut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Frees a table through color_lut_destroy, even when a failed ASSERT leaves the test early.
struct LutDeleter {
    void operator()(ColorLut* lut) const { color_lut_destroy(lut); }
};
using LutPtr = std::unique_ptr<ColorLut, LutDeleter>;

// A strength of -1.0 selects the model's own default and is not clamped to 0: for kind 2 it gives
// the same table as 0.25 and a different one from 0.0.
LutPtr make(int kind, double strength = -1.0, int space = 0) {
    ColorLutParams p{kind, strength, space};
    return LutPtr(color_lut_create(&p));
}

// Level must stay within 0 to 31, or it spills into the next channel. Level 1 gives 1 + 32 + 1024
// = 0x0421.
uint16_t grey(int level) { return static_cast<uint16_t>(level | level << 5 | level << 10); }

struct Rgb {
    int r, g, b;
};
Rgb at(const ColorLut* lut, uint32_t colour) {
    // Left uninitialised, so the lookup must write all three bytes even for a null table.
    uint8_t r, g, b;
    color_lut_map555(lut, colour, &r, &g, &b);
    return {r, g, b};
}

TEST(ColorLut, PassthroughExpandsEachChannelAndIsFlagged) {
    for (const ColorLutParams* params : {static_cast<const ColorLutParams*>(nullptr)}) {
        LutPtr null_record(color_lut_create(params));
        ASSERT_TRUE(null_record);
        EXPECT_EQ(color_lut_is_passthrough(null_record.get()), 1);
    }
    LutPtr raw = make(0);
    ASSERT_TRUE(raw);
    EXPECT_EQ(color_lut_is_passthrough(raw.get()), 1);
    // Five bits widen to eight by repeating the top bits: (level << 3) | (level >> 2), so 16 gives
    // 128 + 4 = 132 and 31 reaches 255.
    const struct {
        int level, byte;
    } cases[] = {{31, 255}, {16, 132}, {0, 0}, {1, 8}, {8, 66}};
    for (const auto& c : cases) {
        for (int shift : {0, 5, 10}) {
            const Rgb v = at(raw.get(), static_cast<uint32_t>(c.level) << shift);
            const int got = shift == 0 ? v.r : shift == 5 ? v.g : v.b;
            EXPECT_EQ(got, c.byte) << "level " << c.level << " shift " << shift;
        }
    }
    // Channels are independent: pure red leaves green and blue at 0.
    const Rgb red = at(raw.get(), 31);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
}

// Black and white per screen model at the default strength, sRGB.
TEST(ColorLut, ScreenModelsBlackAndWhite) {
    const struct {
        const char* name;
        int black, white;
    } cases[] = {{"crt", 13, 246}, {"composite", 29, 244}, {"trinitron", 7, 249}};
    for (const auto& c : cases) {
        int kind = -1;
        ASSERT_EQ(screen_kind_from_name(c.name, &kind), 1) << c.name;
        LutPtr lut = make(kind);
        ASSERT_TRUE(lut);
        EXPECT_EQ(color_lut_is_passthrough(lut.get()), 0) << c.name;
        const Rgb black = at(lut.get(), 0);
        const Rgb white = at(lut.get(), 0x7FFF);
        EXPECT_EQ(black.r, c.black) << c.name;
        EXPECT_EQ(black.g, c.black) << c.name;
        EXPECT_EQ(black.b, c.black) << c.name;
        EXPECT_EQ(white.r, c.white) << c.name;
        EXPECT_EQ(white.g, c.white) << c.name;
        EXPECT_EQ(white.b, c.white) << c.name;
        // Same white point everywhere: every grey stays grey, and greys rise with the level.
        int prev = -1;
        // Starting prev at -1 lets level 0 pass with any byte, and equal neighbouring levels are
        // accepted.
        for (int level = 0; level < 32; level++) {
            const Rgb v = at(lut.get(), grey(level));
            EXPECT_NEAR(v.r, v.g, 1) << c.name << " level " << level;
            EXPECT_NEAR(v.g, v.b, 1) << c.name << " level " << level;
            EXPECT_GE(v.g, prev) << c.name << " level " << level;
            prev = v.g;
        }
    }
}

TEST(ColorLut, ModelSaturatedPrimariesStayInsideTheSrgbGamut) {
    // The tube's red is less saturated than sRGB's: some green and blue appear, red dominates.
    LutPtr crt = make(1);
    const Rgb red = at(crt.get(), 31);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, red.r);
    EXPECT_LT(red.b, red.r);
    // Display P3 is wider than the tube, so the same red needs less of the primary there.
    LutPtr p3 = make(1, -1.0, 1);
    EXPECT_LT(at(p3.get(), 31).r, red.r);
}

TEST(ColorLut, StrengthIsClampedAndTrinitronIgnoresIt) {
    LutPtr one = make(1, 1.0), two = make(1, 2.0), dflt = make(1);
    // The sizeof covers the whole table only while rgb is an array member; with a pointer it would
    // compare just a few bytes.
    EXPECT_EQ(0, std::memcmp(one->rgb, two->rgb, sizeof one->rgb));
    EXPECT_NE(0, std::memcmp(one->rgb, dflt->rgb, sizeof one->rgb));
    LutPtr t0 = make(3, 0.0), t1 = make(3, 1.0);
    EXPECT_EQ(0, std::memcmp(t0->rgb, t1->rgb, sizeof t0->rgb));
    // Composite's default strength is 0.25, not 0.
    LutPtr c_default = make(2), c_quarter = make(2, 0.25), c_zero = make(2, 0.0);
    EXPECT_EQ(0, std::memcmp(c_default->rgb, c_quarter->rgb, sizeof c_default->rgb));
    EXPECT_NE(0, std::memcmp(c_default->rgb, c_zero->rgb, sizeof c_default->rgb));
}

TEST(ColorLut, NamesAreExactAndLookupsIgnoreBit15) {
    // 7 is a marker: a failed lookup must leave the output untouched.
    int kind = 7;
    EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
    EXPECT_EQ(screen_kind_from_name("crt", nullptr), 0);
    EXPECT_EQ(screen_kind_from_name("raw", &kind), 1);
    EXPECT_EQ(kind, 0);

    LutPtr lut = make(2);
    for (uint32_t c : {0u, 0x1234u, 0x7FFFu}) {
        const Rgb a = at(lut.get(), c), b = at(lut.get(), 0x8000u | c);
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.g, b.g);
        EXPECT_EQ(a.b, b.b);
    }
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    const Rgb none = at(nullptr, 0x7FFF);
    // Bytes cannot be negative, so a zero sum means each channel is 0.
    EXPECT_EQ(none.r + none.g + none.b, 0);
    // Called directly because unique_ptr skips its deleter for null.
    color_lut_destroy(nullptr);
}

}  // namespace
