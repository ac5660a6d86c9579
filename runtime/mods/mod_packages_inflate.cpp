/*
 * Decodes a raw DEFLATE stream into an output buffer sized in advance. The main loop reads a
 * three-bit header per block, then either copies stored bytes or decodes symbols with a
 * literal/length code and a distance code, taken from the shared fixed pair or rebuilt from the
 * block's own header. One bit reader and one output cursor carry on from block to block, so a
 * match can reach back into earlier blocks. The lookup tables and the bit-at-a-time pair
 * build_huffman and decode_symbol both rest on canonical_code. A false from any block step ends
 * the decode and empties the output.
 */
#include "mods/mod_packages_inflate.h"

#include <cstring>

namespace KestrovanV4 {
namespace {

// Indexed by symbol minus 257: symbol 266 has base 13 and one extra bit, so it covers lengths 13
// and 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Five-bit header fields reach at most 31 + 257 literal/length and 31 + 1 distance lengths, so one
// array of this size holds both sets.
constexpr size_t kMaxSymbols = 288 + 32;

// The one rule for building a code from lengths (build_huffman and the decoder's tables):
// fills counts and the symbols ordered by length then value; `left` is the unused code space.
bool canonical_code(const uint8_t* lengths, size_t n, uint16_t counts[16], uint16_t* symbols, size_t& nsym,
                    int64_t& left) {
    size_t count[16] = {};
    for (size_t i = 0; i < n; ++i) {
        if (lengths[i] > 15) return false;
        ++count[lengths[i]];
    }
    if (count[0] == n) return false;  // no lengths, or all zero
    // Each step doubles the free codes and takes off those used: lengths {2, 1, 3, 3} leave 1, 1
    // and then 0, a complete code.
    left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = 2 * left - int64_t(count[len]);
        if (left < 0) return false;  // over-subscribed
    }
    // Only the count of zero lengths can reach the clamp; the check above limits the nonzero ones
    // to 32768 in total.
    for (int len = 0; len < 16; ++len) counts[len] = uint16_t(count[len] > 0xFFFF ? 0xFFFF : count[len]);
    size_t offset[16] = {};
    // For lengths {2, 1, 3, 3} the groups start at 0, 1 and 2, and the symbols come out as 1, 0,
    // 2, 3.
    for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count[len];
    nsym = n - count[0];
    for (size_t s = 0; s < n; ++s)
        if (lengths[s]) symbols[offset[lengths[s]]++] = uint16_t(s);
    return true;
}

// ---- the table-driven decoder ----
//
// A table entry: bits 0-3 code length, 4-6 kind, 8-11 extra bits, 16-31 value (literal byte,
// length base or distance base).
enum : uint32_t { kLiteral = 0, kLengthOrDistance = 1, kEndOfBlock = 2, kLong = 3, kBad = 4 };
// The low four bits stay zero so that the code length can be ORed in later.
constexpr uint32_t entry(uint32_t kind, uint32_t value = 0, uint32_t extra = 0) {
    return kind << 4 | extra << 8 | value << 16;
}
constexpr uint32_t kind_of(uint32_t e) { return (e >> 4) & 7; }
constexpr uint32_t length_of(uint32_t e) { return e & 15; }
constexpr uint32_t extra_of(uint32_t e) { return (e >> 8) & 15; }
constexpr uint32_t value_of(uint32_t e) { return e >> 16; }

uint32_t litlen_entry(uint32_t symbol) {
    if (symbol < 256) return entry(kLiteral, symbol);
    if (symbol == 256) return entry(kEndOfBlock);
    if (symbol <= 285) return entry(kLengthOrDistance, kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
    return entry(kBad);  // 286, 287
}
uint32_t distance_entry(uint32_t symbol) {
    return symbol < 30 ? entry(kLengthOrDistance, kDistBase[symbol], kDistExtra[symbol]) : entry(kBad);
}
uint32_t plain_entry(uint32_t symbol) { return entry(kLiteral, symbol); }

// A code as a lookup table on its first `Bits` bits, with the canonical form kept for the codes
// that are longer.
template <unsigned Bits>
struct FastCode {
    uint32_t table[1u << Bits];
    uint16_t counts[16];
    uint16_t symbols[kMaxSymbols];
    size_t nsym = 0;
    int64_t left = 0;
    uint32_t (*entry_of)(uint32_t) = nullptr;

    bool build(const uint8_t* lengths, size_t n, uint32_t (*map)(uint32_t)) {
        if (!canonical_code(lengths, n, counts, symbols, nsym, left)) return false;
        entry_of = map;
        // Slots no code claims stay kBad, so an incomplete code builds but an unassigned bit
        // pattern is refused when it occurs.
        for (auto& e : table) e = entry(kBad);
        uint32_t next[16] = {};
        uint32_t code = 0;
        for (int len = 1; len <= 15; ++len) {
            // First code of each length: lengths {2, 1, 3, 3} give 0, binary 10 and binary 110.
            // counts[0] is left out, since unused symbols take no code space.
            code = (code + (len > 1 ? counts[len - 1] : 0)) << 1;
            next[len] = code;
        }
        for (size_t s = 0; s < n; ++s) {
            const uint32_t len = lengths[s];
            if (!len) continue;
            uint32_t c = next[len]++, rev = 0;
            // Codes are sent from their top bit while the reader fills from the lowest, so the
            // code is reversed to serve as an index: 110 becomes 011.
            for (uint32_t i = 0; i < len; ++i, c >>= 1) rev = rev << 1 | (c & 1);
            if (len <= Bits) {
                const uint32_t e = map(uint32_t(s)) | len;
                // Bits above the code belong to whatever follows, so each of their combinations
                // gets the entry. A 3-bit code with index 3 fills slots 3, 11, 19 and so on.
                for (uint32_t i = rev; i < (1u << Bits); i += 1u << len) table[i] = e;
            } else {
                // Long codes with the same leading bits share this marker. No shorter code loses
                // its slot, because none is a prefix of another.
                table[rev & ((1u << Bits) - 1)] = entry(kLong);
            }
        }
        return true;
    }
    // Only the RFC's own exception, a lone 1-bit code, leaves code space unused in zlib's eyes.
    bool incomplete_beyond_single() const { return left > 0 && !(nsym == 1 && counts[1] == 1); }
};

struct BitReader {
    const uint8_t* in;
    const uint8_t* end;
    uint64_t buf = 0;
    uint32_t count = 0;  // bits of real input held in buf (bits above may hold later input)

    // Afterwards at least 56 bits are held, or the input is exhausted.
    inline void refill() {
        if (end - in >= 8) {
            // The first input byte must land in the lowest bits, so this load relies on a
            // little-endian host.
            uint64_t word;
            std::memcpy(&word, in, 8);
            buf |= word << count;
            in += (63 - count) >> 3;
            // Adds the whole bytes just skipped: with 10 bits held, the input moves 6 bytes and
            // the count becomes 58. Bits loaded above the count are ORed in again, unchanged, by
            // the next refill.
            count |= 56;
        } else {
            // Near the end an 8-byte load would read past the input, so single bytes are taken.
            while (count <= 56 && in < end) {
                buf |= uint64_t(*in++) << count;
                count += 8;
            }
        }
    }
    inline void drop(uint32_t n) {
        buf >>= n;
        count -= n;
    }
    inline uint32_t low(uint32_t n) const { return uint32_t(buf & ((uint64_t(1) << n) - 1)); }
    bool take(uint32_t n, uint32_t& value) {
        if (count < n) refill();
        if (count < n) return false;
        value = low(n);
        drop(n);
        return true;
    }
    // Back to the byte after the partly used one.
    void align() {
        in -= count >> 3;
        // Whole unread bytes have gone back to the input: of 13 held bits, one byte returns and 5
        // bits are discarded. The buffer must be zeroed because refill ORs into it.
        buf = 0;
        count = 0;
    }
};

// Canonical decoding of a code longer than the table, on the bits already held.
template <unsigned Bits>
uint32_t decode_long(const BitReader& r, const FastCode<Bits>& code) {
    uint32_t c = 0, first = 0, index = 0;
    for (uint32_t len = 1; len <= 15; ++len) {
        c |= uint32_t(r.buf >> (len - 1)) & 1;
        const uint32_t count = code.counts[len];
        // The subtraction cannot wrap: a code that failed at the previous length was at or beyond
        // the end of that length's range, so it is not below first here.
        if (c - first < count) return code.entry_of(code.symbols[index + c - first]) | len;
        index += count;
        first = (first + count) << 1;
        c <<= 1;
    }
    return entry(kBad);
}

// The next entry of `code`, its bits consumed; kBad when no code matches or input runs out.
template <unsigned Bits>
inline uint32_t next_entry(BitReader& r, const FastCode<Bits>& code) {
    uint32_t e = code.table[r.buf & ((1u << Bits) - 1)];
    if (kind_of(e) == kLong) [[unlikely]]
        e = decode_long(r, code);
    // The lookup does not check how many bits are held, so a code that needs more than the
    // remaining input is caught here.
    if (kind_of(e) == kBad || length_of(e) > r.count) return entry(kBad);
    r.drop(length_of(e));
    return e;
}

constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
using LitCode = FastCode<kLitBits>;
using DistCode = FastCode<kDistBits>;

struct FixedCodes {
    LitCode lit;
    DistCode dist;
    FixedCodes() {
        uint8_t lengths[288];
        for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        lit.build(lengths, 288, litlen_entry);
        // All 32 five-bit codes are assigned to keep the code complete; 30 and 31 map to kBad
        // entries.
        for (int i = 0; i < 32; ++i) lengths[i] = 5;
        dist.build(lengths, 32, distance_entry);
    }
};

const FixedCodes& fixed_codes() {
    // Built on first use and then shared read-only by later decodes.
    static const FixedCodes s_fixed;
    return s_fixed;
}

// Throughout, op stays between base and oend; each write is checked against oend first.
struct Inflater {
    BitReader r;
    uint8_t* base;
    uint8_t* op;
    uint8_t* oend;
    DeflateNotes* notes;

    bool stored() {
        r.align();
        if (r.end - r.in < 4) return false;
        const uint32_t len = uint32_t(r.in[0]) | uint32_t(r.in[1]) << 8;
        const uint32_t nlen = uint32_t(r.in[2]) | uint32_t(r.in[3]) << 8;
        r.in += 4;
        // The second field is the complement of the first: length 5 must come with 0xFFFA.
        if (nlen != (len ^ 0xFFFF)) return false;
        if (len > size_t(oend - op) || len > size_t(r.end - r.in)) return false;
        if (len) std::memcpy(op, r.in, len);
        op += len;
        r.in += len;
        return true;
    }

    bool dynamic_codes(LitCode& lit, DistCode& dist) {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!r.take(5, hlit) || !r.take(5, hdist) || !r.take(4, hclen)) return false;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        if (notes && (hlit > 286 || hdist > 30)) notes->oversized_header = true;
        // Lengths the header does not send stay zero, meaning the symbol is unused.
        uint8_t cl_lengths[19] = {};
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t v = 0;
            if (!r.take(3, v)) return false;
            cl_lengths[kCodeLengthOrder[i]] = uint8_t(v);
        }
        FastCode<7> cl;  // code-length codes are at most 7 bits: the table holds them all
        if (!cl.build(cl_lengths, 19, plain_entry)) return false;
        if (notes && cl.left > 0) notes->incomplete_code = true;

        uint8_t lengths[kMaxSymbols];
        const uint32_t total = hlit + hdist;
        for (uint32_t n = 0; n < total;) {
            // One refill covers the longest step here, a 7-bit code plus 7 repeat bits.
            r.refill();
            const uint32_t e = next_entry(r, cl);
            if (kind_of(e) == kBad) return false;
            const uint32_t sym = value_of(e);
            uint32_t v = 0, repeat = 0;
            uint8_t fill = 0;
            if (sym < 16) {
                lengths[n++] = uint8_t(sym);
                continue;
            } else if (sym == 16) {
                if (n == 0 || !r.take(2, v)) return false;
                // Literal/length and distance lengths form one sequence, so a repeat may run
                // across the boundary between them.
                fill = lengths[n - 1];
                repeat = 3 + v;
            } else if (sym == 17) {
                if (!r.take(3, v)) return false;
                repeat = 3 + v;
            } else if (sym == 18) {
                if (!r.take(7, v)) return false;
                repeat = 11 + v;
            } else {
                return false;
            }
            // Keeps runs inside the declared total, so the loop ends with exactly that many
            // lengths filled.
            if (repeat > total - n) return false;
            std::memset(lengths + n, fill, repeat);
            n += repeat;
        }
        if (!lit.build(lengths, hlit, litlen_entry)) return false;
        bool any_distance = false;
        for (uint32_t i = hlit; i < total; ++i) any_distance |= lengths[i] != 0;
        // The distance build would refuse this as well; testing it first lets the notes record the
        // reason.
        if (!any_distance) {
            if (notes) notes->empty_distance_code = true;
            return false;
        }
        if (!dist.build(lengths + hlit, hdist, distance_entry)) return false;
        if (notes && (lit.incomplete_beyond_single() || dist.incomplete_beyond_single())) notes->incomplete_code = true;
        return true;
    }

    bool block(const LitCode& lit, const DistCode& dist) {
        for (;;) {
            r.refill();
            const uint32_t e = next_entry(r, lit);
            const uint32_t kind = kind_of(e);
            if (kind == kLiteral) [[likely]] {
                if (op == oend) return false;
                *op++ = uint8_t(value_of(e));
                continue;
            }
            if (kind == kEndOfBlock) return true;
            if (kind != kLengthOrDistance) return false;
            // After a refill 56 bits are held unless the input ends; a length and a distance
            // with their extra bits take at most 48, so no refill is needed until the next symbol.
            uint32_t extra = extra_of(e);
            if (extra > r.count) return false;
            const uint32_t length = value_of(e) + r.low(extra);
            r.drop(extra);
            const uint32_t d = next_entry(r, dist);
            if (kind_of(d) != kLengthOrDistance) return false;
            extra = extra_of(d);
            if (extra > r.count) return false;
            const uint32_t distance = value_of(d) + r.low(extra);
            r.drop(extra);
            // A match may not start before the output begins nor run past its end: with 10 bytes
            // written, distance 11 is refused.
            if (distance > size_t(op - base) || length > size_t(oend - op)) return false;
            copy_match(distance, length);
        }
    }

    inline void copy_match(uint32_t distance, uint32_t length) {
        const uint8_t* src = op - distance;
        // Wide steps need source and destination at least 8 bytes apart, and room after the match
        // for the overshoot.
        if (distance >= 8 && size_t(oend - op) >= length + 8) {
            // Each 8-byte step reads only bytes already written, so overlap needs no care; the
            // last step may write up to 7 bytes past the match, which later output overwrites.
            uint8_t* dst = op;
            uint8_t* const stop = op + length;
            do {
                uint64_t w;
                std::memcpy(&w, src, 8);
                std::memcpy(dst, &w, 8);
                src += 8;
                dst += 8;
            } while (dst < stop);
        } else if (distance == 1) {
            std::memset(op, *src, length);
        } else {
            // Must go forward one byte at a time, since the source may overlap what is being
            // written: distance 3 and length 7 after "abc" append "abcabca".
            for (uint32_t i = 0; i < length; ++i) op[i] = src[i];
        }
        op += length;
    }
};

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
    for (auto& c : table.counts) c = 0;
    // Sized for the worst case, a symbol for every length, because canonical_code writes through
    // the pointer; trimmed to the real number afterwards.
    table.symbols.assign(lengths.size(), 0);
    size_t nsym = 0;
    int64_t left = 0;
    const bool ok = canonical_code(lengths.data(), lengths.size(), table.counts, table.symbols.data(), nsym, left);
    table.symbols.resize(ok ? nsym : 0);
    return ok;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol) {
    uint32_t code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        if (bits.bit_count == 0) {
            if (bits.next == bits.end) return false;
            bits.bit_buffer |= uint64_t(*bits.next++) << bits.bit_count;
            bits.bit_count += 8;
        }
        code |= uint32_t(bits.bit_buffer & 1);
        bits.bit_buffer >>= 1;
        --bits.bit_count;
        const uint32_t count = table.counts[len];
        if (code < first + count) {
            // Guards against a table whose counts promise more symbols than it holds.
            const size_t at = size_t(index) + code - first;
            if (at >= table.symbols.size()) return false;
            symbol = table.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) * 2;
        code *= 2;
    }
    return false;
}

bool inflate_deflate(const uint8_t* input, size_t size, size_t expected, ModBuffer& out,
                     DeflateNotes* notes) {
    // Clearing first means a reallocation has no old contents to carry over.
    out.clear();
    out.resize(expected);
    Inflater f{BitReader{input, input + size}, out.data(), out.data(), out.data() + expected, notes};
    auto fail = [&] {
        out.clear();
        out.shrink_to_fit();
        return false;
    };
    // Kept outside the loop so dynamic blocks reuse the storage; each such block rebuilds both
    // before use.
    LitCode dynamic_lit;
    DistCode dynamic_dist;
    for (;;) {
        uint32_t header = 0;
        if (!f.r.take(3, header)) return fail();
        // The lowest bit marks the final block and the upper two give the type: header 5 is a
        // final block of type 2.
        const uint32_t btype = header >> 1;
        if (btype == 0) {
            if (!f.stored()) return fail();
        } else if (btype == 1) {
            const FixedCodes& fixed = fixed_codes();
            if (!f.block(fixed.lit, fixed.dist)) return fail();
        } else if (btype == 2) {
            if (!f.dynamic_codes(dynamic_lit, dynamic_dist) || !f.block(dynamic_lit, dynamic_dist)) return fail();
        } else {
            return fail();
        }
        if (header & 1) break;
    }
    // Overruns were refused on the way, so this catches a stream that ends short of the expected
    // size.
    if (f.op != f.oend) return fail();
    return true;
}

}  // namespace KestrovanV4
