/*
 * Checks the PNG writer from two sides: whole files are decoded by Python's zlib and by stb_image
 * and compared with the source pixels, and the encoder's zlib stream is taken apart block by
 * block. The decoding test writes its files first, then runs one python3 process over all of them,
 * so it needs that interpreter on the PATH. The last two tests cover what the writer must refuse,
 * and that a refused path keeps its old content and type.
 */
#include "png_writer.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Repeatable bytes that differ from their neighbours, so a shifted or swapped byte shows up: the
// first four are 0, 7, 14 and 22 (3 * 7 + 3 / 3).
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint8_t>((i * 7 + i / 3) & 0xFF);
    return v;
}

// Each char goes through uint8_t first; where char is signed, a byte of 0x80 or more would
// otherwise spread ones over the higher bits.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

// Python's zlib decompresses each file's IDAT stream (checking every chunk CRC and the Adler-32)
// on its own; one interpreter for all files, each result preceded by its length.
std::vector<std::string> python_decode(const std::vector<fs::path>& pngs) {
    // The shell sees the script in double quotes, so the Python code itself uses single quotes
    // only. Parsing starts at 8, after the PNG signature, and each chunk takes 12 bytes besides
    // its data: length, type and CRC.
    std::string cmd =
        "python3 -c \"import sys,zlib,struct\nfor a in sys.argv[1:]:\n d=open(a,'rb').read()\n p=8\n idat=b''\n"
        " while p<len(d):\n  n=struct.unpack('>I',d[p:p+4])[0]\n  t=d[p+4:p+8]\n  c=d[p+8:p+8+n]\n"
        "  assert zlib.crc32(t+c)==struct.unpack('>I',d[p+8+n:p+12+n])[0]\n  idat+=c if t==b'IDAT' else b''\n"
        "  p+=12+n\n r=zlib.decompress(idat)\n sys.stdout.buffer.write(struct.pack('<Q',len(r))+r)\"";
    for (const fs::path& p : pngs) cmd += " '" + p.string() + "'";
    std::vector<std::string> out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    std::string all;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    // A failed CRC assert or a decompression error ends Python with a non-zero status. The list is
    // then empty, and the caller's size check fails.
    if (pclose(f) != 0) return out;
    for (size_t at = 0; at + 8 <= all.size();) {
        uint64_t len = 0;
        // The script packs the length as little-endian and memcpy reads it in host order, so this
        // expects a little-endian host. The 1x1 image gives a record of 8 + 4 bytes.
        std::memcpy(&len, all.data() + at, 8);
        out.push_back(all.substr(at + 8, len));
        at += 8 + len;
    }
    return out;
}

struct PngCase {
    const char* what;
    int w, h;
};

TEST(FrontendPng, DecodesIdenticallyWithZlibAndStbImage) {
    // 21846 pixels make 65,538 bytes, more than the 65,535 a stored block can hold, so even a
    // single row has to cross a block boundary.
    const PngCase cases[] = {{"1x1", 1, 1}, {"row of 65,538 bytes", 21846, 3}, {"odd size", 17, 5}};
    const fs::path dir = fs::temp_directory_path() / ("kv_png_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> files;
    std::vector<std::vector<uint8_t>> images;
    for (const PngCase& c : cases) {
        images.push_back(pattern(c.w, c.h));
        files.push_back(dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".png"));
        ASSERT_EQ(png_write_rgb(files.back().c_str(), images.back().data(), c.w, c.h), 1) << c.what;
    }
    const std::vector<std::string> raws = python_decode(files);
    ASSERT_EQ(raws.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        const PngCase& c = cases[i];
        const std::vector<uint8_t>& rgb = images[i];
        const std::string& raw = raws[i];
        // Every row carries one filter byte before its pixels: 17x5 gives (51 + 1) * 5 = 260
        // bytes.
        ASSERT_EQ(raw.size(), (static_cast<size_t>(c.w) * 3 + 1) * c.h) << c.what;
        for (int y = 0; y < c.h; y++) {
            const size_t row = static_cast<size_t>(y) * (c.w * 3 + 1);
            ASSERT_EQ(raw[row], 0) << c.what << " filter byte of row " << y;
            ASSERT_EQ(0, std::memcmp(raw.data() + row + 1, rgb.data() + static_cast<size_t>(y) * c.w * 3, c.w * 3))
                << c.what << " row " << y;
        }
        int w = 0, h = 0, n = 0;
        stbi_uc* px = stbi_load(files[i].c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << c.what << ": " << stbi_failure_reason();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(0, std::memcmp(px, rgb.data(), rgb.size())) << c.what;
        stbi_image_free(px);
    }
    fs::remove_all(dir);
}

TEST(FrontendPng, StoredBlocksAreSplitAtTheLimitWithOnlyTheLastFinal) {
    // 1x1: one final stored block of 4 bytes (filter + pixel) and the Adler-32 of those bytes.
    const uint8_t px[3] = {0x10, 0x20, 0x30};
    const std::string one = png_encode_rgb(px, 1, 1);
    // The IHDR chunk is 4 bytes of length, 4 of type, 13 of data and 4 of CRC.
    const size_t idat = 8 + 25;  // signature + IHDR chunk
    ASSERT_EQ(one.substr(idat + 4, 4), "IDAT");
    // Two bytes of zlib header, five of block header, four of data and four of Adler-32.
    EXPECT_EQ(be32(one, idat), 2u + 5u + 4u + 4u);
    const std::string d = one.substr(idat + 8, be32(one, idat));
    EXPECT_EQ(uint8_t(d[0]), 0x78);
    EXPECT_EQ(uint8_t(d[1]), 0x01);
    EXPECT_EQ(uint8_t(d[2]), 0x01);  // BFINAL, stored
    EXPECT_EQ(uint8_t(d[3]) | uint8_t(d[4]) << 8, 4);
    // A stored block repeats its length as the one's complement.
    EXPECT_EQ(uint8_t(d[5]) | uint8_t(d[6]) << 8, 0xFFFF - 4);
    // Adler-32 of 00 10 20 30: a = 1 + 0x60, b = the sum of the running a values.
    EXPECT_EQ(be32(d, d.size() - 4), (uint32_t(1 + 0x11 + 0x31 + 0x61) << 16) | (1 + 0x60));

    // 21846 x 3: 3 x 65,539 raw bytes = 196,617 in four blocks of 65,535, 65,535, 65,535, 12.
    const auto rgb = pattern(21846, 3);
    const std::string big = png_encode_rgb(rgb.data(), 21846, 3);
    const std::string z = big.substr(idat + 8, be32(big, idat));
    // Starts after the two zlib header bytes; each step then skips a five-byte block header and
    // its data.
    size_t at = 2, total = 0;
    std::vector<std::pair<int, int>> blocks;
    for (;;) {
        const int final = uint8_t(z[at]) & 1;
        const int len = uint8_t(z[at + 1]) | uint8_t(z[at + 2]) << 8;
        const int nlen = uint8_t(z[at + 3]) | uint8_t(z[at + 4]) << 8;
        ASSERT_EQ(len ^ nlen, 0xFFFF);
        blocks.emplace_back(final, len);
        total += static_cast<size_t>(len);
        at += 5 + static_cast<size_t>(len);
        if (final) break;
    }
    // The final block must end exactly four bytes before the end, where the Adler-32 sits.
    EXPECT_EQ(at + 4, z.size());
    EXPECT_EQ(total, 196617u);
    const std::vector<std::pair<int, int>> expect = {{0, 65535}, {0, 65535}, {0, 65535}, {1, 12}};
    EXPECT_EQ(blocks, expect);
}

TEST(FrontendPng, RefusesEmptyImagesAndUnwritablePaths) {
    const uint8_t px[3] = {};
    EXPECT_TRUE(png_encode_rgb(px, 0, 1).empty());
    EXPECT_TRUE(png_encode_rgb(nullptr, 1, 1).empty());
    EXPECT_EQ(png_write_rgb("/nonexistent-folder/shot.png", px, 1, 1), 0);
    EXPECT_EQ(png_write_rgb("", px, 1, 1), 0);
}

// A screenshot path comes from a debug request: a planted link, a user's card or a fifo is
// refused and left as it was.
TEST(FrontendPng, RefusesLinksUserFilesAndFifos) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kv-png-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path card = dir / "card1.mcd";
    std::ofstream(card, std::ios::binary) << "CARD";
    fs::create_symlink(card, dir / "link.png");
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(png_write_rgb((dir / "link.png").c_str(), px, 1, 1), 0);
    EXPECT_EQ(png_write_rgb(card.c_str(), px, 1, 1), 0);
    // Nobody reads this fifo, so a writer that simply opened it in blocking mode would hang the
    // test here.
    EXPECT_EQ(png_write_rgb((dir / "fifo.png").c_str(), px, 1, 1), 0);
    // is_symlink looks at the link itself, so this also catches a writer that replaced the link
    // with a regular file.
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.png"));
    std::ifstream in(card, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "CARD");
    // The counter-check: the same folder accepts an ordinary new name, so the refusals above come
    // from the targets, not from the folder.
    EXPECT_EQ(png_write_rgb((dir / "shot.png").c_str(), px, 1, 1), 1);
    fs::remove_all(dir);
}

}  // namespace
