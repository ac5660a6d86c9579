/*
 * Checks the CRC-32 and SHA-256 routines against fixed digests, zlib and the sha256sum program.
 * Input comes from a seeded generator, so a failing length can be reproduced exactly. One-shot
 * results are compared with results built from pieces, which tests the state carried between
 * calls. The hardware switch takes no context and so outlasts the call; the test that uses it
 * leaves it on.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/crc32.h"
#include "disc/psx_sha256.h"

namespace {

// Takes bits 16 to 23 of each state, because the low bits of such a generator repeat after short
// periods. Seed 1 gives the state 1103527590 and so the first byte 0xC6.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return v;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {k[d[i] >> 4], k[d[i] & 15]};
    return s;
}

std::string sha_hex(const void* d, size_t n) {
    uint8_t out[32];
    psx_sha256_compute(d, n, out);
    return hex(out, 32);
}

TEST(Crc32, CheckValueAndEmpty) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(Crc32, ChainedAtEverySplitEqualsOneShotAndZlib) {
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 257}) {
        auto buf = pattern(n, uint32_t(n) + 7);
        const uint32_t whole = crc32_compute(buf.data(), n);
        EXPECT_EQ(whole, uint32_t(::crc32(0, buf.data(), uInt(n)))) << n;
        for (size_t split = 0; split <= n; ++split) {
            // The update works on the raw register: the caller supplies the all-ones start and
            // inverts the end result, both of which the one-shot call does itself. Splits at 0 and
            // n also cover an empty first or second piece.
            uint32_t c = crc32_update(0xFFFFFFFFu, buf.data(), split);
            c = crc32_update(c, buf.data() + split, n - split);
            ASSERT_EQ(~c, whole) << "n=" << n << " split=" << split;
        }
    }
    auto big = pattern(1 << 20);
    EXPECT_EQ(crc32_compute(big.data(), big.size()), uint32_t(::crc32(0, big.data(), uInt(big.size()))));
}

TEST(Sha256, FipsExamples) {
    struct Case { std::string msg; const char* digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha_hex(c.msg.data(), c.msg.size()), c.digest) << c.msg.size();
}

// The processor's SHA extensions and the portable routine give the same digests (lengths
// around the block edges, and a long buffer fed in uneven pieces).
TEST(Sha256, HardwareAndPortableAgree) {
    const auto big = pattern(1 << 20, 77);
    // Padding needs one marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block
    // while 56 spill into a second; 119 and 120 are the same edge one block later.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 1 << 20}) {
        psx_sha256_allow_hardware(false);
        const std::string portable = sha_hex(big.data(), n);
        const bool hardware = psx_sha256_allow_hardware(true);
        EXPECT_EQ(sha_hex(big.data(), n), portable) << n << (hardware ? " (SHA extensions)" : " (no SHA extensions)");
    }
}

// Digests of every length 0..130 checked against coreutils, each fed in uneven pieces.
TEST(Sha256, MatchesSha256sumInUnevenPieces) {
    const auto dir = std::filesystem::temp_directory_path() / ("kv_sha_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::vector<uint8_t>> messages;
    std::string cmd = "cd '" + dir.string() + "' && sha256sum";
    for (size_t n = 0; n <= 130; ++n) {
        messages.push_back(pattern(n, uint32_t(n) * 31 + 1));
        const auto name = "m" + std::to_string(n);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(messages.back().data()), std::streamsize(n));
        // The program prints one line per argument in the order given, so expected[n] belongs to
        // the message of length n.
        cmd += " " + name;
    }
    std::vector<std::string> expected;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[160];
    while (fgets(line, sizeof line, p)) expected.emplace_back(line, 64);
    pclose(p);
    std::filesystem::remove_all(dir);
    // Stops here if sha256sum gave too few lines, since the loop below indexes expected by length.
    ASSERT_EQ(expected.size(), messages.size());

    const size_t pieces[] = {1, 55, 56, 63, 64, 65, 3};
    for (size_t n = 0; n < messages.size(); ++n) {
        const auto& buf = messages[n];
        ASSERT_EQ(sha_hex(buf.data(), n), expected[n]) << n;
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        size_t off = 0;
        for (size_t i = 0; off < n; ++i) {
            // Adding n rotates the starting piece. Length 130 starts at index 4 and is fed as 64,
            // 65 and a final 1, cut down from 3.
            size_t take = std::min(pieces[(i + n) % std::size(pieces)], n - off);
            psx_sha256_update(&ctx, buf.data() + off, take);
            // An empty update between pieces must leave the digest unchanged.
            psx_sha256_update(&ctx, buf.data() + off, 0);
            off += take;
        }
        uint8_t out[32];
        psx_sha256_final(&ctx, out);
        EXPECT_EQ(hex(out, 32), expected[n]) << n;
    }
}

}  // namespace
