#include "launcher/launcher_font_file.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

std::string tag_text(uint32_t t) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((t >> shift) & 0xFF);
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

// The tables the atlas reads when it opens a font, with the bytes it reads of each at fixed
// places (head's index format at 50, hhea's metrics count at 34).
struct Needed {
    uint32_t tag;
    uint32_t min_length;
};
constexpr Needed kNeeded[] = {{tag("cmap"), 4}, {tag("head"), 54}, {tag("hhea"), 36}, {tag("hmtx"), 4}};

struct Table {
    uint32_t tag, offset, length;
};

class FontReader {
public:
    explicit FontReader(const char* path) : f_(path ? std::fopen(path, "rb") : nullptr) {
        if (f_ && std::fseek(f_, 0, SEEK_END) == 0) {
            const long n = std::ftell(f_);
            size_ = n > 0 ? uint64_t(n) : 0;
        }
    }
    ~FontReader() {
        if (f_) std::fclose(f_);
    }
    FontReader(const FontReader&) = delete;
    FontReader& operator=(const FontReader&) = delete;

    bool open() const { return f_ != nullptr; }
    uint64_t size() const { return size_; }
    bool read(uint64_t at, size_t n, std::vector<uint8_t>& out) {
        out.resize(n);
        if (at + n > size_ || std::fseek(f_, long(at), SEEK_SET) != 0) return false;
        return std::fread(out.data(), 1, n, f_) == n;
    }

private:
    std::FILE* f_;
    uint64_t size_ = 0;
};

bool refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool is_font_signature(uint32_t sig) { return sig == 0x00010000u || sig == tag("OTTO") || sig == tag("true"); }

// A subtable the atlas maps characters with: Unicode (platform 0), or Windows' Unicode BMP or full
// repertoire (platform 3, encoding 1 or 10), starting inside the cmap table.
bool has_unicode_map(FontReader& file, const Table& cmap) {
    std::vector<uint8_t> b;
    if (!file.read(cmap.offset, 4, b)) return false;
    const uint32_t count = be16(&b[2]);
    if (4 + 8 * uint64_t(count) > cmap.length || !file.read(cmap.offset + 4, 8 * size_t(count), b)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = &b[8 * i];
        const uint16_t platform = be16(r), encoding = be16(r + 2);
        const uint32_t offset = be32(r + 4);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (unicode && uint64_t(offset) + 2 <= cmap.length) return true;
    }
    return false;
}

}  // namespace

bool launcher_font_file_usable(const char* path, std::string* why) {
    FontReader file(path);
    if (!file.open()) return refuse(why, "cannot be read");
    const std::string size_text = std::to_string(file.size()) + " bytes";
    std::vector<uint8_t> b;
    if (!file.read(0, 12, b)) return refuse(why, "only " + size_text);
    uint64_t start = 0;
    uint32_t sig = be32(&b[0]);
    if (sig == tag("ttcf")) {
        // A collection: the atlas takes its first font.
        const uint32_t version = be32(&b[4]);
        if (version != 0x00010000u && version != 0x00020000u) return refuse(why, "a collection of an unknown version");
        if (!file.read(8, 8, b) || be32(&b[0]) == 0) return refuse(why, "a collection without a font");
        start = be32(&b[4]);
        if (!file.read(start, 12, b)) return refuse(why, "its first font lies past the file's " + size_text);
        sig = be32(&b[0]);
    }
    if (!is_font_signature(sig)) return refuse(why, "no TrueType or OpenType signature");
    const uint32_t count = be16(&b[4]);
    if (count == 0) return refuse(why, "no tables");
    if (!file.read(start + 12, 16 * size_t(count), b))
        return refuse(why, "its table directory runs past the file's " + size_text);
    std::vector<Table> tables;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = &b[16 * i];
        const Table t{be32(r), be32(r + 8), be32(r + 12)};
        if (uint64_t(t.offset) + t.length > file.size())
            return refuse(why, "table '" + tag_text(t.tag) + "' runs past the file's " + size_text);
        tables.push_back(t);
    }
    auto find = [&](uint32_t wanted) -> const Table* {
        for (const Table& t : tables)
            if (t.tag == wanted) return &t;
        return nullptr;
    };
    for (const Needed& n : kNeeded) {
        const Table* t = find(n.tag);
        if (!t) return refuse(why, "no '" + tag_text(n.tag) + "' table");
        if (t->length < n.min_length) return refuse(why, "table '" + tag_text(n.tag) + "' is too short");
    }
    if (find(tag("glyf")) ? !find(tag("loca")) : !find(tag("CFF ")))
        return refuse(why, "no outlines (neither 'glyf' with 'loca' nor 'CFF ')");
    if (!has_unicode_map(file, *find(tag("cmap")))) return refuse(why, "no Unicode character map");
    return true;
}
