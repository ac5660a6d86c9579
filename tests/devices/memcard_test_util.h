/*
 * Keeps the card tests apart from each other and their data predictable, with directories that
 * live as long as their owner and bytes computed from a seed.
 */
#pragma once
// Card files for the memory-card tests: a fresh folder per test and whole-file reads.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace memcard_test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the six X in place, so this has to be a writable array.
        char tmpl[] = "/tmp/kv_memcard_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // The overload with an error code does not throw, which a destructor must avoid.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

// A file that cannot be opened reads as an empty vector.
inline std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_file(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// 128 bytes whose values depend on `seed`.
inline std::vector<uint8_t> sector_pattern(uint8_t seed) {
    std::vector<uint8_t> s(128);
    // Wraps at 256: seed 5 starts 155, 162, 169.
    for (int i = 0; i < 128; ++i) s[size_t(i)] = uint8_t(seed * 31 + i * 7);
    return s;
}

// Covers both address bytes as well as the data.
inline uint8_t xor_checksum(uint8_t msb, uint8_t lsb, const std::vector<uint8_t>& data) {
    uint8_t x = msb ^ lsb;
    for (uint8_t b : data) x ^= b;
    return x;
}

}  // namespace memcard_test
