#include "launcher/launcher_font_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The atlas's parser reads a font where its tables point and checks almost nothing on the way: a
// wrong offset reads outside the file, a glyph box upside down asks the packer for a negative
// rectangle and stops the program. This check walks what the parser will walk, the way it walks
// it (the same character map subtable, the same binary search, the same charstring steps), and
// turns away a font where any of that would leave its table or break one of the parser's asserts.

namespace {

constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// What one glyph may ask of the atlas. Real fonts stay far inside these.
constexpr int kMaxNesting = 8;                      // composite glyphs inside composite glyphs
constexpr uint64_t kMaxVertices = 1u << 20;         // outline points one glyph expands to
constexpr uint32_t kMaxCharstringSteps = 1u << 16;  // operators and operands one CFF glyph runs
// The atlas's texture is at most 8192 pixels across and a glyph that does not fit in it stops the
// program. Eight line heights at the largest text the program draws (48 pixels, oversampled twice,
// at four times the display scale) are 3072 pixels.
constexpr int kMaxLineHeights = 8;
constexpr uint64_t kMaxFileBytes = 1u << 30;  // the atlas takes a font's size as an int

struct Bytes {
    const uint8_t* p = nullptr;
    uint64_t n = 0;
    bool has(uint64_t at, uint64_t len) const { return at <= n && len <= n - at; }
    uint8_t u8(uint64_t at) const { return p[at]; }
    uint16_t u16(uint64_t at) const { return uint16_t(p[at] << 8 | p[at + 1]); }
    int16_t s16(uint64_t at) const { return int16_t(u16(at)); }
    uint32_t u32(uint64_t at) const {
        return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
    }
    Bytes slice(uint64_t at, uint64_t len) const { return {p + at, len}; }
};

std::string tag_text(uint32_t t) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((t >> shift) & 0xFF);
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

std::string code_point(uint64_t c) {
    char text[24];
    std::snprintf(text, sizeof text, "U+%04llX", static_cast<unsigned long long>(c));
    return text;
}

std::string num(uint64_t v) { return std::to_string(v); }

bool is_font_signature(uint32_t sig) { return sig == 0x00010000u || sig == tag("OTTO") || sig == tag("true"); }

// The tables the atlas reads when it opens a font, with the bytes it reads of each at fixed
// places (head's box and index format up to 54, hhea's metrics count at 34, maxp's glyph count).
struct Needed {
    uint32_t tag;
    uint32_t min_length;
};
constexpr Needed kNeeded[] = {
    {tag("cmap"), 4}, {tag("head"), 54}, {tag("hhea"), 36}, {tag("hmtx"), 4}, {tag("maxp"), 6}};

struct Table {
    uint32_t tag, checksum, offset, length;
};

// The format's checksum: the big-endian 32-bit words of `len` bytes from `at`, the last one padded
// with zeros, the word at `zero_at` (when inside) taken as 0.
uint32_t word_sum(const Bytes& b, uint64_t at, uint64_t len, uint64_t zero_at = UINT64_MAX) {
    uint32_t sum = 0;
    uint64_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        std::memcpy(&w, b.p + at + i, 4);
        sum += __builtin_bswap32(w);
    }
    if (zero_at != UINT64_MAX && zero_at >= at && zero_at - at + 4 <= (len & ~uint64_t(3))) sum -= b.u32(zero_at);
    if (i < len) {
        uint32_t w = 0;
        for (uint64_t k = 0; k < 4; ++k) w = w << 8 | (i + k < len ? b.u8(at + i + k) : 0u);
        sum += w;
    }
    return sum;
}

// An INDEX of the CFF table: entry i spans [data + offset(i), data + offset(i + 1)).
struct CffIndex {
    bool present = false;
    uint32_t count = 0, off_size = 0;
    uint64_t at = 0, data = 0, end = 0;
};

// A slice of the CFF table that a charstring runs through, with its read position.
struct CsBuf {
    uint64_t at = 0;
    uint32_t size = 0, cursor = 0;
};

// The pen a charstring moves, as the atlas's Type 2 reader moves it in its counting pass: the same
// float sums, and the box of every point and control point it emits after the integer conversion.
struct CsPen {
    float x = 0, y = 0, first_x = 0, first_y = 0;
    bool started = false, outside = false;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    uint64_t vertices = 0;

    void track(float fx, float fy) {
        // The reader converts each coordinate to int and then to a 16-bit vertex field.
        if (!(fx > -32769.0f && fx < 32768.0f && fy > -32769.0f && fy < 32768.0f)) {
            outside = true;
            return;
        }
        const int ix = int(fx), iy = int(fy);
        if (ix > max_x || !started) max_x = ix;
        if (iy > max_y || !started) max_y = iy;
        if (ix < min_x || !started) min_x = ix;
        if (iy < min_y || !started) min_y = iy;
        started = true;
    }
    void vertex(float vx, float vy) {
        track(vx, vy);
        ++vertices;
    }
    void close() {
        if (first_x != x || first_y != y) vertex(first_x, first_y);
    }
    void move(float dx, float dy) {
        close();
        first_x = x = x + dx;
        first_y = y = y + dy;
        vertex(x, y);
    }
    void line(float dx, float dy) {
        x += dx;
        y += dy;
        vertex(x, y);
    }
    void curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
        const float cx1 = x + dx1, cy1 = y + dy1;
        const float cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        track(x, y);
        track(cx1, cy1);
        track(cx2, cy2);
        ++vertices;
    }
};

// What the check learned of one TrueType glyph: its outline's coordinate range (with the origin,
// which the parser transforms too), the points it expands to, and how deep its parts nest.
struct GlyphFacts {
    uint8_t state = 0;  // 0 not seen, 1 being checked, 2 checked
    uint8_t height = 0;
    int lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    uint64_t vertices = 0;
};

class FontCheck {
public:
    explicit FontCheck(Bytes file) : file_(file) {}

    bool run() { return container() && checksums() && metrics() && character_map() && outlines(); }
    const std::string& why() const { return why_; }

private:
    bool fail(std::string text) {
        why_ = std::move(text);
        return false;
    }
    std::string size_text() const { return num(file_.n) + " bytes"; }

    // The first directory entry with the tag, as the parser looks tables up; one at offset 0 is
    // one it takes for missing.
    const Table* find(uint32_t wanted) const {
        for (const Table& t : tables_)
            if (t.tag == wanted) return t.offset ? &t : nullptr;
        return nullptr;
    }
    Bytes table(uint32_t wanted) const {
        const Table* t = find(wanted);
        return t ? file_.slice(t->offset, t->length) : Bytes{};
    }

    bool container();
    bool checksums();
    bool metrics();
    bool character_map();
    bool give(uint64_t c, uint64_t glyph);
    bool map_format4(uint64_t sub);
    bool search_format4(uint64_t sub, uint32_t lo, uint32_t hi, uint64_t search, uint32_t range, uint32_t selector);
    bool outlines() { return find(tag("glyf")) ? truetype() : cff(); }

    bool truetype();
    bool glyph(uint32_t g, int depth);
    bool simple_glyph(uint32_t g, const Bytes& d, int contours, GlyphFacts& facts);
    bool composite_glyph(uint32_t g, const Bytes& d, int depth, GlyphFacts& facts);

    bool cff();
    bool cff_index(uint64_t at, const char* what, CffIndex* out);
    uint64_t cff_offset(const CffIndex& index, uint32_t i) const;
    CsBuf cff_entry(const CffIndex& index, uint32_t i) const;
    bool cff_dict(const Bytes& dict, const char* what);
    bool cff_dict_ints(const Bytes& dict, int key, int count, uint32_t* out, const char* what);
    bool cff_subrs(const Bytes& dict, const char* what, CffIndex* out);
    bool cff_font_dict_subrs(int fd, CffIndex* out);
    int charstring(uint32_t g);  // 1 drawn, 0 refused by the parser itself, -1 refused here
    CsBuf cff_subr(const CffIndex& index, int n) const;

    Bytes file_;
    std::string why_;
    uint64_t start_ = 0;
    bool collection_ = false;
    std::vector<Table> tables_;
    uint64_t map_ = 0;  // the character map subtable the parser picks, inside cmap
    uint32_t glyphs_ = 0;
    int line_height_ = 0;
    int box_[4] = {0, 0, 0, 0};   // head's xMin, yMin, xMax, yMax
    std::vector<uint8_t> reach_;  // glyphs the character map gives

    // TrueType
    std::vector<uint32_t> loca_;
    std::vector<GlyphFacts> facts_;
    Bytes glyf_;

    // CFF
    Bytes cff_;
    CffIndex charstrings_, gsubrs_, subrs_, font_dicts_;
    uint64_t fdselect_ = 0;
    bool cid_ = false;
    std::vector<int> fd_of_;          // each glyph's font DICT (-1: none)
    std::vector<int8_t> fd_checked_;  // 0 not yet, 1 checked
    std::vector<CffIndex> fd_subrs_;
};

// ---------------------------------------------------------------------------------------------
// The file's frame: signature, table directory, the tables the parser needs, a Unicode map.

bool FontCheck::container() {
    if (!file_.has(0, 12)) return fail("only " + size_text());
    uint32_t sig = file_.u32(0);
    if (sig == tag("ttcf")) {
        // A collection: the atlas takes its first font.
        const uint32_t version = file_.u32(4);
        if (version != 0x00010000u && version != 0x00020000u) return fail("a collection of an unknown version");
        if (!file_.has(8, 8) || int32_t(file_.u32(8)) <= 0) return fail("a collection without a font");
        start_ = file_.u32(12);
        if (!file_.has(start_, 12)) return fail("its first font lies past the file's " + size_text());
        sig = file_.u32(start_);
        collection_ = true;
    }
    if (!is_font_signature(sig)) return fail("no TrueType or OpenType signature");
    const uint32_t count = file_.u16(start_ + 4);
    if (count == 0) return fail("no tables");
    if (!file_.has(start_ + 12, 16ull * count)) return fail("its table directory runs past the file's " + size_text());
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t r = start_ + 12 + 16ull * i;
        const Table t{file_.u32(r), file_.u32(r + 4), file_.u32(r + 8), file_.u32(r + 12)};
        if (!file_.has(t.offset, t.length))
            return fail("table '" + tag_text(t.tag) + "' runs past the file's " + size_text());
        tables_.push_back(t);
    }
    for (const Needed& n : kNeeded) {
        const Table* t = find(n.tag);
        if (!t) return fail("no '" + tag_text(n.tag) + "' table");
        if (t->length < n.min_length) return fail("table '" + tag_text(n.tag) + "' is too short");
    }
    if (find(tag("glyf")) ? !find(tag("loca")) : !find(tag("CFF ")))
        return fail("no outlines (neither 'glyf' with 'loca' nor 'CFF ')");
    // The parser maps characters with the last subtable that is Unicode (platform 0), or Windows'
    // Unicode BMP or full repertoire (platform 3, encoding 1 or 10).
    const Bytes cmap = table(tag("cmap"));
    const uint32_t records = cmap.u16(2);
    if (!cmap.has(4, 8ull * records)) return fail("no Unicode character map");
    bool found = false;
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t r = 4 + 8ull * i;
        const uint16_t platform = cmap.u16(r), encoding = cmap.u16(r + 2);
        if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
            map_ = cmap.u32(r + 4);
            found = true;
        }
    }
    if (!found || !cmap.has(map_, 2)) return fail("no Unicode character map");
    return true;
}

// Every table's checksum, head's counted with its checkSumAdjustment as 0, and the adjustment that
// brings the whole file's sum to 0xB1B0AFBA. A collection's fonts share tables and directories,
// which the adjustment cannot cover: there only the tables are checked.
bool FontCheck::checksums() {
    for (const Table& t : tables_) {
        const uint64_t zero_at = t.tag == tag("head") ? uint64_t(t.offset) + 8 : UINT64_MAX;
        if (word_sum(file_, t.offset, t.length, zero_at) != t.checksum)
            return fail("table '" + tag_text(t.tag) + "' does not match its checksum");
    }
    if (!collection_ && word_sum(file_, 0, file_.n) != 0xB1B0AFBAu)
        return fail("its bytes do not match the checksum adjustment in 'head'");
    return true;
}

bool FontCheck::metrics() {
    const Bytes head = table(tag("head")), hhea = table(tag("hhea")), maxp = table(tag("maxp"));
    glyphs_ = maxp.u16(4);
    for (int i = 0; i < 4; ++i) box_[i] = head.s16(36 + 2 * i);
    // The atlas scales glyphs by the size over ascender minus descender.
    line_height_ = int(hhea.s16(4)) - int(hhea.s16(6));
    if (line_height_ <= 0) return fail("its line height ('hhea' ascender minus descender) is not above zero");
    const uint32_t long_metrics = hhea.u16(34);
    if (long_metrics == 0) return fail("'hhea' gives no horizontal metrics");
    const uint64_t need =
        long_metrics >= glyphs_ ? 4ull * glyphs_ : 4ull * long_metrics + 2ull * (glyphs_ - long_metrics);
    if (table(tag("hmtx")).n < need) return fail("table 'hmtx' is too short for its " + num(glyphs_) + " glyphs");
    return true;
}

// ---------------------------------------------------------------------------------------------
// The character map: every code point the atlas may ask for, through the subtable it picked.

bool FontCheck::give(uint64_t c, uint64_t glyph) {
    if (glyph == 0) return true;  // "no glyph": the atlas tries the next font
    if (glyph >= glyphs_)
        return fail("its character map gives " + code_point(c) + " glyph " + num(glyph) + ", past the font's " +
                    num(glyphs_) + " glyphs");
    reach_[glyph] = 1;
    return true;
}

bool FontCheck::character_map() {
    const Bytes cmap = table(tag("cmap"));
    const uint64_t s = map_;
    const std::string past = "its character map runs past table 'cmap'";
    reach_.assign(glyphs_, 0);
    const uint16_t format = cmap.u16(s);
    switch (format) {
    case 0: {
        if (!cmap.has(s, 4)) return fail(past);
        const uint32_t bytes = cmap.u16(s + 2);
        if (bytes <= 6) return true;
        if (!cmap.has(s, bytes)) return fail(past);
        for (uint32_t c = 0; c < bytes - 6; ++c)
            if (!give(c, cmap.u8(s + 6 + c))) return false;
        return true;
    }
    case 6: {
        if (!cmap.has(s, 10)) return fail(past);
        const uint32_t first = cmap.u16(s + 6), count = cmap.u16(s + 8);
        if (!cmap.has(s + 10, 2ull * count)) return fail(past);
        for (uint32_t i = 0; i < count; ++i)
            if (!give(uint64_t(first) + i, cmap.u16(s + 10 + 2ull * i))) return false;
        return true;
    }
    case 4:
        return map_format4(s);
    case 12:
    case 13: {
        if (!cmap.has(s, 16)) return fail(past);
        const uint32_t groups = cmap.u32(s + 12);
        if (int32_t(groups) <= 0) return true;  // the parser's signed search finds nothing
        if (!cmap.has(s + 16, 12ull * groups)) return fail(past);
        // Any group may be the one the binary search lands on: each group's glyphs are checked.
        std::vector<int32_t> marks(size_t(glyphs_) + 1, 0);
        for (uint32_t i = 0; i < groups; ++i) {
            const uint64_t g = s + 16 + 12ull * i;
            const uint32_t first = cmap.u32(g), last = cmap.u32(g + 4), glyph = cmap.u32(g + 8);
            if (first > last) continue;  // no code point lands here
            const uint64_t top = format == 12 ? uint64_t(glyph) + (last - first) : glyph;
            if (top == 0) continue;  // only "no glyph"
            if (top >= glyphs_)
                return fail("its character map gives " + code_point(last) + " glyph " + num(top) +
                            ", past the font's " + num(glyphs_) + " glyphs");
            ++marks[std::max<uint32_t>(glyph, 1)];
            --marks[top + 1];
        }
        int32_t open = 0;
        for (uint32_t g = 0; g < glyphs_; ++g)
            if ((open += marks[g]) > 0) reach_[g] = 1;
        return true;
    }
    default:
        return fail("its character map has format " + num(format) + ", which the atlas cannot read");
    }
}

// Format 4, through the parser's own binary search, which trusts the table's search fields: all
// code points of the plane at once, the range splitting where a comparison would send its code
// points different ways. Each read the parser would make must lie in the table.
bool FontCheck::map_format4(uint64_t s) {
    const Bytes cmap = table(tag("cmap"));
    if (!cmap.has(s, 14)) return fail("its character map (format 4) reads past table 'cmap'");
    const uint32_t shift = uint16_t(cmap.u16(s + 12) >> 1);
    if (!cmap.has(s + 14 + shift * 2ull, 2)) return fail("its character map (format 4) reads past table 'cmap'");
    const uint32_t v = cmap.u16(s + 14 + shift * 2ull);
    const uint32_t range = uint16_t(cmap.u16(s + 8) >> 1), selector = cmap.u16(s + 10);
    // Below the value there the search starts at the first segment, from it on at segment `shift`.
    if (v > 0 && !search_format4(s, 0, v - 1, s + 14 - 2, range, selector)) return false;
    return search_format4(s, v, 0xFFFF, s + 14 + shift * 2ull - 2, range, selector);
}

bool FontCheck::search_format4(uint64_t s, uint32_t lo, uint32_t hi, uint64_t search, uint32_t range,
                               uint32_t selector) {
    const Bytes cmap = table(tag("cmap"));
    const std::string past = "its character map (format 4) reads past table 'cmap'";
    uint16_t v = 0;
    auto read = [&](uint64_t at) {
        if (!cmap.has(at, 2)) return false;
        v = cmap.u16(at);
        return true;
    };
    for (; selector && range > 1; --selector) {
        range >>= 1;
        if (!read(search + range * 2ull)) return fail(past);
        // Code points above the value step forward; the rest stay.
        if (hi > v && lo <= v) {
            if (!search_format4(s, v + 1, hi, search + range * 2ull, range, selector - 1)) return false;
            hi = v;
        } else if (lo > v) {
            search += range * 2ull;
        }
    }
    // Once the step is 0 every remaining round reads the same place and moves nothing.
    if (selector && !read(search)) return fail(past);
    search += 2;
    const uint32_t segments = uint16_t(cmap.u16(s + 6) >> 1);
    const uint32_t item = uint16_t((search - (s + 14)) >> 1);
    if (!read(s + 14 + segments * 2ull + 2 + 2ull * item)) return fail(past);
    const uint32_t start = v;
    if (!read(s + 14 + 2ull * item)) return fail(past);
    const uint32_t last = v;
    const uint32_t from = std::max(lo, start), to = std::min(hi, last);
    if (from > to) return true;
    const uint64_t offset_at = s + 14 + segments * 6ull + 2 + 2ull * item;
    if (!read(offset_at)) return fail(past);
    if (v == 0) {
        if (!read(s + 14 + segments * 4ull + 2 + 2ull * item)) return fail(past);
        const int16_t delta = int16_t(v);
        for (uint32_t c = from; c <= to; ++c)
            if (!give(c, uint16_t(c + delta))) return false;
        return true;
    }
    const uint32_t offset = v;
    for (uint32_t c = from; c <= to; ++c) {
        if (!read(offset_at + offset + (c - start) * 2ull)) return fail(past);
        if (!give(c, v)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TrueType outlines: loca, and every glyph the map gives with the parts it is made of.

bool FontCheck::truetype() {
    const Bytes head = table(tag("head")), loca = table(tag("loca"));
    glyf_ = table(tag("glyf"));
    const int format = head.s16(50);
    if (format != 0 && format != 1) return fail("'head' gives 'loca' an unknown format " + num(uint16_t(format)));
    if (box_[0] > box_[2] || box_[1] > box_[3]) return fail("the font's box in 'head' is upside down");
    if (int64_t(box_[2]) - box_[0] > int64_t(kMaxLineHeights) * line_height_ ||
        int64_t(box_[3]) - box_[1] > int64_t(kMaxLineHeights) * line_height_)
        return fail("the font's box in 'head' spans more than " + num(kMaxLineHeights) + " line heights");
    const uint64_t entry = format == 0 ? 2 : 4, need = (uint64_t(glyphs_) + 1) * entry;
    if (loca.n != need)
        return fail("table 'loca' holds " + num(loca.n) + " bytes where 'maxp''s " + num(glyphs_) + " glyphs need " +
                    num(need));
    loca_.resize(size_t(glyphs_) + 1);
    for (uint32_t i = 0; i <= glyphs_; ++i) {
        loca_[i] = format == 0 ? uint32_t(loca.u16(2ull * i)) * 2 : loca.u32(4ull * i);
        if (loca_[i] > glyf_.n) return fail("'loca' places glyph " + num(i) + " past the end of 'glyf'");
        if (i > 0 && loca_[i] < loca_[i - 1]) return fail("'loca' offsets fall at glyph " + num(i));
    }
    facts_.assign(glyphs_, GlyphFacts{});
    for (uint32_t g = 0; g < glyphs_; ++g)
        if (reach_[g] && !glyph(g, 0)) return false;
    return true;
}

bool FontCheck::glyph(uint32_t g, int depth) {
    if (facts_[g].state == 2) return true;
    if (facts_[g].state == 1) return fail("glyph " + num(g) + " takes itself as a part");
    if (depth > kMaxNesting) return fail("glyph " + num(g) + " nests parts more than " + num(kMaxNesting) + " deep");
    facts_[g].state = 1;
    const uint64_t at = loca_[g], len = loca_[g + 1] - at;
    GlyphFacts facts;
    if (len > 0) {
        // The parser gives no bitmap for an empty glyph; any other has its header read.
        if (len < 10) return fail("glyph " + num(g) + " is shorter than its header");
        const Bytes d = glyf_.slice(at, len);
        const int contours = d.s16(0);
        const int x0 = d.s16(2), y0 = d.s16(4), x1 = d.s16(6), y1 = d.s16(8);
        if (x0 > x1 || y0 > y1) return fail("glyph " + num(g) + "'s box is upside down");
        if (x0 < box_[0] || y0 < box_[1] || x1 > box_[2] || y1 > box_[3])
            return fail("glyph " + num(g) + "'s box lies outside the font's box");
        if (contours > 0 && !simple_glyph(g, d, contours, facts)) return false;
        if (contours < 0 && !composite_glyph(g, d, depth, facts)) return false;
    }
    facts.state = 2;
    facts_[g] = facts;
    return true;
}

// As the parser reads it: contour ends, instructions skipped, flags with their repeats, then the
// x and the y of every point, each one or two bytes or none by its flags.
bool FontCheck::simple_glyph(uint32_t g, const Bytes& d, int contours, GlyphFacts& facts) {
    const std::string name = "glyph " + num(g);
    uint64_t p = 10;
    if (!d.has(p, 2ull * contours + 2)) return fail(name + "'s contour ends run past its data");
    int last_end = -1, before_last = -1;
    for (int i = 0; i < contours; ++i) {
        const int end = d.u16(p + 2ull * i);
        if (end <= last_end) return fail(name + "'s contour end points do not rise");
        before_last = last_end;
        last_end = end;
    }
    const uint32_t points = uint32_t(last_end) + 1;
    p += 2ull * contours;
    const uint32_t instructions = d.u16(p);
    p += 2;
    if (!d.has(p, instructions)) return fail(name + "'s instructions run past its data");
    p += instructions;
    std::vector<uint8_t> flags(points);
    uint8_t flag = 0, repeat = 0;
    for (uint32_t i = 0; i < points; ++i) {
        if (repeat == 0) {
            if (p >= d.n) return fail(name + "'s flags run past its data");
            flag = d.u8(p++);
            if (flag & 8) {
                if (p >= d.n) return fail(name + "'s flags run past its data");
                repeat = d.u8(p++);
            }
        } else {
            --repeat;
        }
        flags[i] = flag;
    }
    // A last contour of one off-curve point makes the parser read one point past the glyph's.
    if (uint32_t(before_last + 1) == points - 1 && !(flags[points - 1] & 1))
        return fail(name + " ends with a contour of one off-curve point");
    const int lo[2] = {d.s16(2), d.s16(4)}, hi[2] = {d.s16(6), d.s16(8)};
    int range_lo[2] = {0, 0}, range_hi[2] = {0, 0};
    for (int axis = 0; axis < 2; ++axis) {
        const uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 16 : 32;
        int32_t at = 0;
        for (uint32_t i = 0; i < points; ++i) {
            if (flags[i] & short_bit) {
                if (p >= d.n) return fail(name + "'s coordinates run past its data");
                const int delta = d.u8(p++);
                at += (flags[i] & same_bit) ? delta : -delta;
            } else if (!(flags[i] & same_bit)) {
                if (!d.has(p, 2)) return fail(name + "'s coordinates run past its data");
                at += d.s16(p);
                p += 2;
            }
            if (at < lo[axis] || at > hi[axis]) return fail(name + " has a point outside its box");
            if (at < range_lo[axis]) range_lo[axis] = at;
            if (at > range_hi[axis]) range_hi[axis] = at;
        }
    }
    facts.lo_x = range_lo[0];
    facts.hi_x = range_hi[0];
    facts.lo_y = range_lo[1];
    facts.hi_y = range_hi[1];
    facts.vertices = points + 2ull * uint32_t(contours);
    return true;
}

// As the parser reads it: each part's flags, glyph, offset and scale; the part drawn (recursively)
// and its points moved by the parser's transform, which must keep them in 16-bit range.
bool FontCheck::composite_glyph(uint32_t g, const Bytes& d, int depth, GlyphFacts& facts) {
    const std::string name = "glyph " + num(g);
    const std::string past = name + "'s parts run past its data";
    uint64_t p = 10;
    for (bool more = true; more;) {
        if (!d.has(p, 4)) return fail(past);
        const uint16_t flags = d.u16(p), part = d.u16(p + 2);
        p += 4;
        if (!(flags & 2)) return fail(name + " places a part by matching points, which the atlas cannot draw");
        float m[6] = {1, 0, 0, 1, 0, 0};
        if (flags & 1) {
            if (!d.has(p, 4)) return fail(past);
            m[4] = d.s16(p);
            m[5] = d.s16(p + 2);
            p += 4;
        } else {
            if (!d.has(p, 2)) return fail(past);
            m[4] = int8_t(d.u8(p));
            m[5] = int8_t(d.u8(p + 1));
            p += 2;
        }
        if (flags & 8) {
            if (!d.has(p, 2)) return fail(past);
            m[0] = m[3] = d.s16(p) / 16384.0f;
            p += 2;
        } else if (flags & 0x40) {
            if (!d.has(p, 4)) return fail(past);
            m[0] = d.s16(p) / 16384.0f;
            m[3] = d.s16(p + 2) / 16384.0f;
            p += 4;
        } else if (flags & 0x80) {
            if (!d.has(p, 8)) return fail(past);
            for (int i = 0; i < 4; ++i) m[i] = d.s16(p + 2ull * i) / 16384.0f;
            p += 8;
        }
        if (part >= glyphs_)
            return fail(name + " takes glyph " + num(part) + " as a part, past the font's " + num(glyphs_) + " glyphs");
        if (!glyph(part, depth + 1)) return false;
        const GlyphFacts& f = facts_[part];
        if (f.height + 1 > kMaxNesting) return fail(name + " nests parts more than " + num(kMaxNesting) + " deep");
        if (f.height + 1 > facts.height) facts.height = uint8_t(f.height + 1);
        if (f.vertices == 0) {
            more = flags & 0x20;
            continue;
        }
        // The parser scales the moved point once more by each axis's scale length.
        const double sx = std::sqrt(double(m[0]) * m[0] + double(m[1]) * m[1]);
        const double sy = std::sqrt(double(m[2]) * m[2] + double(m[3]) * m[3]);
        for (int corner = 0; corner < 4; ++corner) {
            const double x = corner & 1 ? f.hi_x : f.lo_x, y = corner & 2 ? f.hi_y : f.lo_y;
            const double tx = sx * (m[0] * x + m[2] * y + m[4]), ty = sy * (m[1] * x + m[3] * y + m[5]);
            // One unit of margin: the parser computes in float.
            if (tx < -32767 || tx > 32766 || ty < -32767 || ty > 32766)
                return fail(name + " moves a part out of the 16-bit coordinate range");
            facts.lo_x = std::min(facts.lo_x, int(std::floor(tx)));
            facts.hi_x = std::max(facts.hi_x, int(std::ceil(tx)));
            facts.lo_y = std::min(facts.lo_y, int(std::floor(ty)));
            facts.hi_y = std::max(facts.hi_y, int(std::ceil(ty)));
        }
        facts.vertices += f.vertices;
        if (facts.vertices > kMaxVertices)
            return fail(name + " expands to more than " + num(kMaxVertices) + " outline points");
        more = flags & 0x20;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// CFF outlines. The parser gives its CFF reader a window of 512 MiB from the table's start, so
// its own bounds checks stop nothing inside the file: every INDEX, DICT and charstring it reaches
// is checked against the table here, then each glyph's charstring is run as it would run it.

bool FontCheck::cff_index(uint64_t at, const char* what, CffIndex* out) {
    const std::string past = std::string("its CFF ") + what + " INDEX runs past table 'CFF '";
    CffIndex index;
    index.at = at;
    if (!cff_.has(at, 2)) return fail(past);
    index.count = cff_.u16(at);
    index.present = true;
    if (index.count == 0) {
        index.end = at + 2;
        *out = index;
        return true;
    }
    if (!cff_.has(at, 3)) return fail(past);
    index.off_size = cff_.u8(at + 2);
    if (index.off_size < 1 || index.off_size > 4)
        return fail(std::string("its CFF ") + what + " INDEX has offsets of " + num(index.off_size) + " bytes");
    if (!cff_.has(at + 3, (uint64_t(index.count) + 1) * index.off_size)) return fail(past);
    index.data = at + 2 + (uint64_t(index.count) + 1) * index.off_size;
    if (cff_offset(index, 0) != 1) return fail(std::string("its CFF ") + what + " INDEX does not start at offset 1");
    for (uint32_t i = 1; i <= index.count; ++i)
        if (cff_offset(index, i) < cff_offset(index, i - 1))
            return fail(std::string("its CFF ") + what + " INDEX's offsets fall");
    index.end = index.data + cff_offset(index, index.count);
    if (index.end > cff_.n) return fail(past);
    *out = index;
    return true;
}

uint64_t FontCheck::cff_offset(const CffIndex& index, uint32_t i) const {
    uint64_t v = 0;
    const uint64_t at = index.at + 3 + uint64_t(i) * index.off_size;
    for (uint32_t k = 0; k < index.off_size; ++k) v = v << 8 | cff_.u8(at + k);
    return v;
}

CsBuf FontCheck::cff_entry(const CffIndex& index, uint32_t i) const {
    const uint64_t from = cff_offset(index, i), to = cff_offset(index, i + 1);
    return {index.data + from, uint32_t(to - from), 0};
}

// One past the DICT operand at `p`: a real number's nibbles up to its end nibble, or an integer's
// bytes.
uint64_t cff_operand_end(const Bytes& dict, uint64_t p) {
    const uint8_t b0 = dict.u8(p);
    if (b0 != 30) return p + (b0 == 28 ? 3 : b0 == 29 ? 5 : b0 >= 247 ? 2 : 1);
    for (++p; p < dict.n;) {
        const uint8_t nibbles = dict.u8(p++);
        if ((nibbles & 0xF) == 0xF || (nibbles >> 4) == 0xF) break;
    }
    return p;
}

// A DICT as the parser scans it for a key: operands skipped up to each operator. An operand that
// starts with 31 or 255 stops it.
bool FontCheck::cff_dict(const Bytes& dict, const char* what) {
    uint64_t p = 0;
    while (p < dict.n) {
        while (p < dict.n && dict.u8(p) >= 28) {
            const uint8_t b0 = dict.u8(p);
            if (b0 == 31 || b0 == 255)
                return fail(std::string("its CFF ") + what + " DICT holds an operand the atlas cannot read");
            p = cff_operand_end(dict, p);
        }
        if (p < dict.n && dict.u8(p++) == 12) ++p;
    }
    return true;
}

// The first `count` integer operands of the first `key` operator, as the parser reads them (as
// unsigned 32-bit values; missing ones stay as given).
bool FontCheck::cff_dict_ints(const Bytes& dict, int key, int count, uint32_t* out, const char* what) {
    uint64_t p = 0;
    while (p < dict.n) {
        const uint64_t start = p;
        while (p < dict.n && dict.u8(p) >= 28) p = cff_operand_end(dict, p);
        const uint64_t end = std::min<uint64_t>(p, dict.n);
        int op = p < dict.n ? dict.u8(p++) : 0;
        if (op == 12) op = (p < dict.n ? dict.u8(p++) : 0) | 0x100;
        if (op != key) continue;
        auto byte = [&](uint64_t at) -> uint32_t { return at < end ? dict.u8(at) : 0; };
        uint64_t q = start;
        for (int i = 0; i < count && q < end; ++i) {
            const uint32_t b0 = dict.u8(q);
            if (b0 >= 32 && b0 <= 246) {
                out[i] = b0 - 139;
                q += 1;
            } else if (b0 >= 247 && b0 <= 250) {
                out[i] = (b0 - 247) * 256 + byte(q + 1) + 108;
                q += 2;
            } else if (b0 >= 251 && b0 <= 254) {
                out[i] = uint32_t(-int32_t(b0 - 251) * 256 - int32_t(byte(q + 1)) - 108);
                q += 2;
            } else if (b0 == 28) {
                out[i] = byte(q + 1) << 8 | byte(q + 2);
                q += 3;
            } else if (b0 == 29) {
                out[i] = byte(q + 1) << 24 | byte(q + 2) << 16 | byte(q + 3) << 8 | byte(q + 4);
                q += 5;
            } else {
                return fail(std::string("its CFF ") + what +
                            " DICT gives a real number where the atlas reads an integer");
            }
        }
        return true;
    }
    return true;
}

// The local subroutines a Top or font DICT leads to through its Private DICT (none when it names
// no Private DICT or the Private DICT names none).
bool FontCheck::cff_subrs(const Bytes& dict, const char* what, CffIndex* out) {
    *out = CffIndex{};
    uint32_t loc[2] = {0, 0};
    if (!cff_dict_ints(dict, 18, 2, loc, what)) return false;
    if (!loc[0] || !loc[1]) return true;
    if (!cff_.has(loc[1], loc[0])) return fail("its CFF Private DICT lies past table 'CFF '");
    const Bytes priv = cff_.slice(loc[1], loc[0]);
    uint32_t subrs = 0;
    if (!cff_dict(priv, "Private") || !cff_dict_ints(priv, 19, 1, &subrs, "Private")) return false;
    if (!subrs) return true;
    const uint64_t at = uint64_t(loc[1]) + subrs;
    if (at > cff_.n) return fail("its CFF local subroutines lie past table 'CFF '");
    return cff_index(at, "Subrs", out);
}

bool FontCheck::cff_font_dict_subrs(int fd, CffIndex* out) {
    if (!fd_checked_[fd]) {
        const CsBuf e = cff_entry(font_dicts_, uint32_t(fd));
        const Bytes dict = cff_.slice(e.at, e.size);
        if (!cff_dict(dict, "font") || !cff_subrs(dict, "font", &fd_subrs_[fd])) return false;
        fd_checked_[fd] = 1;
    }
    *out = fd_subrs_[fd];
    return true;
}

bool FontCheck::cff() {
    cff_ = table(tag("CFF "));
    const std::string past = "its CFF header runs past table 'CFF '";
    if (!cff_.has(0, 3) || cff_.u8(2) > cff_.n) return fail(past);
    CffIndex names, tops, strings;
    if (!cff_index(cff_.u8(2), "Name", &names) || !cff_index(names.end, "Top DICT", &tops) ||
        !cff_index(tops.end, "String", &strings) || !cff_index(strings.end, "Global Subrs", &gsubrs_))
        return false;
    if (tops.count == 0) return fail("its CFF has no Top DICT");
    const CsBuf top_entry = cff_entry(tops, 0);
    const Bytes top = cff_.slice(top_entry.at, top_entry.size);
    uint32_t charstrings = 0, type = 2, fdarray = 0, fdselect = 0;
    if (!cff_dict(top, "Top") || !cff_dict_ints(top, 17, 1, &charstrings, "Top") ||
        !cff_dict_ints(top, 0x106, 1, &type, "Top") || !cff_dict_ints(top, 0x124, 1, &fdarray, "Top") ||
        !cff_dict_ints(top, 0x125, 1, &fdselect, "Top") || !cff_subrs(top, "Top", &subrs_))
        return false;
    if (type != 2) return fail("its CFF charstrings are of type " + num(type) + ", which the atlas cannot draw");
    if (charstrings == 0) return fail("its CFF has no charstrings");
    if (charstrings > cff_.n) return fail("its CFF charstrings lie past table 'CFF '");
    if (!cff_index(charstrings, "CharStrings", &charstrings_)) return false;
    if (charstrings_.count != glyphs_)
        return fail("its CFF holds " + num(charstrings_.count) + " charstrings for 'maxp''s " + num(glyphs_) +
                    " glyphs");
    fd_of_.assign(glyphs_, -1);
    if (fdarray) {
        // A CID-keyed font: each glyph takes its local subroutines from the font DICT its
        // FDSelect entry names.
        cid_ = true;
        if (!fdselect) return fail("its CFF has font DICTs without an FDSelect");
        if (fdarray > cff_.n || fdselect >= cff_.n) return fail("its CFF font DICTs lie past table 'CFF '");
        if (!cff_index(fdarray, "Font DICT", &font_dicts_)) return false;
        fd_checked_.assign(font_dicts_.count, 0);
        fd_subrs_.assign(font_dicts_.count, CffIndex{});
        fdselect_ = fdselect;
        const uint8_t format = cff_.u8(fdselect_);
        const std::string sel_past = "its CFF FDSelect runs past table 'CFF '";
        if (format == 0) {
            if (!cff_.has(fdselect_ + 1, glyphs_)) return fail(sel_past);
            for (uint32_t g = 0; g < glyphs_; ++g) fd_of_[g] = cff_.u8(fdselect_ + 1 + g);
        } else if (format == 3) {
            if (!cff_.has(fdselect_, 5)) return fail(sel_past);
            const uint32_t ranges = cff_.u16(fdselect_ + 1);
            if (!cff_.has(fdselect_ + 5, 3ull * ranges)) return fail(sel_past);
            uint32_t first = cff_.u16(fdselect_ + 3);
            for (uint32_t i = 0; i < ranges; ++i) {
                const uint64_t r = fdselect_ + 5 + 3ull * i;
                const uint32_t fd = cff_.u8(r), end = cff_.u16(r + 1);
                if (end <= first) return fail("its CFF FDSelect ranges do not rise");
                for (uint32_t g = first; g < end && g < glyphs_; ++g) fd_of_[g] = int(fd);
                first = end;
            }
        }
        for (uint32_t g = 0; g < glyphs_; ++g)
            if (reach_[g] && fd_of_[g] >= int(font_dicts_.count))
                return fail("its CFF FDSelect gives glyph " + num(g) + " font DICT " + num(fd_of_[g]) + " of " +
                            num(font_dicts_.count));
    }
    for (uint32_t g = 0; g < glyphs_; ++g)
        if (reach_[g] && charstring(g) < 0) return false;
    return true;
}

CsBuf FontCheck::cff_subr(const CffIndex& index, int n) const {
    const int count = index.present ? int(index.count) : 0;
    const int bias = count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    n += bias;
    if (n < 0 || n >= count) return CsBuf{};
    return cff_entry(index, uint32_t(n));
}

// The parser's Type 2 charstring run, step by step, with the pen above. The parser ends a glyph it
// cannot draw (a short stack, an unknown operator, a missing subroutine, no endchar) without harm:
// that is 0 here. What it would assert on, read past or spin on is -1, with the reason.
int FontCheck::charstring(uint32_t g) {
    const std::string name = "glyph " + num(g);
    int in_header = 1, maskbits = 0, height = 0, sp = 0;
    bool has_subrs = false;
    float s[48] = {};
    CsBuf stack[10];
    CffIndex subrs = subrs_;
    CsBuf b = cff_entry(charstrings_, g);
    CsPen pen;
    auto get8 = [&]() -> uint32_t { return b.cursor < b.size ? cff_.u8(b.at + b.cursor++) : 0u; };
    auto refuse = [&](const std::string& text) {
        fail(text);
        return -1;
    };
    for (uint32_t steps = 0; b.cursor < b.size; ++steps) {
        if (steps >= kMaxCharstringSteps)
            return refuse(name + "'s charstring runs more than " + num(kMaxCharstringSteps) + " steps");
        int i = 0;
        bool clear_stack = true;
        const uint32_t b0 = get8();
        switch (b0) {
        case 0x13:  // hintmask
        case 0x14:  // cntrmask
            if (in_header) maskbits += sp / 2;
            in_header = 0;
            if (uint32_t(maskbits + 7) / 8 > b.size - b.cursor)
                return refuse(name + "'s hint mask runs past its charstring");
            b.cursor += uint32_t(maskbits + 7) / 8;
            break;
        case 0x01:  // hstem
        case 0x03:  // vstem
        case 0x12:  // hstemhm
        case 0x17:  // vstemhm
            maskbits += sp / 2;
            break;
        case 0x15:  // rmoveto
            in_header = 0;
            if (sp < 2) return 0;
            pen.move(s[sp - 2], s[sp - 1]);
            break;
        case 0x04:  // vmoveto
            in_header = 0;
            if (sp < 1) return 0;
            pen.move(0, s[sp - 1]);
            break;
        case 0x16:  // hmoveto
            in_header = 0;
            if (sp < 1) return 0;
            pen.move(s[sp - 1], 0);
            break;
        case 0x05:  // rlineto
            if (sp < 2) return 0;
            for (; i + 1 < sp; i += 2) pen.line(s[i], s[i + 1]);
            break;
        case 0x06:  // hlineto
        case 0x07:  // vlineto
            if (sp < 1) return 0;
            for (bool vertical = b0 == 0x07; i < sp; ++i, vertical = !vertical)
                vertical ? pen.line(0, s[i]) : pen.line(s[i], 0);
            break;
        case 0x1E:  // vhcurveto
        case 0x1F:  // hvcurveto
            if (sp < 4) return 0;
            for (bool vertical = b0 == 0x1E; i + 3 < sp; i += 4, vertical = !vertical) {
                const float last = sp - i == 5 ? s[i + 4] : 0.0f;
                if (vertical)
                    pen.curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
                else
                    pen.curve(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
            }
            break;
        case 0x08:  // rrcurveto
            if (sp < 6) return 0;
            for (; i + 5 < sp; i += 6) pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x18:  // rcurveline
            if (sp < 8) return 0;
            for (; i + 5 < sp - 2; i += 6) pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            if (i + 1 >= sp) return 0;
            pen.line(s[i], s[i + 1]);
            break;
        case 0x19:  // rlinecurve
            if (sp < 8) return 0;
            for (; i + 1 < sp - 6; i += 2) pen.line(s[i], s[i + 1]);
            if (i + 5 >= sp) return 0;
            pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x1A:    // vvcurveto
        case 0x1B: {  // hhcurveto
            if (sp < 4) return 0;
            float f = 0.0f;
            if (sp & 1) f = s[i++];
            for (; i + 3 < sp; i += 4) {
                if (b0 == 0x1B)
                    pen.curve(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                else
                    pen.curve(f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                f = 0.0f;
            }
            break;
        }
        case 0x0A:  // callsubr
            if (!has_subrs) {
                if (cid_) {
                    subrs = CffIndex{};
                    if (fd_of_[g] >= 0 && !cff_font_dict_subrs(fd_of_[g], &subrs)) return -1;
                }
                has_subrs = true;
            }
            [[fallthrough]];
        case 0x1D: {  // callgsubr
            if (sp < 1) return 0;
            const int v = int(s[--sp]);
            if (height >= 10) return 0;
            stack[height++] = b;
            b = cff_subr(b0 == 0x0A ? subrs : gsubrs_, v);
            if (b.size == 0) return 0;
            b.cursor = 0;
            clear_stack = false;
            break;
        }
        case 0x0B:  // return
            if (height <= 0) return 0;
            b = stack[--height];
            clear_stack = false;
            break;
        case 0x0E:  // endchar
            pen.close();
            if (pen.outside) return refuse(name + "'s outline leaves the 16-bit coordinate range");
            if (pen.max_x - pen.min_x > kMaxLineHeights * line_height_ ||
                pen.max_y - pen.min_y > kMaxLineHeights * line_height_)
                return refuse(name + "'s outline spans more than " + num(kMaxLineHeights) + " line heights");
            return 1;
        case 0x0C: {  // two-byte escape: the flex family
            const uint32_t b1 = get8();
            if (b1 == 0x22) {  // hflex
                if (sp < 7) return 0;
                pen.curve(s[0], 0, s[1], s[2], s[3], 0);
                pen.curve(s[4], 0, s[5], -s[2], s[6], 0);
            } else if (b1 == 0x23) {  // flex
                if (sp < 13) return 0;
                pen.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.curve(s[6], s[7], s[8], s[9], s[10], s[11]);
            } else if (b1 == 0x24) {  // hflex1
                if (sp < 9) return 0;
                pen.curve(s[0], s[1], s[2], s[3], s[4], 0);
                pen.curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
            } else if (b1 == 0x25) {  // flex1
                if (sp < 11) return 0;
                const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
                const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
                float dx6 = s[10], dy6 = s[10];
                if (std::fabs(dx) > std::fabs(dy))
                    dy6 = -dy;
                else
                    dx6 = -dx;
                pen.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.curve(s[6], s[7], s[8], s[9], dx6, dy6);
            } else {
                return 0;
            }
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32) return 0;
            float f;
            if (b0 == 255) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v = v << 8 | get8();
                f = float(int32_t(v)) / 0x10000;
            } else if (b0 == 28) {
                const uint32_t hi = get8();
                f = float(int16_t(uint16_t(hi << 8 | get8())));
            } else if (b0 <= 246) {
                f = float(int16_t(int(b0) - 139));
            } else if (b0 <= 250) {
                f = float(int16_t((int(b0) - 247) * 256 + int(get8()) + 108));
            } else {
                f = float(int16_t(-(int(b0) - 251) * 256 - int(get8()) - 108));
            }
            if (sp >= 48) return 0;
            s[sp++] = f;
            clear_stack = false;
            break;
        }
        }
        if (pen.outside) return refuse(name + "'s outline leaves the 16-bit coordinate range");
        if (pen.vertices > kMaxVertices)
            return refuse(name + " expands to more than " + num(kMaxVertices) + " outline points");
        if (clear_stack) sp = 0;
    }
    return 0;
}

}  // namespace

bool launcher_font_data_usable(const uint8_t* data, size_t size, std::string* why) {
    if (data && size > kMaxFileBytes) {
        if (why) *why = std::to_string(size) + " bytes, more than the atlas reads";
        return false;
    }
    FontCheck check(Bytes{data, data ? size : 0});
    if (check.run()) return true;
    if (why) *why = check.why();
    return false;
}

bool launcher_font_file_usable(const char* path, std::string* why) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    auto refuse = [&](const std::string& text) {
        if (f) std::fclose(f);
        if (why) *why = text;
        return false;
    };
    if (!f) return refuse("cannot be read");
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return refuse("cannot be read");
    if (uint64_t(size) > kMaxFileBytes) return refuse(std::to_string(size) + " bytes, more than the atlas reads");
    // The checksums cover every byte, so the whole file is read.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return refuse("cannot be read");
    std::fclose(f);
    return launcher_font_data_usable(bytes.data(), bytes.size(), why);
}
