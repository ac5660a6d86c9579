#pragma once
// The DEFLATE decoder exactly as the rules state it, one bit at a time over DeflateBits with
// build_huffman and decode_symbol, and no lookup tables. The tests and the fuzzer hold the
// table-driven inflate_deflate to it: same verdict, same bytes, on every stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace modtest {

// What a stream used, for checking that a corpus reaches every symbol.
struct DeflateUse {
    std::array<uint64_t, 29> length_symbols{};    // 257..285
    std::array<uint64_t, 30> distance_symbols{};  // 0..29
    std::array<bool, 259> lengths{};              // lengths 3..258 seen
    std::vector<bool> distances = std::vector<bool>(32769);  // distances 1..32768 seen
    uint64_t overlapping = 0;                     // copies with distance < length
    uint64_t blocks[3] = {};                      // stored, fixed, dynamic
    uint64_t empty_stored = 0, full_stored = 0;   // stored blocks of 0 and 65535 bytes
};

bool reference_inflate(const uint8_t* input, size_t size, size_t expected, std::vector<uint8_t>& out,
                       DeflateUse* use = nullptr);

}  // namespace modtest
