// The real executable's launcher with one of its fonts damaged (cut short, a picture in its place,
// bits flipped in its outlines, its glyph index or glyph headers made wrong): it starts under the
// test command's X server, shows its page and quits by script with status 0, and one stderr line
// names the file it left out and why. Its page is, pixel for pixel, the page of the same start
// with that font file removed: the font is treated exactly as a missing one. The game's name
// holds a character that only each font has, so every font's absence shows on the page. The
// pictures go to KV_UI_SHOTS_DIR when set (for a person to look at), else to the run's folder.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "font_bytes_test_util.h"
#include "png_test_util.h"
#include "runtime/run_exe.h"

using namespace font_bytes;
using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_bytes(const fs::path& p, const std::string& b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

// Flips `count` bits at places drawn from `seed` inside one table; the checksums stay as they were,
// as after a fault on the disk or on the way.
void flip_bits(const fs::path& font, const std::string& tag, unsigned seed, int count) {
    std::string b = read_bytes(font);
    const size_t at = table_at(b, tag), len = table_length(b, tag);
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const size_t byte = at + rng() % len;
        b[byte] = char(uint8_t(b[byte]) ^ (1u << (rng() % 8)));
    }
    write_bytes(font, b);
}

// The byte offset of each glyph in 'glyf' and the end, as 'loca' gives them.
std::vector<size_t> glyph_offsets(const std::string& b) {
    const bool long_offsets = get16(b, table_at(b, "head") + 50) == 1;
    const size_t loca = table_at(b, "loca"), n = table_length(b, "loca") / (long_offsets ? 4 : 2);
    std::vector<size_t> offsets;
    for (size_t i = 0; i < n; ++i)
        offsets.push_back(long_offsets ? get32(b, loca + 4 * i) : 2 * get16(b, loca + 2 * i));
    return offsets;
}

// The edits below are written back with checksums that match them, as a font tool would: the
// glyph checks, not the checksums, turn these fonts away.
void loca_past_the_end(const fs::path& font) {
    std::string b = read_bytes(font);
    const bool long_offsets = get16(b, table_at(b, "head") + 50) == 1;
    const size_t loca = table_at(b, "loca"), n = table_length(b, "loca") / (long_offsets ? 4 : 2);
    // Past the end of 'glyf' and of the file: the atlas would read outside the font's bytes.
    const uint32_t past = uint32_t(b.size()) + 4096;
    std::mt19937 rng(60);
    for (int i = 0; i < 8; ++i) {
        const size_t entry = 1 + rng() % (n - 1);
        if (long_offsets)
            b.replace(loca + 4 * entry, 4, be32(past));
        else
            b.replace(loca + 2 * entry, 2, be16(std::min<uint32_t>(past / 2, 0xFFFF)));
    }
    write_bytes(font, with_checksums(b));
}

// Every composite glyph takes itself as its first part.
void composite_refers_to_itself(const fs::path& font) {
    std::string b = read_bytes(font);
    const size_t glyf = table_at(b, "glyf");
    const std::vector<size_t> offsets = glyph_offsets(b);
    int composites = 0;
    for (size_t g = 0; g + 1 < offsets.size(); ++g)
        if (offsets[g + 1] - offsets[g] >= 14 && int16_t(get16(b, glyf + offsets[g])) < 0) {
            b.replace(glyf + offsets[g] + 12, 2, be16(uint32_t(g)));
            ++composites;
        }
    ASSERT_GT(composites, 0);
    write_bytes(font, with_checksums(b));
}

// Every glyph's box 70,000 units across: -35,000 and 35,000 do not fit the 16-bit fields and come
// out as 30,536 and -30,536, an upside-down box.
void glyph_box_70000_units(const fs::path& font) {
    std::string b = read_bytes(font);
    const size_t glyf = table_at(b, "glyf");
    const std::vector<size_t> offsets = glyph_offsets(b);
    for (size_t g = 0; g + 1 < offsets.size(); ++g)
        if (offsets[g + 1] - offsets[g] >= 10) {
            b.replace(glyf + offsets[g] + 2, 2, be16(uint16_t(-35000)));
            b.replace(glyf + offsets[g] + 6, 2, be16(35000));
        }
    write_bytes(font, with_checksums(b));
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& font);
    const char* why;  // part of the reason the launcher's line gives
};

const Damage kCutTo100Bytes{"CutTo100Bytes", [](const fs::path& f) { fs::resize_file(f, 100); },
                            "its table directory runs past the file's 100 bytes"};
// The offset table and the table directory whole (12 + 16 a table: at most 236 bytes here).
const Damage kCutAfter1000Bytes{"CutAfter1000BytesHeaderWhole", [](const fs::path& f) { fs::resize_file(f, 1000); },
                                "runs past the file's 1000 bytes"};
const Damage kAPicture{"APictureInItsPlace",
                       [](const fs::path& f) {
                           std::vector<unsigned char> rgb(16 * 16 * 3, 0x80);
                           fs::remove(f);
                           ASSERT_NE(stbi_write_png(f.c_str(), 16, 16, 3, rgb.data(), 16 * 3), 0);
                       },
                       "no TrueType or OpenType signature"};
const Damage kGlyfBitFlips{"GlyfBitFlips", [](const fs::path& f) { flip_bits(f, "glyf", 96, 64); },
                           "table 'glyf' does not match its checksum"};
const Damage kCffBitFlips{"CffBitFlips", [](const fs::path& f) { flip_bits(f, "CFF ", 96, 64); },
                          "table 'CFF ' does not match its checksum"};
const Damage kLocaPastTheEnd{"LocaPastTheEnd", loca_past_the_end, "'loca' places glyph "};
const Damage kCompositeRefersToItself{"CompositeRefersToItself", composite_refers_to_itself, "takes itself as a part"};
const Damage kGlyphBox70000Units{"GlyphBox70000Units", glyph_box_70000_units, "'s box is upside down"};

struct Font {
    const char* name;
    const char* file;
};
const Font kMain{"Main", "LatoLatin-Regular.ttf"}, kJapanese{"Japanese", "NotoSansJP-Subset.ttf"},
    kSymbols{"Symbols", "NotoSansSymbols2-Regular.ttf"}, kEmoji{"Emoji", "OpenMoji-black-glyf.ttf"};

struct Row {
    const Font* font;
    const Damage* damage;
};
const Row kRows[] = {
    {&kMain, &kCutTo100Bytes},         {&kMain, &kCutAfter1000Bytes},     {&kMain, &kAPicture},
    {&kJapanese, &kCutTo100Bytes},     {&kJapanese, &kCutAfter1000Bytes}, {&kJapanese, &kAPicture},
    {&kSymbols, &kCutTo100Bytes},      {&kSymbols, &kCutAfter1000Bytes},  {&kSymbols, &kAPicture},
    {&kMain, &kGlyfBitFlips},          {&kMain, &kLocaPastTheEnd},        {&kMain, &kCompositeRefersToItself},
    {&kMain, &kGlyphBox70000Units},    {&kSymbols, &kGlyfBitFlips},       {&kSymbols, &kLocaPastTheEnd},
    {&kSymbols, &kGlyphBox70000Units}, {&kJapanese, &kCffBitFlips},       {&kEmoji, &kGlyfBitFlips},
    {&kEmoji, &kLocaPastTheEnd},
};

// Latin from the main font, kana from the Japanese one, a star from the symbols and a game
// controller from the emoji font.
const char kGameName[] = "Startup Test \xE3\x82\xB9\xE3\x82\xBF\xE3\x83\xBC\xE3\x83\x88 \xE2\x98\x85 \xF0\x9F\x8E\xAE";

// The executable itself in the folder (not a link: the launcher finds its fonts beside the
// executable's real path), its pictures linked, its fonts copied.
fs::path launcher_folder(const std::string& name) {
    const fs::path dir = runtime_test::install_dir(name);
    fs::remove(dir / "kestrovan");
    std::error_code ec;
    fs::create_hard_link(KESTROVAN_EXE, dir / "kestrovan", ec);
    if (ec) fs::copy_file(KESTROVAN_EXE, dir / "kestrovan");
    fs::create_directories(dir / "assets");
    fs::create_directory_symlink(fs::path(KESTROVAN_LAUNCHER_ASSETS) / "img", dir / "assets" / "img");
    fs::copy(fs::path(KESTROVAN_LAUNCHER_ASSETS) / "fonts", dir / "assets" / "fonts");
    std::string toml = runtime_test::game_toml();
    toml.replace(toml.find("Startup Test"), 12, kGameName);
    runtime_test::write_text(dir / "game.toml", toml);
    return dir;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

std::string shot_path(const fs::path& dir, const std::string& name) {
    const char* keep = std::getenv("KV_UI_SHOTS_DIR");
    return (keep && *keep ? fs::path(keep) : dir).string() + "/" + name + ".png";
}

// One start of the launcher in `dir`: its page drawn at 1100x880, then quit.
runtime_test::ExeRun start_and_shoot(const fs::path& dir, const std::string& shot) {
    return runtime_test::run_kestrovan(dir, {"--launcher"},
                                       {{"LNG_SCRIPT", "size:1100x880;wait:30;shot:" + shot + ";quit"}}, 120);
}

class DamagedFont : public ::testing::TestWithParam<int> {
protected:
    // A start that went wrong leaves no core file behind.
    void SetUp() override {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
};

TEST_P(DamagedFont, IsLeftOutAsAMissingOneWithOneLine) {
    const Row& row = kRows[GetParam()];
    const std::string name = std::string("font_") + row.font->name + row.damage->name;
    const fs::path dir = launcher_folder(name);
    const fs::path damaged = dir / "assets" / "fonts" / row.font->file;
    row.damage->apply(damaged);
    const std::string shot = shot_path(dir, name);
    const runtime_test::ExeRun run = start_and_shoot(dir, shot);
    const std::string printed = run.out + run.err;
    EXPECT_EQ(run.status, 0) << printed;
    EXPECT_NE(run.out.find("kestrovan: launcher closed; exiting."), std::string::npos) << printed;
    const std::vector<std::string> named = lines_with(run.err, damaged.string());
    ASSERT_EQ(named.size(), 1u) << run.err;
    EXPECT_NE(named[0].find("is not a usable font ("), std::string::npos) << named[0];
    EXPECT_NE(named[0].find(row.damage->why), std::string::npos) << named[0];
    EXPECT_EQ(lines_with(run.err, "is not a usable font").size(), 1u) << "only the damaged font is named\n" << run.err;

    // The same start with the font file gone.
    const std::string missing_name = name + "_FontRemoved";
    const fs::path missing_dir = launcher_folder(missing_name);
    fs::remove(missing_dir / "assets" / "fonts" / row.font->file);
    const std::string missing_shot = shot_path(missing_dir, missing_name);
    const runtime_test::ExeRun missing = start_and_shoot(missing_dir, missing_shot);
    ASSERT_EQ(missing.status, 0) << missing.out + missing.err;
    EXPECT_TRUE(lines_with(missing.err, "is not a usable font").empty()) << missing.err;

    const Png page(shot), without(missing_shot);
    ASSERT_EQ(page.w, 1100) << "the launcher drew its page";
    ASSERT_EQ(without.w, page.w);
    ASSERT_EQ(without.h, page.h);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < page.rgb.size(); i += 3)
        if (page.rgb[i] != without.rgb[i] || page.rgb[i + 1] != without.rgb[i + 1] ||
            page.rgb[i + 2] != without.rgb[i + 2])
            if (differ++ == 0) first = i / 3;
    EXPECT_EQ(differ, 0u) << "pixels unlike the page without " << row.font->file << ", the first at (" << first % page.w
                          << ", " << first / page.w << ")";
}

std::string row_name(const ::testing::TestParamInfo<int>& info) {
    return std::string(kRows[info.param].font->name) + kRows[info.param].damage->name;
}

INSTANTIATE_TEST_SUITE_P(Fonts, DamagedFont, ::testing::Range(0, int(std::size(kRows))), row_name);

}  // namespace
