// The launcher's own CRC-32, SHA-1 and SHA-256 against the system's sha1sum/sha256sum, and the
// blank memory card against the card the runtime's memory-card device formats.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "launcher/memcard_format.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace fs = std::filesystem;

namespace {

// Hashes the same bytes twice, in memory with the launcher's functions and from a file with a
// command-line tool, and compares a formatted blank card with fixed values and with the device's
// own card. Each test that touches files makes a TempDir, which owns a fresh folder and deletes it
// with its contents when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kv_lm_hash_XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so the template must be a writable
        // array.
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string hex(const uint8_t* d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// The first word of the tool's output for the file.
std::string tool_digest(const char* tool, const fs::path& file) {
    const std::string cmd = std::string(tool) + " '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    // A tool that cannot be run prints nothing here; the digest then comes back empty and the
    // comparison fails.
    const char* got = std::fgets(line, sizeof line, p);
    pclose(p);
    std::string s = got ? line : "";
    return s.substr(0, s.find(' '));
}

std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(LauncherHashes, Crc32CheckValue) {
    EXPECT_EQ(tesselui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(tesselui_crc32_compute(nullptr, 0), 0u);
}

TEST(LauncherHashes, ShaDigestsMatchTheSystemTools) {
    TempDir dir;
    std::mt19937 rng(46);
    // Padding adds at least one byte and an 8-byte length to fill 64-byte blocks: 55 + 9 = 64 just
    // fits one block, 56 needs a second, and 119 and 120 do the same at 128.
    const size_t lengths[] = {0, 3, 55, 56, 63, 64, 65, 119, 120, 1u << 20};
    for (size_t len : lengths) {
        std::vector<uint8_t> data(len);
        for (uint8_t& b : data) b = uint8_t(rng());
        if (len == 3) data = {'a', 'b', 'c'};
        const fs::path file = dir.path / ("in_" + std::to_string(len));
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the tool reads it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(len));
        uint8_t d1[20], d256[32];
        char text[41];
        tesselui_sha1_compute(data.data(), len, d1);
        tesselui_sha1_hex(d1, text);
        tesselui_sha256_compute(data.data(), len, d256);
        EXPECT_EQ(std::string(text), tool_digest("sha1sum", file)) << len;
        EXPECT_EQ(hex(d1, 20), std::string(text));
        EXPECT_EQ(hex(d256, 32), tool_digest("sha256sum", file)) << len;
    }
}

TEST(LauncherBlankCard, BytesAtTheListedOffsetsAndSameAsTheDeviceCard) {
    TempDir dir;
    const fs::path card = dir.path / "card1.mcd";
    ASSERT_EQ(tesselui_memcard_format_file(card.c_str()), 0);
    const std::vector<uint8_t> bytes = read_file(card);
    ASSERT_EQ(bytes.size(), 131072u);
    // The values agree with 128-byte frames that end in the XOR of their other bytes: 0x4D ^ 0x43
    // = 0x0E at 127 and 8191, and 0xA0 ^ 0xFF ^ 0xFF = 0xA0 at 255.
    struct At {
        size_t offset;
        uint8_t value;
    } at[] = {{0, 'M'}, {1, 'C'}, {127, 0x0E}, {128, 0xA0}, {136, 0xFF}, {137, 0xFF}, {255, 0xA0}, {2048, 0xFF},
              {2051, 0xFF}, {2052, 0x00}, {2175, 0x00}, {8064, 0x4D}, {8065, 0x43}, {8191, 0x0E}, {8192, 0xFF},
              {131071, 0xFF}, {4608, 0x00}};
    for (const At& a : at) EXPECT_EQ(bytes[a.offset], a.value) << a.offset;

    std::vector<uint8_t> device(kMemcardBytes);
    memcard_format(device.data());
    EXPECT_EQ(bytes, device);
    EXPECT_EQ(fs::directory_iterator(dir.path)->path().filename(), "card1.mcd");  // no temporary left
}

TEST(LauncherBlankCard, FailedWriteKeepsTheOldCard) {
    TempDir dir;
    EXPECT_EQ(tesselui_memcard_format_file(""), -1);
    EXPECT_EQ(tesselui_memcard_format_file(nullptr), -1);
    EXPECT_TRUE(fs::is_empty(dir.path));
    // A path inside a folder that does not exist fails without creating anything.
    EXPECT_EQ(tesselui_memcard_format_file((dir.path / "missing" / "c.mcd").c_str()), -1);
    // A card whose folder cannot take a new file keeps its bytes.
    const fs::path locked = dir.path / "locked";
    fs::create_directory(locked);
    const fs::path card = locked / "card.mcd";
    std::ofstream(card) << "my saves";
    // Only the folder loses its write permission. The card itself could still be overwritten in
    // place, so the expected failure requires the new card to start as another file beside it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the write would succeed there.
    if (geteuid() != 0) {
        EXPECT_EQ(tesselui_memcard_format_file(card.c_str()), -1);
        std::ifstream in(card);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "my saves");
    }
    // Without write permission on the folder, remove_all in ~TempDir could not delete the card and
    // would throw out of the destructor.
    fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
