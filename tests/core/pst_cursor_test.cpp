/*
 * Passes one field routine to each kind of PstCursor (size, write, read, dump), so the field order
 * is stated once and shared by all of them. Dev::fields visits its members in a fixed order, and
 * each pst_ call either handles its field or, once the space runs out, leaves it alone. Callers
 * look at complete() or ok afterwards to learn whether every field got through.
 */
#include "core/pst_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Dev {
    uint8_t a = 0x11;
    uint16_t b = 0x2233;
    uint32_t c = 0x44556677;
    int32_t d = -2;
    uint64_t e = 0x8899AABBCCDDEEFFull;
    uint8_t block[3] = {1, 2, 3};
    void fields(PstCursor& cur) {
        pst_u8(cur, a, "a");
        pst_u16(cur, b, "b");
        pst_u32(cur, c, "c");
        // The signed d goes through the unsigned 32-bit call: -2 is dumped as fffffffe and reads
        // back as -2.
        pst_u32(cur, d, "d");
        pst_u64(cur, e, "e");
        pst_bytes(cur, block, sizeof block, "block");
    }
};

}  // namespace

TEST(PstCursor, SizeWriteReadAndDumpSeeTheSameFields) {
    Dev src;
    const uint32_t n = pst_size_of([&](PstCursor& c) { src.fields(c); });
    EXPECT_EQ(n, 1u + 2 + 4 + 4 + 8 + 3);

    std::vector<uint8_t> buf(n);
    auto w = PstCursor::writer(buf.data(), n);
    src.fields(w);
    EXPECT_TRUE(w.complete());
    // Fields are packed without padding: a takes byte 0, so b starts at the odd offset 1.
    EXPECT_EQ(buf[1], 0x33);  // little-endian
    EXPECT_EQ(buf[2], 0x22);

    Dev dst{0, 0, 0, 0, 0, {0, 0, 0}};
    auto r = PstCursor::reader(buf.data(), n);
    dst.fields(r);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(dst.b, 0x2233);
    EXPECT_EQ(dst.d, -2);
    EXPECT_EQ(dst.e, src.e);
    EXPECT_EQ(dst.block[2], 3);

    char text[128];
    auto t = PstCursor::dumper(text, sizeof text);
    src.fields(t);
    EXPECT_STREQ(text, " a 11 b 2233 c 44556677 d fffffffe e 8899aabbccddeeff block 3");
}

TEST(PstCursor, ShortBuffersStopWithoutTouchingLaterFields) {
    Dev src;
    // a and b use 3 bytes and c needs 4 more, 7 in all, so 6 bytes run out inside c.
    std::vector<uint8_t> buf(6);
    auto w = PstCursor::writer(buf.data(), 6);
    src.fields(w);
    EXPECT_FALSE(w.ok);

    std::vector<uint8_t> full(22, 0xAB);
    Dev dst;
    auto r = PstCursor::reader(full.data(), 5);  // a, b fit; c does not
    dst.fields(r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(dst.a, 0xAB);
    EXPECT_EQ(dst.c, 0x44556677u);  // untouched
    EXPECT_EQ(dst.block[0], 1);

    auto nul = PstCursor::reader(nullptr, 22);
    dst.fields(nul);
    EXPECT_FALSE(nul.ok);
}

TEST(PstCursor, ExactSizeReadAndWriteHelpers) {
    Dev src;
    auto fields = [&](PstCursor& c) { src.fields(c); };
    const uint32_t n = pst_size_of(fields);
    std::vector<uint8_t> buf(n + 1, 0xEE);
    pst_write(fields, buf.data());
    EXPECT_EQ(buf[n], 0xEE);  // nothing past the routine's size
    pst_write(fields, nullptr);

    Dev dst{0, 0, 0, 0, 0, {0, 0, 0}};
    auto into = [&](PstCursor& c) { dst.fields(c); };
    EXPECT_FALSE(pst_read(into, buf.data(), n + 1));  // wrong size: nothing read
    EXPECT_FALSE(pst_read(into, nullptr, n));
    EXPECT_EQ(dst.a, 0);
    EXPECT_TRUE(pst_read(into, buf.data(), n));
    EXPECT_EQ(dst.c, src.c);

    // A routine's own refusal (a bool result) fails the read; what it read before stays.
    Dev part{0, 0, 0, 0, 0, {0, 0, 0}};
    // src.d is -2, so the routine returns false only after all 22 bytes have been read.
    auto refusing = [&](PstCursor& c) {
        part.fields(c);
        return part.d >= 0;
    };
    EXPECT_FALSE(pst_read(refusing, buf.data(), n));
    EXPECT_EQ(part.c, src.c);
}
