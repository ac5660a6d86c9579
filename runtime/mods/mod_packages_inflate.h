#pragma once
// Our own DEFLATE decoder (RFC 1951) for mod archives; no compression library is involved.
//
// What it accepts is fixed, not zlib's: a dynamic block whose distance lengths are all zero is
// refused (RFC 1951 allows it for a block of literals only), incomplete Huffman codes are
// accepted as long as only existing codes occur, and the header takes HLIT up to 288 and HDIST up
// to 32. The output must come to exactly the expected size and never goes past it, so a stream
// that lies about its size costs no more memory than it declared.
//
// build_huffman and decode_symbol are the canonical rules, one bit at a time; inflate_deflate
// decodes through lookup tables built from the same lengths and checked by the same rules, and
// falls back to the canonical walk for codes longer than its tables.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mods/mod_packages_buffer.h"

namespace KestrovanV4 {

// Bit reader over a compressed payload: bits are consumed least-significant first; the buffer
// is refilled one byte at a time, only when it holds too few bits for the next read.
struct DeflateBits {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t bit_buffer = 0;
    uint32_t bit_count = 0;
};

// One canonical Huffman code.
struct DeflateHuffman {
    uint16_t counts[16] = {};      // symbols per code length 0..15
    std::vector<uint16_t> symbols;  // every symbol with a length, by length then by value
};

// What a stream did where zlib would decide otherwise (for differential tests).
struct DeflateNotes {
    bool incomplete_code = false;      // accepted a code with unused code space (other than one 1-bit code)
    bool empty_distance_code = false;  // refused a dynamic block whose distance lengths are all 0
    bool oversized_header = false;     // accepted HLIT above 286 or HDIST above 30
};

// Decodes a raw DEFLATE stream of `size` bytes into `out`, which must come to exactly
// `expected` bytes. Input after the final block is ignored. False on any fault, without a
// message: the caller words it.
bool inflate_deflate(const uint8_t* input, size_t size, size_t expected, ModBuffer& out,
                     DeflateNotes* notes = nullptr);

// A code from its lengths: refused when a length is above 15, when every length is 0 (or there
// are none), or when the lengths over-subscribe the code space. Incomplete codes are accepted.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);

// One symbol, canonical decoding a bit at a time; false when the input ends first or no code
// of up to 15 bits matches.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol);

}  // namespace KestrovanV4
