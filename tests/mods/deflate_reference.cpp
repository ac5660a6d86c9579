/*
 * Inflates a raw DEFLATE stream into out and returns true only if the final block ends with
 * exactly expected bytes written. reference_inflate reads each block header and either copies
 * stored bytes itself or builds the two Huffman codes and hands them to symbols, which runs until
 * end-of-block. One DeflateBits carries the read position through the blocks, and out grows across
 * them, so a copy may reach back into an earlier block. On false, out may hold a partial result.
 */
#include "deflate_reference.h"

#include "mods/mod_packages_inflate.h"

using KestrovanV4::build_huffman;
using KestrovanV4::decode_symbol;
using KestrovanV4::DeflateBits;
using KestrovanV4::DeflateHuffman;

namespace modtest {
namespace {

// Indexed by symbol - 257. Symbol 266 is index 9: base 13 plus one extra bit, so length 13 or 14.
// Length 258 can be written two ways: symbol 284 with all extra bits set (227 + 31), or symbol
// 285.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Symbol 29 with its 13 extra bits all set gives 24577 + 8191 = 32768, the longest distance.
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic header sends the lengths of the code-length code. Entries past HCLEN
// are not sent and stay 0.
const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// n bits, least-significant first, refilling one byte at a time only when short.
bool bits(DeflateBits& b, uint32_t n, uint32_t& value) {
    // Bytes enter above the bits already held, so earlier bits leave first. With n = 0 nothing is
    // read and value is 0, which lets symbols without extra bits take the same path.
    while (b.bit_count < n) {
        if (b.next == b.end) return false;
        b.bit_buffer |= uint64_t(*b.next++) << b.bit_count;
        b.bit_count += 8;
    }
    value = uint32_t(b.bit_buffer & ((uint64_t(1) << n) - 1));
    b.bit_buffer >>= n;
    b.bit_count -= n;
    return true;
}

bool symbols(DeflateBits& b, const DeflateHuffman& lit, const DeflateHuffman& dist, size_t expected,
             std::vector<uint8_t>& out, DeflateUse* use) {
    for (;;) {
        uint16_t sym = 0;
        if (!decode_symbol(b, lit, sym)) return false;
        if (sym < 256) {
            if (out.size() >= expected) return false;
            out.push_back(uint8_t(sym));
        } else if (sym == 256) {
            return true;
        } else if (sym <= 285) {
            uint32_t extra = 0, dsym16 = 0;
            if (!bits(b, kLengthExtra[sym - 257], extra)) return false;
            const uint32_t length = kLengthBase[sym - 257] + extra;
            uint16_t dsym = 0;
            if (!decode_symbol(b, dist, dsym) || dsym > 29) return false;
            if (!bits(b, kDistExtra[dsym], dsym16)) return false;
            const uint32_t distance = kDistBase[dsym] + dsym16;
            // out never exceeds expected, so expected - out.size() cannot wrap. A distance may
            // reach the first byte of out but not before it.
            if (distance == 0 || distance > out.size() || length > expected - out.size()) return false;
            if (use) {
                ++use->length_symbols[sym - 257];
                ++use->distance_symbols[dsym];
                use->lengths[length] = true;
                use->distances[distance] = true;
                use->overlapping += distance < length;
            }
            // One byte at a time, because a copy may read what it has just written: distance 1 and
            // length 5 repeat the last byte five times.
            for (uint32_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        } else {
            return false;
        }
    }
}

}  // namespace

bool reference_inflate(const uint8_t* input, size_t size, size_t expected, std::vector<uint8_t>& out, DeflateUse* use) {
    out.clear();
    if (expected) out.reserve(expected);
    DeflateBits b;
    b.next = input;
    b.end = input + size;
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!bits(b, 1, final_block) || !bits(b, 2, type)) return false;
        if (use && type < 3) ++use->blocks[type];
        if (type == 0) {
            // Stored data starts on a byte boundary. If the three header bits began a byte, its
            // other five are dropped here; whole bytes already buffered stay and are read first.
            b.bit_buffer >>= b.bit_count % 8;
            b.bit_count -= b.bit_count % 8;
            uint32_t len = 0, nlen = 0;
            if (!bits(b, 16, len) || !bits(b, 16, nlen) || nlen != (len ^ 0xFFFF)) return false;
            if (out.size() + len > expected) return false;
            if (use) {
                use->empty_stored += len == 0;
                use->full_stored += len == 65535;
            }
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t byte = 0;
                if (!bits(b, 8, byte)) return false;
                out.push_back(uint8_t(byte));
            }
        } else if (type == 1) {
            std::vector<uint8_t> lengths(288);
            for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            DeflateHuffman lit, dist;
            build_huffman(lengths, lit);
            // All 32 five-bit codes are given a place, so symbols 30 and 31 decode and are then
            // refused in symbols.
            build_huffman(std::vector<uint8_t>(32, 5), dist);
            if (!symbols(b, lit, dist, expected, out, use)) return false;
        } else if (type == 2) {
            uint32_t hlit = 0, hdist = 0, hclen = 0;
            if (!bits(b, 5, hlit) || !bits(b, 5, hdist) || !bits(b, 4, hclen)) return false;
            hlit += 257;
            hdist += 1;
            hclen += 4;
            std::vector<uint8_t> cl(19);
            for (uint32_t i = 0; i < hclen; ++i) {
                uint32_t v = 0;
                if (!bits(b, 3, v)) return false;
                cl[kOrder[i]] = uint8_t(v);
            }
            DeflateHuffman clcode;
            if (!build_huffman(cl, clcode)) return false;
            std::vector<uint8_t> lengths;
            // Both sets of lengths arrive as one sequence, so a repeat may start in the
            // literal/length part and end in the distance part.
            while (lengths.size() < hlit + hdist) {
                uint16_t sym = 0;
                uint32_t v = 0;
                if (!decode_symbol(b, clcode, sym)) return false;
                size_t repeat = 0;
                uint8_t value = 0;
                if (sym < 16) {
                    lengths.push_back(uint8_t(sym));
                    continue;
                } else if (sym == 16) {
                    if (lengths.empty() || !bits(b, 2, v)) return false;
                    value = lengths.back();
                    repeat = 3 + v;
                } else if (sym == 17) {
                    if (!bits(b, 3, v)) return false;
                    repeat = 3 + v;
                } else if (sym == 18) {
                    if (!bits(b, 7, v)) return false;
                    repeat = 11 + v;
                } else {
                    return false;
                }
                if (lengths.size() + repeat > hlit + hdist) return false;
                lengths.insert(lengths.end(), repeat, value);
            }
            DeflateHuffman lit, dist;
            // build_huffman refuses a set of zeros only, so a block without any distance code
            // fails here even if it holds just literals.
            if (!build_huffman({lengths.begin(), lengths.begin() + hlit}, lit)) return false;
            if (!build_huffman({lengths.begin() + hlit, lengths.end()}, dist)) return false;
            if (!symbols(b, lit, dist, expected, out, use)) return false;
        } else {
            return false;
        }
        if (final_block) break;
    }
    // Input left after the final block is not looked at.
    return out.size() == expected;
}

}  // namespace modtest
