// Our DEFLATE decoder against zlib (a corpus made by zlib's encoder and by a small encoder of our
// own) and against the bit-at-a-time rules (deflate_reference.cpp); the streams the rules refuse,
// with zlib's verdict beside ours where the two differ.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "deflate_reference.h"
#include "mods/mod_packages_inflate.h"
#include "mods/mod_packages_zip.h"
#include "mods_test_util.h"

using namespace KestrovanV4;
using modtest::DeflateUse;
using modtest::reference_inflate;
using modtest::TempDir;

namespace {

// zlib's raw inflate of the whole input; true only when the stream ends.
bool zlib_inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t cap = 1 << 22) {
    z_stream z{};
    // Negative window bits mean a raw stream without zlib header or checksum; 15 allows distances
    // up to 32768.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(cap, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(cap);
    // The whole output must fit in cap in this one call. A longer stream does not reach
    // Z_STREAM_END and so counts as refused.
    const int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// Packs bits into bytes from the least-significant end. Header fields and extra bits go through
// put, Huffman codes through code, since DEFLATE stores the two in opposite bit orders.
struct BitWriter {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    unsigned n = 0;
    void put(uint32_t value, unsigned count) {
        // value must fit in count bits: higher bits would be ORed into the fields that follow.
        acc |= uint64_t(value) << n;
        n += count;
        while (n >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    void code(uint32_t code, unsigned length) {  // most-significant bit first
        // Code 110 of length 3 goes out as 1, 1, 0, so a decoder can walk down the code one bit at
        // a time.
        for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
    }
    std::vector<uint8_t> done() {
        // Fills the last byte with zero bits. Those zeros can decode as symbols if a stream lacks
        // its end-of-block code.
        if (n) put(0, 8 - n);
        return out;
    }
};

// Canonical codes of a set of lengths (RFC 1951 3.2.2).
std::vector<uint32_t> canonical(const std::vector<uint8_t>& lengths) {
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) ++count[l];
    // Symbols of length 0 take no code space; left in, their count would shift every code.
    count[0] = 0;
    // For lengths {2, 1, 3, 3} the first codes are 0, 2 (10) and 6 (110) for lengths 1, 2 and 3.
    // Symbols of equal length then take consecutive values in symbol order, so the last symbol
    // gets 111.
    for (uint32_t len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

// A dynamic block header whose code-length code gives 0..15 four bits each (a complete code), so
// any literal/length and distance lengths can be written one symbol per length.
struct DynamicBlock {
    // lit needs 257 to 288 entries and dist 1 to 32, or the counts do not fit their five-bit
    // fields. header fills the code vectors, so it must run before symbol.
    std::vector<uint8_t> lit, dist;
    std::vector<uint32_t> lit_codes, dist_codes;
    void header(BitWriter& w, bool final) {
        w.put(final, 1);
        w.put(2, 2);
        w.put(uint32_t(lit.size() - 257), 5);
        w.put(uint32_t(dist.size() - 1), 5);
        w.put(19 - 4, 4);
        const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // Sixteen codes of four bits fill the code space, and the canonical code of each value is
        // the value itself. That is why the lengths below can be written directly as four-bit
        // codes. The repeat symbols 16 to 18 get no code.
        for (uint8_t s : order) w.put(s < 16 ? 4 : 0, 3);
        for (uint8_t l : lit) w.code(l, 4);
        for (uint8_t l : dist) w.code(l, 4);
        lit_codes = canonical(lit);
        dist_codes = canonical(dist);
    }
    // A symbol of length 0 has no code, and this then writes nothing.
    void symbol(BitWriter& w, uint32_t s) { w.code(lit_codes[s], lit[s]); }
};

// Fixed-code symbol.
void fixed_symbol(BitWriter& w, uint32_t s) {
    // Each range starts at the first canonical code of its group: 'a' is 97, so 0x30 + 97 = 0x91
    // in eight bits, and 256 is seven zero bits.
    if (s < 144) w.code(0x30 + s, 8);
    else if (s < 256) w.code(0x190 + s - 144, 9);
    else if (s < 280) w.code(s - 256, 7);
    else w.code(0xC0 + s - 280, 8);
}

std::vector<uint8_t> fixed_text(const std::string& text, bool final = true) {
    BitWriter w;
    w.put(final, 1);
    w.put(1, 2);
    for (unsigned char c : text) fixed_symbol(w, c);
    fixed_symbol(w, 256);
    return w.done();
}

struct Verdict {
    bool ok = false;
    std::vector<uint8_t> out;
};

// The bytes are copied out even on refusal, so a caller has to look at ok before trusting them.
Verdict ours(const std::vector<uint8_t>& s, size_t expected, DeflateNotes* notes = nullptr) {
    Verdict v;
    ModBuffer out;
    v.ok = inflate_deflate(s.data(), s.size(), expected, out, notes);
    v.out.assign(out.begin(), out.end());
    return v;
}

TEST(Deflate, CorpusInflatesAsZlibDoesAndReachesEverySymbol) {
    TempDir dir;
    // The script leaves an index with one name per line and, for each name, a .deflate stream and
    // the .raw bytes it stands for.
    modtest::run_python(modtest::read_text(std::string(KESTROVAN_SOURCE_DIR) + "/tests/mods/make_deflate_corpus.py"),
                        {dir.path().string()});
    std::istringstream index(modtest::read_text(dir / "index"));
    DeflateUse use;
    size_t streams = 0;
    for (std::string name; std::getline(index, name); ++streams) {
        const auto stream = modtest::read_bytes(dir / (name + ".deflate"));
        const auto raw = modtest::read_bytes(dir / (name + ".raw"));
        std::vector<uint8_t> z;
        // Checks the corpus itself first: if zlib does not reproduce the raw bytes, a failure
        // further down would say nothing about our decoder.
        ASSERT_TRUE(zlib_inflate(stream, z)) << name;
        ASSERT_EQ(z, raw) << name;
        DeflateNotes notes;
        const Verdict v = ours(stream, raw.size(), &notes);
        EXPECT_TRUE(v.ok) << name;
        EXPECT_EQ(v.out, raw) << name;
        // The notes mark the stream shapes on which zlib and our decoder part ways; none may turn
        // up in streams that both accept.
        EXPECT_FALSE(notes.incomplete_code || notes.empty_distance_code || notes.oversized_header) << name;
        std::vector<uint8_t> ref;
        // use is shared by all streams, so the coverage checks after the loop see the sum of the
        // corpus.
        EXPECT_TRUE(reference_inflate(stream.data(), stream.size(), raw.size(), ref, &use)) << name;
        EXPECT_EQ(ref, raw) << name;
        // The output must come to exactly the declared size.
        if (!raw.empty()) {
            // Left out for empty output, where size() - 1 would wrap around to the largest size_t.
            EXPECT_FALSE(ours(stream, raw.size() - 1).ok) << name;
        }
        EXPECT_FALSE(ours(stream, raw.size() + 1).ok) << name;
    }
    // An empty or cut index would let the loop pass with nothing tested.
    EXPECT_GT(streams, 30u);

    // The reference decoder's tables are local to its own source, so they are repeated here to
    // work out the first and last value of each symbol.
    const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    const uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    for (int s = 0; s < 29; ++s) {
        EXPECT_GT(use.length_symbols[s], 0u) << "length symbol " << 257 + s;
        EXPECT_TRUE(use.lengths[length_base[s]]) << "length " << length_base[s];
        // Both ends of a symbol's range must occur, which shows extra bits of all zeros and all
        // ones. Symbols 284 and 285 both reach 258, so only the symbol counts above tell them
        // apart.
        EXPECT_TRUE(use.lengths[std::min(258, length_base[s] + (1 << length_extra[s]) - 1)]) << "symbol " << 257 + s;
    }
    for (int s = 0; s < 30; ++s) {
        EXPECT_GT(use.distance_symbols[s], 0u) << "distance symbol " << s;
        EXPECT_TRUE(use.distances[dist_base[s]]) << "distance " << dist_base[s];
        // Symbol 29 ends at 24577 + 8192 - 1 = 32768, the last index of distances.
        EXPECT_TRUE(use.distances[dist_base[s] + (1 << dist_extra[s]) - 1]) << "distance symbol " << s;
    }
    for (int length : {3, 4, 10, 11, 257, 258}) EXPECT_TRUE(use.lengths[length]) << length;
    for (int distance : {1, 2, 4, 5, 32768}) EXPECT_TRUE(use.distances[distance]) << distance;
    EXPECT_GT(use.overlapping, 0u);
    EXPECT_GT(use.empty_stored, 0u);
    EXPECT_GT(use.full_stored, 0u);
    for (int type = 0; type < 3; ++type) EXPECT_GT(use.blocks[type], 0u) << "block type " << type;
}

// Hand-built streams: what the rules refuse, and where zlib's verdict differs (we follow the rules).
struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    size_t expected;  // declared output size
    // The verdict for both our decoder and the reference, given the declared size. zlib_ok is for
    // the stream by itself, so a wrong declared size alone leaves it true.
    bool ours_ok;
    bool zlib_ok;
};

std::vector<Case> refusal_cases() {
    std::vector<Case> cases;
    const std::vector<uint8_t> hello = fixed_text("hello");
    cases.push_back({"fixed block, exact size", hello, 5, true, true});
    cases.push_back({"one byte short of the declared size", hello, 6, false, true});
    cases.push_back({"one byte past the declared size", hello, 4, false, true});
    // The stream is 3 header bits, 5 literals of 8 bits and a 7-bit end code: 50 bits in 7 bytes.
    // Without the last byte 48 remain, so all five letters are there but the end code is two bits
    // short.
    auto truncated = hello;
    truncated.pop_back();
    cases.push_back({"input ends inside the block", truncated, 5, false, false});
    auto trailing = hello;
    trailing.insert(trailing.end(), {0xDE, 0xAD});
    cases.push_back({"bytes after the final block are ignored", trailing, 5, true, true});
    {
        BitWriter w;
        w.put(1, 1);
        w.put(3, 2);
        cases.push_back({"BTYPE 3", w.done(), 0, false, false});
    }
    {
        BitWriter w;  // stored: LEN 3, NLEN not its complement
        w.put(1, 1);
        w.put(0, 2);
        // Five padding bits after the three header bits bring LEN to a byte boundary.
        w.put(0, 5);
        w.put(3, 16);
        // The complement of 3 is 0xFFFC; flipping its lowest bit makes 0xFFFD, one bit wrong.
        w.put(0xFFFC ^ 1, 16);
        for (char c : std::string("abc")) w.put(uint8_t(c), 8);
        cases.push_back({"stored NLEN mismatch", w.done(), 3, false, false});
    }
    {
        BitWriter w;  // an empty stored block, then a final fixed one
        w.put(0, 1);
        w.put(0, 2);
        w.put(0, 5);
        w.put(0, 16);
        w.put(0xFFFF, 16);
        auto tail = fixed_text("ok");
        auto s = w.done();
        // The stored block is 40 bits, exactly five bytes, so the fixed block can be appended as
        // bytes without shifting it.
        s.insert(s.end(), tail.begin(), tail.end());
        cases.push_back({"stored block of length 0", s, 2, true, true});
    }
    // The fixed code has eight-bit codes for 286 and 287 but they stand for no length. A distance
    // and an end code follow, so the refusal is not for want of input.
    for (uint32_t sym : {286u, 287u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, sym);
        w.code(0, 5);
        fixed_symbol(w, 256);
        cases.push_back({sym == 286 ? "fixed symbol 286" : "fixed symbol 287", w.done(), 4, false, false});
    }
    for (uint32_t dsym : {30u, 31u}) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        // Symbol 257 is length 3, so 'a' plus the copy would make the declared 4 bytes; only the
        // distance symbol is at fault.
        fixed_symbol(w, 257);
        w.code(dsym, 5);
        fixed_symbol(w, 256);
        cases.push_back({dsym == 30 ? "distance symbol 30" : "distance symbol 31", w.done(), 4, false, false});
    }
    {
        BitWriter w;  // one literal, then a copy from two bytes back
        w.put(1, 1);
        w.put(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);
        // Distance symbol 1 means distance 2, while only one byte has been written.
        w.code(1, 5);
        fixed_symbol(w, 256);
        cases.push_back({"distance too far back", w.done(), 4, false, false});
    }
    {
        BitWriter w;  // code-length code {0, 16} of one bit each; the first symbol is 16
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(0, 4);  // HCLEN 4: lengths of 16, 17, 18, 0
        for (int l : {1, 0, 0, 1}) w.put(uint32_t(l), 3);
        // Canonical order puts 0 before 16, so 0 has code 0 and 16 has code 1. Its two repeat bits
        // follow, leaving the missing previous length as the reason for refusal.
        w.code(1, 1);  // 16
        w.put(0, 2);
        cases.push_back({"repeat code 16 first", w.done(), 1, false, false});
    }
    {
        BitWriter w;  // code-length code {18: 1 bit, 0 and 1: 2 bits}; two runs of 138 zeros pass 258
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(18 - 4, 4);
        const uint8_t order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
        for (uint8_t s : order) w.put(s == 18 ? 1 : (s == 0 || s == 1) ? 2 : 0, 3);
        for (int i = 0; i < 2; ++i) {
            // Symbol 18 has the only one-bit code, 0. Its seven extra bits give 11 + 127 = 138
            // zeros, so the first run fits in 257 + 1 lengths and the second would make 276.
            w.code(0, 1);
            w.put(127, 7);
        }
        cases.push_back({"length run past HLIT + HDIST", w.done(), 1, false, false});
    }
    {
        BitWriter w;  // three symbols of one bit in the code-length code
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(0, 4);
        // Three one-bit codes need one and a half times the code space, so the header fails before
        // any length is decoded.
        for (int l : {1, 1, 1, 0}) w.put(uint32_t(l), 3);
        cases.push_back({"over-subscribed code", w.done(), 1, false, false});
    }
    // Builds one final dynamic block holding text and the end code. Each character of text, and
    // 256, needs a nonzero length in lit.
    auto literal_block = [](std::vector<uint8_t> lit, std::vector<uint8_t> dist, const std::string& text) {
        DynamicBlock b{std::move(lit), std::move(dist), {}, {}};
        BitWriter w;
        b.header(w, true);
        for (unsigned char c : text) b.symbol(w, c);
        b.symbol(w, 256);
        return w.done();
    };
    {
        std::vector<uint8_t> lit(257, 0);
        lit['A'] = 1;
        lit[256] = 1;
        // zlib takes a block with no distance code as long as no copy asks for one; our decoder
        // refuses it at the header. The next case differs only in giving distance symbol 0 a
        // one-bit code, and both accept it.
        cases.push_back({"all distance lengths 0, literals only", literal_block(lit, {0}, "AA"), 2, false, true});
        cases.push_back({"one distance code of one bit", literal_block(lit, {1}, "AA"), 2, true, true});
        std::vector<uint8_t> incomplete = lit;
        // Codes are now 0 for 'A' and 10 for the end, with 11 unused: 1/2 + 1/4 leaves a quarter
        // free. The text does not run into the gap, so decoding can succeed.
        incomplete[256] = 2;
        cases.push_back({"incomplete literal/length code (zlib refuses)", literal_block(incomplete, {1}, "AAA"), 3, true,
                         false});
        std::vector<uint8_t> two_dist = {1, 2};  // distance code with space left
        cases.push_back({"incomplete distance code (zlib refuses)", literal_block(lit, two_dist, "A"), 1, true, false});
        // Lengths 1, 2 and 2 fill the code, as do 32 distance codes of five bits. Only the counts,
        // above zlib's limits of 286 and 30, make the verdicts differ.
        std::vector<uint8_t> wide(288, 0);
        wide['A'] = 1;
        wide[256] = 2;
        wide[287] = 2;
        cases.push_back({"HLIT 288 and HDIST 32 (zlib refuses)", literal_block(wide, std::vector<uint8_t>(32, 5), "AA"), 2,
                         true, false});
        std::vector<uint8_t> no_end(257, 0);
        no_end['A'] = 1;
        no_end['B'] = 1;
        {
            // Two one-bit codes fill the space and leave none for 256. After the 'A', the zero
            // padding bits read as further 'A's and pass the declared single byte.
            DynamicBlock b{no_end, {1}, {}, {}};
            BitWriter w;
            b.header(w, true);
            b.symbol(w, 'A');
            cases.push_back({"no end-of-block code", w.done(), 1, false, false});
        }
        // Symbol 286 gets the one-bit code in a complete set, so the code builds and the refusal
        // comes only when 286 is decoded.
        std::vector<uint8_t> with_286(287, 0);
        with_286['A'] = 2;
        with_286[256] = 2;
        with_286[286] = 1;
        {
            DynamicBlock b{with_286, {1}, {}, {}};
            BitWriter w;
            b.header(w, true);
            b.symbol(w, 'A');
            b.symbol(w, 286);
            b.symbol(w, 256);
            cases.push_back({"dynamic symbol 286", w.done(), 2, false, false});
        }
    }
    {
        BitWriter w;  // code-length code 0..14 of four bits: space left for one more
        w.put(1, 1);
        w.put(2, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(19 - 4, 4);
        const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // Fifteen of sixteen four-bit codes are used and 1111 stays free. Values 0 to 14 are still
        // their own codes, so the lengths can be written as in DynamicBlock.
        for (uint8_t s : order) w.put(s < 15 ? 4 : 0, 3);
        std::vector<uint8_t> lit(257, 0);
        lit['A'] = 1;
        lit[256] = 1;
        for (uint8_t l : lit) w.code(l, 4);
        w.code(1, 4);  // distance code: one symbol of one bit
        // 'A' has code 0 and the end code is 1.
        w.code(0, 1);
        w.code(1, 1);
        cases.push_back({"incomplete code-length code (zlib refuses)", w.done(), 1, true, false});
    }
    return cases;
}

TEST(Deflate, RefusalsFollowTheRulesWhereZlibDiffers) {
    for (const Case& c : refusal_cases()) {
        DeflateNotes notes;
        const Verdict v = ours(c.stream, c.expected, &notes);
        EXPECT_EQ(v.ok, c.ours_ok) << c.name;
        std::vector<uint8_t> ref;
        // The reference must give the same verdict as our decoder, so a case cannot pass by
        // fitting just one of them.
        EXPECT_EQ(reference_inflate(c.stream.data(), c.stream.size(), c.expected, ref), c.ours_ok) << c.name;
        if (c.ours_ok) {
            EXPECT_EQ(ref, v.out) << c.name;
        }

        // zlib knows no declared size: its verdict is on the stream alone.
        std::vector<uint8_t> z;
        const bool z_ok = zlib_inflate(c.stream, z);
        EXPECT_EQ(z_ok, c.zlib_ok) << c.name;
        if (z_ok && v.ok) {
            EXPECT_EQ(z, v.out) << c.name;
        }
        // Every difference on a stream of the declared size is one the notes name.
        if (z_ok && !v.ok && z.size() == c.expected) {
            // With the size right, the empty distance code is the one reason left for refusing
            // what zlib accepts.
            EXPECT_TRUE(notes.empty_distance_code) << c.name;
        }
        if (!z_ok && v.ok) {
            // The other way round, a stream only we accept must have an incomplete code or counts
            // above zlib's limits.
            EXPECT_TRUE(notes.incomplete_code || notes.oversized_header) << c.name;
        }

        // In an archive, every refusal has one message.
        if (!c.ours_ok) {
            modtest::ZipBuilder zb;
            // The run of 'x' gives the entry its declared size, c.expected. The directory still
            // reads well; it is extraction that has to fail.
            zb.deflated("refusal.bin", c.stream, std::string(c.expected, 'x'));
            const auto archive = zb.build();
            std::vector<ZipEntry> entries;
            ASSERT_TRUE(read_zip_directory(archive, entries)) << c.name;
            TempDir dir;
            std::string error;
            EXPECT_FALSE(extract_zip(archive, entries, dir / "out", &error)) << c.name;
            EXPECT_EQ(error, "cannot inflate ZIP entry: refusal.bin") << c.name;
            // A refused entry must leave no file behind, not even a partial one.
            EXPECT_FALSE(modtest::fs::exists(dir / "out" / "refusal.bin")) << c.name;
        }
    }
}

TEST(Deflate, BuildHuffman) {
    // symbols is the expected order by code length, then by symbol, without unused ones: {2, 1, 3,
    // 3} gives 1, 0, 2, 3. Incomplete sets are accepted; sets that are over-subscribed, have no
    // code or go past 15 bits are not.
    const struct {
        const char* name;
        std::vector<uint8_t> lengths;
        bool ok;
        std::vector<uint16_t> symbols;
    } cases[] = {
        {"complete", {2, 1, 3, 3}, true, {1, 0, 2, 3}},
        {"incomplete", {0, 2, 0, 3}, true, {1, 3}},
        {"single one-bit code", {0, 0, 1}, true, {2}},
        {"over-subscribed", {1, 1, 1}, false, {}},
        {"all zero", {0, 0, 0}, false, {}},
        {"none", {}, false, {}},
        {"length 16", {16, 1}, false, {}},
        {"fifteen bits", {15, 1}, true, {1, 0}},
    };
    for (const auto& c : cases) {
        DeflateHuffman h;
        // Old contents that must be replaced: a build that appended would leave the sevens in
        // front.
        h.symbols = {7, 7, 7};
        EXPECT_EQ(build_huffman(c.lengths, h), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(h.symbols, c.symbols) << c.name;
        }
    }
    DeflateHuffman h;
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, h));
    EXPECT_EQ(h.counts[1], 1);
    EXPECT_EQ(h.counts[2], 1);
    EXPECT_EQ(h.counts[3], 2);
}

TEST(Deflate, DecodeSymbolOneBitAtATime) {
    DeflateHuffman h;
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, h));  // 1: 0, 0: 10, 2: 110, 3: 111
    // Codes go most-significant bit first; bits are taken least-significant first from each byte.
    const uint8_t input[] = {0b11111010};  // first bits 0 | 10 | 111 | 11: symbols 1, 0, 3, then too few bits
    DeflateBits bits;
    bits.next = input;
    bits.end = input + 1;
    // 99 is no symbol of this code, so the first check shows that s was really written.
    uint16_t s = 99;
    ASSERT_TRUE(decode_symbol(bits, h, s));
    EXPECT_EQ(s, 1);
    ASSERT_TRUE(decode_symbol(bits, h, s));
    EXPECT_EQ(s, 0);
    ASSERT_TRUE(decode_symbol(bits, h, s));
    EXPECT_EQ(s, 3);
    EXPECT_FALSE(decode_symbol(bits, h, s));  // two bits left: "11" is no whole code, and no input follows
    DeflateHuffman incomplete;
    ASSERT_TRUE(build_huffman({0, 0, 1}, incomplete));  // only "0" is a code
    // Sixteen one bits are more than the longest possible code, so the failure comes from no code
    // matching and not from input running out.
    const uint8_t ones[] = {0xFF, 0xFF};
    DeflateBits b2;
    b2.next = ones;
    b2.end = ones + 2;
    EXPECT_FALSE(decode_symbol(b2, incomplete, s));
    EXPECT_EQ(b2.next, ones + 2);  // looked at 15 bits before giving up
}

// Random and mutated streams: the table-driven decoder and the bit-at-a-time rules give the same
// verdict and the same bytes on every one.
TEST(Deflate, TablesAgreeWithTheRulesOnMutatedStreams) {
    // A fixed seed repeats the same rounds on each run, so a reported round number can be
    // replayed.
    std::mt19937 rng(40);
    std::vector<std::vector<uint8_t>> seeds;
    // The hand-built streams start out at the edge of validity, so small edits often land on
    // either side of it.
    for (const Case& c : refusal_cases()) seeds.push_back(c.stream);
    {
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "mod " + std::to_string(i % 37) + (i % 11 ? " " : "\n");
        for (int level : {1, 6, 9}) {
            // deflate is called once with Z_FINISH, so the buffer must hold the whole stream.
            std::vector<uint8_t> s(compressBound(uLong(text.size())) + 64);
            z_stream z{};
            // Level 1 is forced to fixed codes; the other levels let zlib choose the block type.
            deflateInit2(&z, level, Z_DEFLATED, -15, 9, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
            z.next_in = reinterpret_cast<Bytef*>(text.data());
            z.avail_in = uInt(text.size());
            z.next_out = s.data();
            z.avail_out = uInt(s.size());
            deflate(&z, Z_FINISH);
            s.resize(z.total_out);
            deflateEnd(&z);
            seeds.push_back(s);
        }
    }
    size_t agreed_ok = 0;
    for (int round = 0; round < 30000; ++round) {
        std::vector<uint8_t> s = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 4);
        // A cut can leave s empty, and the next edit would then take a remainder by zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            switch (rng() % 4) {
            case 0: s[rng() % s.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: s[rng() % s.size()] = uint8_t(rng()); break;
            case 2: s.resize(rng() % (s.size() + 1)); break;
            default: s.insert(s.begin() + long(rng() % (s.size() + 1)), uint8_t(rng())); break;
            }
        }
        std::vector<uint8_t> z;
        const bool z_ok = zlib_inflate(s, z, 1 << 16);
        // Using zlib's size keeps the declared size from being the cause of a difference. Where
        // zlib refuses, a small random size still puts our decoder and the reference to the same
        // question.
        const size_t expected = z_ok ? z.size() : rng() % 64;
        DeflateNotes notes;
        const Verdict v = ours(s, expected, &notes);
        std::vector<uint8_t> ref;
        const bool ref_ok = reference_inflate(s.data(), s.size(), expected, ref);
        ASSERT_EQ(v.ok, ref_ok) << "round " << round;
        if (v.ok) {
            ASSERT_EQ(v.out, ref) << "round " << round;
            ++agreed_ok;
        }
        if (z_ok && v.ok) {
            ASSERT_EQ(v.out, z) << "round " << round;
        }
        if (z_ok && !v.ok) {
            // expected equals zlib's size here, so a wrong size cannot explain the refusal.
            ASSERT_TRUE(notes.empty_distance_code) << "round " << round;
        }
    }
    // Without enough accepted streams, the agreement could rest on refusals alone and compare no
    // output.
    EXPECT_GT(agreed_ok, 100u);
}

}  // namespace
