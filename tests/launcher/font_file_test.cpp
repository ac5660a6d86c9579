// What may go to the font atlas: fonts made here, table by table, and the ways a file falls short
// of one (each with the reason the launcher's line gives). Every font the check lets through then
// goes through the atlas itself, as the launcher hands it over; the fonts the build makes pass.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "font_bytes_test_util.h"
#include "launcher/launcher_font_file.h"
#include "launcher_test_util.h"

using namespace font_bytes;
using namespace launcher_test;

namespace {

// One entry of a font under construction. The tag must be exactly four characters, because font()
// writes it raw into a 16-byte directory entry and entry_of() finds entries by that stride. The
// data is kept unpadded, so its size is the length the directory records.
struct Table {
    std::string tag, data;
};

// The offset table, the directory and the tables' bytes (padded to four bytes, the last one not)
// one after another from `base` on, checksums made.
std::string font(const std::string& signature, const std::vector<Table>& tables, uint32_t base = 0) {
    // The six zero bytes stand where the directory's search fields go and bring the offset table
    // to 12 bytes. with_checksums() and entry_of() count on that when they look for entry i at 12
    // + 16 * i.
    std::string dir = signature + be16(uint32_t(tables.size())) + std::string(6, '\0'), data;
    // Directory offsets count from the start of the file, not of the font, so a font placed at
    // `base` has to add it. With seven tables and base 0 the first table starts at 12 + 16 * 7 =
    // 124.
    const uint32_t start = base + 12 + 16 * uint32_t(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        const Table& t = tables[i];
        // Checksum and length are taken from the unpadded data. word_sum() fills the last word
        // with zeros, which gives the same sum as the padding written below. The sum for 'head'
        // holds too, since head() leaves its adjustment field at zero.
        dir += t.tag + be32(word_sum(t.data, 0, t.data.size())) + be32(start + uint32_t(data.size())) +
               be32(uint32_t(t.data.size()));
        data += t.data;
        // The last table gets no padding, so the file ends with that table's own last byte. The
        // tests that cut or change bytes near the end of the file rely on this.
        if (i + 1 < tables.size()) data.resize((data.size() + 3) & ~size_t(3), '\0');
    }
    // with_checksums() looks for the directory at the start of the bytes, which is true only for
    // base 0. A font at another base keeps the table checksums made above and an adjustment of
    // zero.
    return base ? dir + data : with_checksums(dir + data);
}

// Takes the list by value, so a case edits its own copy. The order of the remaining tables is
// kept.
std::vector<Table> without(std::vector<Table> tables, const std::string& tag) {
    std::erase_if(tables, [&](const Table& t) { return t.tag == tag; });
    return tables;
}

// Swaps the bytes of a table that is already in the list. A tag that is not there changes nothing,
// so this cannot add a table.
std::vector<Table> with(std::vector<Table> tables, const std::string& tag, const std::string& data) {
    for (Table& t : tables)
        if (t.tag == tag) t.data = data;
    return tables;
}

// ---- Character maps

struct Segment {
    // Both ends belong to the segment. format4() writes segments in the order given, and the
    // format wants them rising.
    uint32_t first, last;
    // Stored modulo 65536, so it may be negative: 1 - 'A' is -64, which turns 65 into glyph 1 and
    // 66 into glyph 2.
    int delta;  // glyph = code point + delta
};

// Format 4 with the format's search fields (or `range_shift` as given), for the segments and the
// closing one at U+FFFF.
std::string format4(std::vector<Segment> segments, int range_shift = -1) {
    // The closing segment maps U+FFFF with delta 1, and 0xFFFF + 1 wraps to glyph 0, the missing
    // glyph.
    segments.push_back({0xFFFF, 0xFFFF, 1});
    const uint32_t n = uint32_t(segments.size());
    // Ends as the largest power of two not above n, with log as its exponent. Two segments give 2
    // and 1; three give 2 and 1 as well, and only then is the derived shift above zero.
    uint32_t power = 1, log = 0;
    while (power * 2 <= n) power *= 2, ++log;
    std::string ends, starts, deltas, offsets;
    for (const Segment& s : segments) {
        ends += be16(s.last);
        starts += be16(s.first);
        deltas += be16(uint16_t(s.delta));
        // A range offset of zero means that the glyph is code point plus delta, so no glyph array
        // has to follow.
        offsets += be16(0);
    }
    // A negative argument asks for the right value. Three segments give 2 * 3 - 2 * 2 = 2; a value
    // of zero or more is written as it is, right or wrong.
    const uint32_t shift = range_shift >= 0 ? uint32_t(range_shift) : 2 * n - 2 * power;
    // The zero between the end codes and the start codes is the format's reserved field. Without
    // it each later array would be read two bytes off.
    const std::string body =
        be16(2 * n) + be16(2 * power) + be16(log) + be16(shift) + ends + be16(0) + starts + deltas + offsets;
    // The length covers the whole subtable, so the six bytes of format, length and language are
    // added to the body. Two segments make a body of 26 bytes and a length of 32.
    return be16(4) + be16(uint32_t(body.size()) + 6) + be16(0) + body;
}

// Format 12: groups of (first, last, first glyph).
std::string format12(const std::vector<std::array<uint32_t, 3>>& groups) {
    std::string body;
    for (const auto& g : groups) body += be32(g[0]) + be32(g[1]) + be32(g[2]);
    // The header is 16 bytes and each group 12, so one group gives a length of 28. Unlike format
    // 4, the length and the code points are 32 bits wide.
    return be16(12) + be16(0) + be32(16 + uint32_t(body.size())) + be32(0) + be32(uint32_t(groups.size())) + body;
}

// A cmap of subtables, each with its (platform, encoding) record, in the order given.
struct Map {
    uint32_t platform, encoding;
    std::string subtable;
};
std::string cmap(const std::vector<Map>& maps) {
    std::string records, subtables;
    // Subtable offsets count from the start of 'cmap', past the 4-byte header and 8 bytes for each
    // record. One map therefore starts at 12, two maps at 20.
    const uint32_t first = 4 + 8 * uint32_t(maps.size());
    for (const Map& m : maps) {
        records += be16(m.platform) + be16(m.encoding) + be32(first + uint32_t(subtables.size()));
        subtables += m.subtable;
    }
    return be16(0) + be16(uint32_t(maps.size())) + records + subtables;
}

// 'A' is glyph 1 and 'B' glyph 2.
std::string latin_map() { return cmap({{3, 1, format4({{'A', 'B', 1 - 'A'}})}}); }

// A cmap with one encoding record (platform, encoding) whose subtable starts at `offset`.
std::string one_record(uint32_t platform, uint32_t encoding, uint32_t offset = 12, uint32_t records = 1) {
    // Only one record is written whatever `records` claims, which lets a case lie about the count.
    // The table is 36 bytes long, so nine claimed records (4 + 8 * 9 = 76 bytes) or an offset of
    // 400 both reach past its end.
    return be16(0) + be16(records) + be16(platform) + be16(encoding) + be32(offset) + format4({});
}

// ---- Glyphs

std::string glyph_header(int contours, int x0, int y0, int x1, int y1) {
    // Ten bytes. The casts keep the two's complement bits, so a contour count of -1, which marks a
    // composite glyph, comes out as 0xFFFF.
    return be16(uint16_t(contours)) + be16(uint16_t(x0)) + be16(uint16_t(y0)) + be16(uint16_t(x1)) + be16(uint16_t(y1));
}

// One contour of on-curve points (x, y), coordinates stored as 16-bit deltas, in the box given.
std::string polygon(const std::vector<std::pair<int, int>>& points, int x0 = 0, int y0 = 0, int x1 = 600,
                    int y1 = 700) {
    std::string xs, ys;
    int x = 0, y = 0;
    for (const auto& [px, py] : points) {
        // Each coordinate is stored as the step from the point before, the first one from (0, 0).
        // The triangle's y values 0, 700, 0 become 0, 700, -700.
        xs += be16(uint16_t(px - x));
        ys += be16(uint16_t(py - y));
        x = px;
        y = py;
    }
    // The single end point is the last point's index, then come zero instructions. Flag 0x01 means
    // on the curve with neither short nor repeated coordinates, so each delta takes two bytes. The
    // box is written as passed and not worked out from the points, so a case can make the two
    // disagree. The triangle takes 29 bytes.
    return glyph_header(1, x0, y0, x1, y1) + be16(uint32_t(points.size()) - 1) + be16(0) +
           std::string(points.size(), '\x01') + xs + ys;
}
std::string triangle() { return polygon({{0, 0}, {300, 700}, {600, 0}}); }

// A part of a composite glyph. composite() writes the fields as they stand, so `flags` and `scale`
// have to agree: 0x0008 announces one 2-byte scale and 0x0040 two of them. Without 0x0002 the
// offsets are read as point numbers instead.
struct Part {
    uint32_t glyph;
    int dx = 0, dy = 0;
    uint16_t flags = 0x0003;  // 16-bit offsets, placed by offset
    std::string scale = "";   // the scale fields its flags announce
};
std::string composite(const std::vector<Part>& parts, int x0 = 0, int y0 = 0, int x1 = 600, int y1 = 700) {
    std::string b = glyph_header(-1, x0, y0, x1, y1);
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        // Flag 0x20 tells a reader that another part follows. It must be absent from the last
        // part, or reading would go on into whatever bytes come next.
        const uint16_t more = i + 1 < parts.size() ? 0x20 : 0;
        b += be16(p.flags | more) + be16(p.glyph) + be16(uint16_t(p.dx)) + be16(uint16_t(p.dy)) + p.scale;
    }
    return b;
}

// The knobs of a test font. The defaults make a usable one with an empty glyph 0, a triangle as
// glyph 1 and a composite holding it as glyph 2. A count of -1 follows the glyphs; setting one of
// them makes a single table disagree with the others.
struct TrueType {
    std::vector<std::string> glyphs = {"", triangle(), composite({{1}})};
    std::string cmap = latin_map();
    int box[4] = {0, 0, 600, 700};
    int ascender = 800, descender = -200;
    int long_metrics = -1;  // default: every glyph
    int maxp_glyphs = -1;   // default: the glyphs above
    int loca_format = 0;
    int hmtx_glyphs = -1;  // default: maxp's count
};

// Makes 54 bytes, with the checksum adjustment at offset 8 left at zero for with_checksums() to
// fill in. As 54 is not a multiple of four, two padding bytes follow the table in the file.
std::string head(const int box[4], int loca_format) {
    return be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0) + be16(1000) +
           std::string(16, '\0') + be16(uint16_t(box[0])) + be16(uint16_t(box[1])) + be16(uint16_t(box[2])) +
           be16(uint16_t(box[3])) + be16(0) + be16(8) + be16(2) + be16(uint16_t(loca_format)) + be16(0);
}

// Makes 36 bytes. Ascender minus descender is the line height that the size limits are measured
// in: 800 - (-200) = 1000 units by default.
std::string hhea(int ascender, int descender, uint32_t long_metrics) {
    return be32(0x00010000) + be16(uint16_t(ascender)) + be16(uint16_t(descender)) + be16(0) + be16(600) +
           std::string(6, '\0') + be16(1) + be16(0) + be16(0) + std::string(8, '\0') + be16(0) + be16(long_metrics);
}

std::string hmtx(uint32_t glyphs, uint32_t long_metrics) {
    std::string b;
    // The first glyphs have an advance and a bearing (4 bytes), the ones after `long_metrics` only
    // a bearing (2 bytes). Three glyphs take 12 bytes with three long metrics and 4 + 2 + 2 = 8
    // with one.
    for (uint32_t i = 0; i < glyphs; ++i) b += i < long_metrics ? be16(600) + be16(0) : be16(0);
    return b;
}

// Shared by both outline kinds. 'hhea' follows `long_metrics` or the glyph count, never
// `hmtx_glyphs`, so a smaller `hmtx_glyphs` leaves 'hmtx' short of what 'hhea' promises: two
// glyphs give 8 bytes where three need 12.
std::vector<Table> metric_tables(uint32_t glyphs, int ascender, int descender, int long_metrics, int hmtx_glyphs,
                                 const int box[4], int loca_format) {
    const uint32_t longs = long_metrics >= 0 ? uint32_t(long_metrics) : glyphs;
    return {{"head", head(box, loca_format)},
            {"hhea", hhea(ascender, descender, longs)},
            {"hmtx", hmtx(hmtx_glyphs >= 0 ? uint32_t(hmtx_glyphs) : glyphs, longs)},
            {"maxp", be32(0x00005000) + be16(glyphs)}};
}

std::vector<Table> tables(const TrueType& f) {
    std::string glyf, loca;
    for (const std::string& g : f.glyphs) {
        // The offset is noted before the glyph is added, so entry i is where glyph i starts. The
        // short format stores half the offset, which works because each glyph is padded to four
        // bytes. Any format other than 0 writes 32-bit entries, also the unknown format 2.
        loca += f.loca_format ? be32(uint32_t(glyf.size())) : be16(uint32_t(glyf.size()) / 2);
        glyf += g;
        glyf.resize((glyf.size() + 3) & ~size_t(3), '\0');
    }
    // One entry more than there are glyphs, to give the end of the last one. The default font's
    // glyphs take 0, 32 and 20 bytes, so its short entries are 0, 0, 16 and 26.
    loca += f.loca_format ? be32(uint32_t(glyf.size())) : be16(uint32_t(glyf.size()) / 2);
    // Only the count in 'maxp' and the metrics follow the override; 'loca' keeps to the real
    // glyphs. With `maxp_glyphs` at 4 the table still has 8 bytes where five entries need 10.
    const uint32_t glyphs = f.maxp_glyphs >= 0 ? uint32_t(f.maxp_glyphs) : uint32_t(f.glyphs.size());
    std::vector<Table> t = {{"cmap", f.cmap}};
    for (Table& m : metric_tables(glyphs, f.ascender, f.descender, f.long_metrics, f.hmtx_glyphs, f.box, f.loca_format))
        t.push_back(m);
    t.push_back({"glyf", glyf});
    // 'loca' has to stay the last table: the cut-off font and the changed collection both expect
    // the file's final bytes to be part of it.
    t.push_back({"loca", loca});
    return t;
}

std::string truetype(const TrueType& f = {}) { return font(be32(0x00010000), tables(f)); }
std::vector<Table> truetype_tables() { return tables(TrueType{}); }

// The edit runs before any bytes are made, so offsets, lengths and checksums follow from the
// edited values. What the check then objects to is the edit itself and not a stale checksum.
template <class Edit>
std::string truetype_with(Edit edit) {
    TrueType f;
    edit(f);
    return truetype(f);
}

// ---- CFF outlines

std::string cff_int(int32_t v) { return "\x1d" + be32(uint32_t(v)); }

std::string cff_index(const std::vector<std::string>& items, int off_size = 2) {
    // An empty INDEX is the two-byte count alone, with no offset size and no offsets.
    if (items.empty()) return be16(0);
    std::string offsets, data;
    auto offset = [&](uint32_t v) {
        std::string o;
        for (int k = off_size - 1; k >= 0; --k) o += char((v >> (8 * k)) & 0xFF);
        return o;
    };
    // Offsets count from the byte before the data, so the first is 1, and one more than the items
    // is written to mark the last end. The single item "A" gives offsets 1 and 2 and an INDEX of 8
    // bytes.
    offsets += offset(1);
    for (const std::string& s : items) {
        data += s;
        offsets += offset(1 + uint32_t(data.size()));
    }
    return be16(uint32_t(items.size())) + char(off_size) + offsets + data;
}

// A number in a charstring (-1131..1131).
std::string cs(int v) {
    // One byte for small values: 0 is 139 and -107 is 32.
    if (v >= -107 && v <= 107) return std::string(1, char(v + 139));
    // Two bytes, with 108 taken off first. For 300 that leaves 192, written as 247 and 192; for
    // 1000 it leaves 892, written as 250 and 124.
    if (v > 0) return {char((v - 108) / 256 + 247), char((v - 108) % 256)};
    // The same with the sign dropped: -700 leaves 592, written as 253 and 80, which reads back as
    // -(2 * 256) - 80 - 108.
    return {char((-v - 108) / 256 + 251), char((-v - 108) % 256)};
}
const std::string kEndchar = "\x0e";
// The triangle: moveto (0, 0), lines to (300, 700) and (600, 0).
std::string cs_triangle() {
    // Operands are steps from the current point, so the second line of 300 and -700 ends at (600,
    // 0).
    return cs(0) + cs(0) + "\x15" + cs(300) + cs(700) + "\x05" + cs(300) + cs(-700) + "\x05" + kEndchar;
}

// The knobs of a CFF font. The default has two glyphs, an empty one and the triangle. cff_table()
// works its offsets out after the edits, so longer subroutines or names still leave the
// charstrings where the Top DICT says.
struct Cff {
    std::vector<std::string> charstrings = {kEndchar, cs_triangle()};
    std::vector<std::string> gsubrs;
    std::string top_extra;  // Top DICT entries before the charstrings' offset
    bool cid = false;       // font DICTs: one, selected by `fdselect`
    std::string fdselect = "\x03" + be16(1) + be16(0) + std::string(1, '\0') + be16(2);  // format 3: glyphs 0-1 -> 0
    std::string name_index = cff_index({"A"});
    int maxp_glyphs = -1;
};

std::string cff_table(const Cff& c) {
    const std::string header = std::string("\x01\x00\x04\x02", 4);
    // The Top DICT's offsets are 5-byte integers, so its size does not depend on them.
    const size_t top_size = 6 + (c.cid ? 14 : 0) + c.top_extra.size();
    // Everything in front of the charstrings. The Top DICT INDEX is measured with zeros of the
    // right length, since its size depends on the length only. The default adds up to 4 + 8 + 13 +
    // 2 + 2 = 29.
    const size_t fixed = header.size() + c.name_index.size() + cff_index({std::string(top_size, '\0')}).size() +
                         cff_index({}).size() + cff_index(c.gsubrs).size();
    const std::string charstrings = cff_index(c.charstrings);
    const size_t charstrings_at = fixed, fdarray_at = charstrings_at + charstrings.size();
    // The one font DICT names no Private DICT (size and offset 0): no local subroutines.
    const std::string fd = cff_int(0) + cff_int(0) + "\x12";
    const std::string fdarray = cff_index({fd});
    const size_t fdselect_at = fdarray_at + fdarray.size();
    // The extra entries go first, so a malformed one is met before the sound charstrings entry.
    std::string top = c.top_extra + cff_int(int32_t(charstrings_at)) + "\x11";
    if (c.cid) top += cff_int(int32_t(fdarray_at)) + "\x0c\x24" + cff_int(int32_t(fdselect_at)) + "\x0c\x25";
    // This order must match the sum in `fixed`, and the font DICTs and FDSelect must follow the
    // charstrings directly. Otherwise the offsets in the Top DICT point at the wrong bytes.
    std::string out = header + c.name_index + cff_index({top}) + cff_index({}) + cff_index(c.gsubrs) + charstrings;
    if (c.cid) out += fdarray + c.fdselect;
    return out;
}

std::string opentype(const Cff& c = {}) {
    const int box[4] = {0, 0, 600, 700};
    const uint32_t glyphs = c.maxp_glyphs >= 0 ? uint32_t(c.maxp_glyphs) : uint32_t(c.charstrings.size());
    // The map covers 'A' alone, because the default font has just glyphs 0 and 1 and mapping 'B'
    // would point past them.
    std::vector<Table> t = {{"CFF ", cff_table(c)}, {"cmap", cmap({{3, 1, format4({{'A', 'A', 1 - 'A'}})}})}};
    for (Table& m : metric_tables(glyphs, 800, -200, -1, -1, box, 0)) t.push_back(m);
    return font("OTTO", t);
}

template <class Edit>
std::string opentype_with(Edit edit) {
    Cff c;
    edit(c);
    return opentype(c);
}

// A collection of one font, placed after the collection's header.
std::string collection(uint32_t version, uint32_t first_font_at = 16) {
    // The header is 16 bytes, and the font is built for that base and placed there whatever
    // `first_font_at` says. A case can so send the reader elsewhere while the font itself stays
    // sound.
    return "ttcf" + be32(version) + be32(1) + be32(first_font_at) + font(be32(0x00010000), truetype_tables(), 16);
}

// The atlas takes the font as the launcher gives it over and draws the characters of `ranges`
// (null: its Japanese ranges, as the launcher merges the Japanese font with).
void atlas_draws(const std::string& bytes, const ImWchar* ranges) {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    // The bytes belong to the caller's string. With ownership left on, the atlas would free memory
    // it did not allocate. The string must therefore live until the context is destroyed below.
    cfg.FontDataOwnedByAtlas = false;
    if (!ranges) ranges = atlas->GetGlyphRangesJapanese();
    EXPECT_NE(atlas->AddFontFromMemoryTTF(const_cast<char*>(bytes.data()), int(bytes.size()), 18.0f, &cfg, ranges),
              nullptr);
    // The glyph outlines are read and drawn here, so a font that the check wrongly let through
    // would show itself at this step.
    EXPECT_TRUE(atlas->Build());
    // The context owns its atlas, so both go together. The caller's context is then made current
    // again, and a test leaves no trace on the next one.
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(before);
}

struct Case {
    const char* name;
    // A function and not a string, so the bytes are made inside the case's own trace and a failure
    // while building them is reported under its name.
    std::function<std::string()> bytes;
    const char* why;  // "" for a font the atlas can take
};

void expect_cases(const std::vector<Case>& cases) {
    // Pairs of first and last character, ended by zero. Static because the atlas keeps the pointer
    // and does not copy the ranges.
    static const ImWchar kLetters[] = {0x20, 0x7E, 0};
    launcher_test::TempDir dir("font_file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.bytes();
        const std::string path = dir.write("font.ttf", bytes);
        // A refusal that gives no reason would leave this text in place and fail the comparison
        // below.
        std::string why = "(unset)";
        const bool usable = launcher_font_file_usable(path.c_str(), &why);
        if (!*c.why) {
            EXPECT_TRUE(usable) << why;
            // A font that was refused against expectation stays away from the atlas, which can
            // assert on malformed data and take the whole test run down.
            if (usable) atlas_draws(bytes, kLetters);
            continue;
        }
        EXPECT_FALSE(usable);
        // rfind() from position 0 tests for a prefix, so a case may leave off a changing tail such
        // as the file's size.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

TEST(FontFile, WhatTheAtlasMayTake) {
    const size_t whole = truetype().size();
    expect_cases({
        {"TrueType outlines", [] { return truetype(); }, ""},
        {"OpenType with CFF outlines", [] { return opentype(); }, ""},
        {"the old Apple signature", [] { return font("true", truetype_tables()); }, ""},
        {"a collection's first font", [] { return collection(0x00010000); }, ""},
        {"long 'loca' offsets", [] { return truetype_with([](TrueType& f) { f.loca_format = 1; }); }, ""},
        {"a picture", [] { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0'); },
         "no TrueType or OpenType signature"},
        {"11 bytes", [] { return truetype().substr(0, 11); }, "only 11 bytes"},
        {"cut inside the directory", [] { return truetype().substr(0, 60); },
         "its table directory runs past the file's 60 bytes"},
        {"cut inside the last table", [&] { return truetype().substr(0, whole - 2); },
         "table 'loca' runs past the file's "},
        {"a table whose end wraps past 4 GiB",
         [] {
             std::string b = truetype();
             // Overwrites the offset and the length together. 0xFFFFFFF0 + 0x20 is 0x10 in 32
             // bits, well inside the file, so only a sum made in wider arithmetic sees the
             // overrun. The checksums stay as they were, since making them would read at that
             // offset.
             b.replace(entry_of(b, "loca") + 8, 8, be32(0xFFFFFFF0) + be32(0x20));
             return b;
         },
         "table 'loca' runs past the file's "},
        {"no tables", [] { return font(be32(0x00010000), {}) + std::string(64, '\0'); }, "no tables"},
        {"no character map", [] { return font(be32(0x00010000), without(truetype_tables(), "cmap")); },
         "no 'cmap' table"},
        {"a header shorter than the fields read",
         [] { return font(be32(0x00010000), with(truetype_tables(), "head", std::string(50, '\0'))); },
         "table 'head' is too short"},
        {"no glyph count", [] { return font(be32(0x00010000), without(truetype_tables(), "maxp")); },
         "no 'maxp' table"},
        {"OpenType without its CFF table",
         [] { return font("OTTO", without(without(truetype_tables(), "glyf"), "loca")); },
         "no outlines (neither 'glyf' with 'loca' nor 'CFF ')"},
        {"glyph outlines without their index",
         [] { return font(be32(0x00010000), without(truetype_tables(), "loca")); },
         "no outlines (neither 'glyf' with 'loca' nor 'CFF ')"},
        {"only a Macintosh character map",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", one_record(1, 0))); },
         "no Unicode character map"},
        {"map records past the map's end",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", one_record(3, 1, 12, 9))); },
         "no Unicode character map"},
        {"a subtable past the map's end",
         [] { return font(be32(0x00010000), with(truetype_tables(), "cmap", one_record(3, 1, 400))); },
         "no Unicode character map"},
        {"a collection of an unknown version", [] { return collection(0x00030000); },
         "a collection of an unknown version"},
        {"a collection whose font lies past its end", [] { return collection(0x00010000, 5000); },
         "its first font lies past the file's "},
    });
}

// Any byte changed after the font was made: a table's own checksum, or, for bytes no table
// covers, the adjustment over the whole file.
TEST(FontFile, ChangedBytesAreNamedByTheChecksums) {
    expect_cases({
        {"a byte changed inside 'glyf'",
         [] {
             std::string b = truetype();
             // Byte 20 is the low half of the second x step: 300 becomes 316 and the last point
             // lands at 616, outside the glyph's box. The checksum must still be what gets
             // reported.
             b[table_at(b, "glyf") + 20] ^= 0x10;
             return b;
         },
         "table 'glyf' does not match its checksum"},
        {"a byte changed between two tables",
         [] {
             std::string b = truetype();
             // 'head' records 54 bytes, so its own checksum does not cover this one. Only the sum
             // over the whole file notices the change.
             b[table_at(b, "head") + 54] ^= 0x01;  // head's padding to four bytes
             return b;
         },
         "its bytes do not match the checksum adjustment in 'head'"},
        {"head's checksum taken over its adjustment",
         [] {
             std::string b = truetype();
             const size_t e = entry_of(b, "head");
             // By now the adjustment field is filled in, and this sum includes it. The format
             // wants the sum of 'head' taken with that field as zero.
             b.replace(e + 4, 4, be32(word_sum(b, get32(b, e + 8), get32(b, e + 12))));
             return b;
         },
         "table 'head' does not match its checksum"},
        {"a changed table in a collection",
         [] {
             std::string b = collection(0x00010000);
             b[b.size() - 3] ^= 0x04;  // inside loca, the last table
             return b;
         },
         "table 'loca' does not match its checksum"},
    });
}

// What the atlas reads of a TrueType font besides its glyphs: metrics, and the character map it
// picks, walked the way it walks it. Checksums made, so only the checks below can object.
TEST(FontFile, MetricsAndCharacterMap) {
    expect_cases({
        {"a line height of zero", [] { return truetype_with([](TrueType& f) { f.descender = f.ascender; }); },
         "its line height ('hhea' ascender minus descender) is not above zero"},
        {"no horizontal metrics", [] { return truetype_with([](TrueType& f) { f.long_metrics = 0; }); },
         "'hhea' gives no horizontal metrics"},
        {"metrics for fewer glyphs than 'maxp' counts",
         [] { return truetype_with([](TrueType& f) { f.hmtx_glyphs = 2; }); },
         "table 'hmtx' is too short for its 3 glyphs"},
        {"one long metric for all glyphs", [] { return truetype_with([](TrueType& f) { f.long_metrics = 1; }); }, ""},
        {"a map format the atlas stops on",
         [] {
             return truetype_with([](TrueType& f) {
                 // The subtable really is the 518 bytes it states (4 + 514), so its format is all
                 // there is to object to.
                 f.cmap = cmap({{3, 1, be16(2) + be16(518) + std::string(514, '\0')}});
             });
         },
         "its character map has format 2, which the atlas cannot read"},
        {"variation sequences as the last Unicode map",
         [] {
             return truetype_with([](TrueType& f) {
                 // The first map would do, but the atlas goes on through the records and keeps the
                 // last Unicode one, so the check has to judge that one.
                 f.cmap = cmap({{0, 3, format4({{'A', 'B', 1 - 'A'}})}, {0, 5, be16(14) + be32(10) + be32(0)}});
             });
         },
         "its character map has format 14, which the atlas cannot read"},
        {"a character past the font's glyphs",
         [] { return truetype_with([](TrueType& f) {
                  f.cmap = cmap({{3, 1, format4({{'A', 'A', 9 - 'A'}})}});
              }); },
         "its character map gives U+0041 glyph 9, past the font's 3 glyphs"},
        {"search fields that send the search past the map",
         [] {
             return truetype_with([](TrueType& f) { f.cmap = cmap({{3, 1, format4({{'A', 'B', 1 - 'A'}}, 0x8000)}}); });
         },
         "its character map (format 4) reads past table 'cmap'"},
        {"search fields off but inside the map",
         [] {
             return truetype_with([](TrueType& f) {
                 // Two letter segments and the closing one make three, for which the right shift
                 // is 2. With one letter segment the right value would be 0 already and the field
                 // would not be off.
                 f.cmap = cmap({{3, 1, format4({{'A', 'A', 1 - 'A'}, {'B', 'B', 2 - 'B'}}, 0)}});
             });
         },
         ""},
        {"a format-12 map",
         [] { return truetype_with([](TrueType& f) {
                  f.cmap = cmap({{3, 10, format12({{'A', 'B', 1}})}});
              }); }, ""},
        {"a format-12 group past the font's glyphs",
         [] { return truetype_with([](TrueType& f) {
                  f.cmap = cmap({{3, 10, format12({{'A', 'C', 1}})}});
              }); },
         "its character map gives U+0043 glyph 3, past the font's 3 glyphs"},
    });
}

// The cases follow the order of reading: the offsets in 'loca', then a glyph's header, contour
// ends, instructions, flags and coordinates. Each breaks one thing in glyph 1 or in the index and
// leaves what comes before it sound.
TEST(FontFile, GlyphIndexAndHeaders) {
    expect_cases({
        {"'loca' offsets past the end of 'glyf'",
         [] {
             std::string b = truetype();
             const size_t loca = table_at(b, "loca");
             // Patched in the finished bytes, because tables() can only write offsets that fit.
             // Entry 3 is the end of glyph 2; 0xFFFF stands for byte 131,070 of a 52-byte 'glyf'.
             // Without new checksums the check would stop at those.
             b.replace(loca + 2 * 3, 2, be16(0xFFFF));
             return with_checksums(b);
         },
         "'loca' places glyph 3 past the end of 'glyf'"},
        {"'loca' offsets that fall",
         [] {
             std::string b = truetype();
             // Entry 3 now says 8 * 2 = 16, below the 32 where glyph 2 starts.
             b.replace(table_at(b, "loca") + 2 * 3, 2, be16(8));
             return with_checksums(b);
         },
         "'loca' offsets fall at glyph 3"},
        {"'loca' shorter than 'maxp' counts", [] { return truetype_with([](TrueType& f) { f.maxp_glyphs = 4; }); },
         "table 'loca' holds 8 bytes where 'maxp''s 4 glyphs need 10"},
        {"an unknown 'loca' format", [] { return truetype_with([](TrueType& f) { f.loca_format = 2; }); },
         "'head' gives 'loca' an unknown format 2"},
        {"a font box more than 8 line heights tall", [] { return truetype_with([](TrueType& f) { f.box[3] = 8100; }); },
         "the font's box in 'head' spans more than 8 line heights"},
        {"a glyph shorter than its header",
         [] { return truetype_with([](TrueType& f) { f.glyphs[1] = triangle().substr(0, 6); }); },
         "glyph 1 is shorter than its header"},
        // 70,000 units do not fit the 16-bit fields: -35,000 and 35,000 come out as 30,536 and -30,536.
        {"a glyph box of 70,000 units",
         [] {
             return truetype_with(
                 [](TrueType& f) { f.glyphs[1].replace(2, 6, be16(uint16_t(-35000)) + be16(0) + be16(35000)); });
         },
         "glyph 1's box is upside down"},
        {"a glyph box outside the font's",
         [] {
             return truetype_with([](TrueType& f) {
                 f.glyphs[1] = polygon({{0, 0}, {300, 700}, {600, 0}}, 0, 0, 600, 750);
             });
         },
         "glyph 1's box lies outside the font's box"},
        {"contour ends that do not rise",
         [] {
             return truetype_with([](TrueType& f) {
                 f.glyphs[1] = glyph_header(2, 0, 0, 600, 700) + be16(2) + be16(1) + be16(0) + std::string(3, '\x37');
             });
         },
         "glyph 1's contour end points do not rise"},
        {"a flag repeat past the glyph",
         [] {
             // The glyph comes to exactly 16 bytes, so no padding follows that could pass for the
             // missing hundredth flag.
             return truetype_with([](TrueType& f) {
                 // 100 points; one flag repeated 98 times more covers 99 of them.
                 f.glyphs[1] = glyph_header(1, 0, 0, 600, 700) + be16(99) + be16(0) + std::string("\x09\x62", 2);
             });
         },
         "glyph 1's flags run past its data"},
        {"coordinates past the glyph",
         [] { return truetype_with([](TrueType& f) { f.glyphs[1] = triangle().substr(0, triangle().size() - 3); }); },
         "glyph 1's coordinates run past its data"},
        {"instructions past the glyph",
         [] {
             return truetype_with(
                 [](TrueType& f) { f.glyphs[1] = glyph_header(1, 0, 0, 600, 700) + be16(0) + be16(500); });
         },
         "glyph 1's instructions run past its data"},
        {"a point outside the glyph's box",
         [] {
             return truetype_with([](TrueType& f) {
                 f.glyphs[1] = polygon({{0, 0}, {300, 700}, {600, 0}}, 0, 0, 500, 700);
             });
         },
         "glyph 1 has a point outside its box"},
        {"a last contour of one off-curve point",
         [] {
             return truetype_with([](TrueType& f) {
                 // The flags alone decide this case: 0x37 is on the curve and 0x36 is not. No
                 // coordinates follow them, so the objection has to come before any are read.
                 f.glyphs[1] = glyph_header(2, 0, 0, 600, 700) + be16(2) + be16(3) + be16(0) + std::string(3, '\x37') +
                               std::string(1, '\x36');
             });
         },
         "glyph 1 ends with a contour of one off-curve point"},
        {"an empty glyph", [] { return truetype_with([](TrueType& f) { f.glyphs[1] = ""; }); }, ""},
        {"a glyph of no contours",
         [] { return truetype_with([](TrueType& f) { f.glyphs[1] = glyph_header(0, 0, 0, 0, 0); }); }, ""},
    });
}

// Composite glyphs: the atlas draws a part by calling itself, with no limit of its own.
TEST(FontFile, CompositeGlyphs) {
    auto chain = [](int composites) {
        return truetype_with([&](TrueType& f) {
            // Glyph 2 holds glyph 3, which holds glyph 4, ... the last one holds the triangle.
            f.glyphs.resize(2);
            // The resize keeps glyphs 0 and 1, so composite i becomes glyph i + 2 and its part i +
            // 3 is the next one made. With eight composites glyph 9 is the last and holds the
            // triangle, glyph 1.
            for (int i = 0; i < composites; ++i)
                f.glyphs.push_back(composite({{i + 1 < composites ? uint32_t(i + 3) : 1u}}));
        });
    };
    expect_cases({
        {"a composite glyph that refers to itself",
         [] { return truetype_with([](TrueType& f) {
                  // The first part is sound, so the loop is found only if the later parts are
                  // followed too.
                  f.glyphs[2] = composite({{1}, {2}});
              }); },
         "glyph 2 takes itself as a part"},
        {"composite glyphs that refer to each other",
         [] {
             return truetype_with([](TrueType& f) {
                 f.glyphs[2] = composite({{3}});
                 f.glyphs.push_back(composite({{2}}));
             });
         },
         "glyph 2 takes itself as a part"},
        {"parts nested eight deep", [&] { return chain(8); }, ""},
        {"parts nested nine deep", [&] { return chain(9); }, "glyph 2 nests parts more than 8 deep"},
        {"a part past the font's glyphs",
         [] { return truetype_with([](TrueType& f) { f.glyphs[2] = composite({{7}}); }); },
         "glyph 2 takes glyph 7 as a part, past the font's 3 glyphs"},
        {"a part placed by matching points",
         [] { return truetype_with([](TrueType& f) {
                  // Flag 0x0002 is missing, so the two values are point numbers to be matched and
                  // not a distance.
                  f.glyphs[2] = composite({{1, 0, 0, 0x0001}});
              }); },
         "glyph 2 places a part by matching points, which the atlas cannot draw"},
        {"a part scaled and moved out of the 16-bit range",
         [] {
             // The scale has 14 fraction bits, so 0x7FFF is just under 2. Scaling the points alone
             // gives about 600 * 2 + 16,000 = 17,200, which fits. It is the offset being scaled
             // along with them that takes the part past 32,767.
             return truetype_with([](TrueType& f) { f.glyphs[2] = composite({{1, 16000, 0, 0x000B, be16(0x7FFF)}}); });
         },
         "glyph 2 moves a part out of the 16-bit coordinate range"},
        {"a part scaled in two",
         [] {
             return truetype_with([](TrueType& f) {
                 // 0x2000 is one half, given for x and y separately, so the part is drawn 300 wide
                 // and 350 tall.
                 f.glyphs[2] = composite({{1, 0, 0, 0x0043, be16(0x2000) + be16(0x2000)}});
             });
         },
         ""},
    });
}

// CFF outlines: the atlas's CFF reader trusts every offset inside the table, asserts on a few
// malformed bytes and runs charstrings with no limit on their steps.
TEST(FontFile, CffOutlines) {
    // The bias is 107 for fewer than 1240 subroutines, so index 0 is written as -107 and index 9
    // as -98. These fit one byte, which makes each call two bytes.
    auto gsubr = [](int index) { return cs(index - 107) + "\x1d"; };  // callgsubr, bias 107
    expect_cases({
        {"a CID-keyed font", [] { return opentype_with([](Cff& c) { c.cid = true; }); }, ""},
        {"a charstring the atlas gives up on",
         [] {
             return opentype_with(
                 [](Cff& c) { c.charstrings[1] = cs(0) + cs(0) + std::string("\x15\x0c\x00", 3) + kEndchar; });
         },
         ""},
        {"charstrings counted unlike 'maxp'", [] { return opentype_with([](Cff& c) { c.maxp_glyphs = 3; }); },
         "its CFF holds 2 charstrings for 'maxp''s 3 glyphs"},
        {"an INDEX with 5-byte offsets",
         [] { return opentype_with([](Cff& c) { c.name_index = be16(1) + "\x05" + std::string(9, '\0') + "A"; }); },
         "its CFF Name INDEX has offsets of 5 bytes"},
        {"an INDEX whose last offset lies past the table",
         [] {
             return opentype_with(
                 [](Cff& c) { c.name_index = be16(1) + std::string("\x02\x00\x01\x7f\xff", 5) + "A"; });
         },
         "its CFF Name INDEX runs past table 'CFF '"},
        {"a real number for the charstrings' offset",
         [] { return opentype_with([](Cff& c) { c.top_extra = std::string("\x1e\x1f\x11", 3); }); },
         "its CFF Top DICT gives a real number where the atlas reads an integer"},
        {"an operand byte the atlas stops on",
         [] { return opentype_with([](Cff& c) { c.top_extra = std::string("\xff\x0d", 2); }); },
         "its CFF Top DICT holds an operand the atlas cannot read"},
        {"a CID-keyed font whose FDSelect names a missing font DICT",
         [] {
             return opentype_with([](Cff& c) {
                 c.cid = true;
                 // The range sends glyphs 0 and 1 to font DICT 1, while cff_table() writes only
                 // DICT 0.
                 c.fdselect = std::string("\x03", 1) + be16(1) + be16(0) + "\x01" + be16(2);
             });
         },
         "its CFF FDSelect gives glyph 1 font DICT 1 of 1"},
        {"a hint mask past its charstring",
         [] {
             return opentype_with(
                 [](Cff& c) { c.charstrings[1] = cs(0) + cs(10) + "\x01" + cs(0) + cs(0) + "\x15\x13"; });
         },
         "glyph 1's hint mask runs past its charstring"},
        {"an outline out of the 16-bit range",
         [] {
             return opentype_with([](Cff& c) {
                 std::string far = cs(0) + cs(0) + "\x15";
                 // Forty steps of 1000 reach 40,000. Every operand is within range by itself; the
                 // running position passes 32,767 at the 33rd line.
                 for (int i = 0; i < 40; ++i) far += cs(1000) + cs(0) + "\x05";
                 c.charstrings[1] = far + kEndchar;
             });
         },
         "glyph 1's outline leaves the 16-bit coordinate range"},
        {"an outline more than 8 line heights tall",
         [] {
             return opentype_with([](Cff& c) {
                 std::string tall = cs(0) + cs(0) + "\x15";
                 // Nine steps reach 9000 units, over the limit of 8 * 1000 but far inside the
                 // 16-bit range, so the height alone is at fault.
                 for (int i = 0; i < 9; ++i) tall += cs(0) + cs(1000) + "\x05";
                 c.charstrings[1] = tall + kEndchar;
             });
         },
         "glyph 1's outline spans more than 8 line heights"},
        // Subroutine k calls subroutine k-1 sixteen times: 16^9 calls from the top one.
        {"subroutines that multiply their steps",
         [&] {
             return opentype_with([&](Cff& c) {
                 // Subroutine 0 only returns. Each later one is 33 bytes, sixteen calls and a
                 // return, so the whole set is 298 bytes and its size gives no hint of the work it
                 // asks for.
                 c.gsubrs = {"\x0b"};
                 for (int k = 1; k <= 9; ++k) {
                     std::string s;
                     for (int n = 0; n < 16; ++n) s += gsubr(k - 1);
                     c.gsubrs.push_back(s + "\x0b");
                 }
                 c.charstrings[1] = gsubr(9) + kEndchar;
             });
         },
         "glyph 1's charstring runs more than 65536 steps"},
    });
}

// The four fonts the build cuts pass, and each of them changed by one byte does not: a step that
// left stale checksums would fail here rather than at the player's start. The atlas then draws
// every character of the launcher's ranges from each.
TEST(FontFile, TheFontsTheBuildMakes) {
    const fs::path dir = fs::path(KESTROVAN_LAUNCHER_ASSETS) / "fonts";
    static const ImWchar kLatin[] = {0x20, 0x24F, 0x2010, 0x2027, 0};
    static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                       0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    // These values need a 32-bit ImWchar. With a 16-bit one they would not fit and the list would
    // not compile.
    static const ImWchar kEmoji[] = {0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
    const struct {
        const char* file;
        const ImWchar* ranges;
    } fonts[] = {{"LatoLatin-Regular.ttf", kLatin},
                 {"NotoSansJP-Subset.ttf", nullptr},  // the atlas's Japanese ranges
                 {"NotoSansSymbols2-Regular.ttf", kSymbols},
                 {"OpenMoji-black-glyf.ttf", kEmoji}};
    for (const auto& f : fonts) {
        SCOPED_TRACE(f.file);
        const fs::path path = dir / f.file;
        // A missing font ends the whole test here, so the fonts after it are not tried.
        ASSERT_TRUE(fs::exists(path)) << "the build makes " << path;
        std::string why;
        EXPECT_TRUE(launcher_font_file_usable(path.c_str(), &why)) << why;
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        atlas_draws(bytes, f.ranges);
        // Done after the atlas has drawn the sound bytes. Flipping one bit always changes the sum
        // of the word it lies in, so some checksum has to disagree.
        bytes[bytes.size() / 2] ^= 0x01;
        EXPECT_FALSE(launcher_font_data_usable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &why));
        // Looks for the word anywhere, because the middle byte may lie in a table or between two,
        // and the two reasons are worded differently.
        EXPECT_NE(why.find("checksum"), std::string::npos) << why;
    }
}

TEST(FontFile, MissingFile) {
    std::string why;
    launcher_test::TempDir dir("font_file_missing");
    EXPECT_FALSE(launcher_font_file_usable(dir.path("missing.ttf").c_str(), &why));
    EXPECT_EQ(why, "cannot be read");
    // A null path has to be refused like a missing file, and the reason may be left out by passing
    // null.
    EXPECT_FALSE(launcher_font_file_usable(nullptr, nullptr));
}

}  // namespace
