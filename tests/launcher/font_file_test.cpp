// What may go to the font atlas: fonts made here, table by table, and the ways a file falls short
// of one (each with the reason the launcher's line gives).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_font_file.h"
#include "launcher_test_util.h"

using namespace launcher_test;

namespace {

std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

struct Table {
    std::string tag, data;
};

// A cmap with one encoding record (platform, encoding) whose subtable starts at `offset`.
std::string cmap(uint32_t platform, uint32_t encoding, uint32_t offset = 12, uint32_t records = 1) {
    return be16(0) + be16(records) + be16(platform) + be16(encoding) + be32(offset) + std::string(8, '\0');
}

std::vector<Table> truetype_tables() {
    return {{"cmap", cmap(3, 1)},         {"head", std::string(54, '\0')}, {"hhea", std::string(36, '\0')},
            {"hmtx", std::string(4, '\0')}, {"glyf", std::string(4, '\0')},  {"loca", std::string(4, '\0')}};
}

// The offset table, the directory and the tables' bytes one after another, from `base` on.
std::string font(const std::string& signature, const std::vector<Table>& tables, uint32_t base = 0) {
    std::string dir = signature + be16(uint32_t(tables.size())) + std::string(6, '\0'), data;
    uint32_t at = base + 12 + 16 * uint32_t(tables.size());
    for (const Table& t : tables) {
        dir += t.tag + be32(0) + be32(at + uint32_t(data.size())) + be32(uint32_t(t.data.size()));
        data += t.data;
    }
    return dir + data;
}

std::string truetype() { return font(be32(0x00010000), truetype_tables()); }

std::vector<Table> without(std::vector<Table> tables, const std::string& tag) {
    std::erase_if(tables, [&](const Table& t) { return t.tag == tag; });
    return tables;
}

std::vector<Table> with(std::vector<Table> tables, const std::string& tag, const std::string& data) {
    for (Table& t : tables)
        if (t.tag == tag) t.data = data;
    return tables;
}

// A collection of one font, placed after the collection's header.
std::string collection(uint32_t version, uint32_t first_font_at = 16) {
    return "ttcf" + be32(version) + be32(1) + be32(first_font_at) + font(be32(0x00010000), truetype_tables(), 16);
}

struct Case {
    const char* name;
    std::function<std::string()> bytes;
    const char* why;  // "" for a font the atlas can take
};

TEST(FontFile, WhatTheAtlasMayTake) {
    const size_t whole = truetype().size();
    const Case cases[] = {
        {"TrueType outlines", truetype, ""},
        {"OpenType with CFF outlines",
         [] {
             auto t = without(without(truetype_tables(), "glyf"), "loca");
             t.push_back({"CFF ", "cff!"});
             return font("OTTO", t);
         },
         ""},
        {"the old Apple signature", [] { return font("true", truetype_tables()); }, ""},
        {"a collection's first font", [] { return collection(0x00010000); }, ""},
        {"a picture", [] { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'); },
         "no TrueType or OpenType signature"},
        {"11 bytes", [] { return truetype().substr(0, 11); }, "only 11 bytes"},
        {"cut inside the directory", [] { return truetype().substr(0, 60); },
         "its table directory runs past the file's 60 bytes"},
        {"cut inside the last table", [&] { return truetype().substr(0, whole - 2); },
         "table 'loca' runs past the file's " },
        {"a table whose end wraps past 4 GiB",
         [] {
             std::string b = truetype();
             b.replace(12 + 16 * 5 + 8, 8, be32(0xFFFFFFF0) + be32(0x20));  // loca
             return b;
         },
         "table 'loca' runs past the file's "},
        {"no tables", [] { return font(be32(0x00010000), {}) + std::string(64, '\0'); }, "no tables"},
        {"no character map", [] { return font(be32(0x00010000), without(truetype_tables(), "cmap")); },
         "no 'cmap' table"},
        {"a header shorter than the fields read",
         [] { return font(be32(0x00010000), with(truetype_tables(), "head", std::string(50, '\0'))); },
         "table 'head' is too short"},
        {"OpenType without its CFF table",
         [] { return font("OTTO", without(without(truetype_tables(), "glyf"), "loca")); },
         "no outlines (neither 'glyf' with 'loca' nor 'CFF ')"},
        {"glyph outlines without their index",
         [] { return font(be32(0x00010000), without(truetype_tables(), "loca")); },
         "no outlines (neither 'glyf' with 'loca' nor 'CFF ')"},
        {"only a Macintosh character map",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", cmap(1, 0))); },
         "no Unicode character map"},
        {"map records past the map's end",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", cmap(3, 1, 12, 9))); },
         "no Unicode character map"},
        {"a subtable past the map's end",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", cmap(3, 1, 400))); },
         "no Unicode character map"},
        {"a collection of an unknown version", [] { return collection(0x00030000); },
         "a collection of an unknown version"},
        {"a collection whose font lies past its end", [] { return collection(0x00010000, 5000); },
         "its first font lies past the file's "},
    };
    launcher_test::TempDir dir("font_file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.write("font.ttf", c.bytes());
        std::string why = "(unset)";
        const bool usable = launcher_font_file_usable(path.c_str(), &why);
        if (!*c.why) {
            EXPECT_TRUE(usable) << why;
            continue;
        }
        EXPECT_FALSE(usable);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
    std::string why;
    EXPECT_FALSE(launcher_font_file_usable(dir.path("missing.ttf").c_str(), &why));
    EXPECT_EQ(why, "cannot be read");
    EXPECT_FALSE(launcher_font_file_usable(nullptr, nullptr));
}

}  // namespace
