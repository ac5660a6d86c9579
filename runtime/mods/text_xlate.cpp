// Text translation: the module's state, its start-up entry points and the table loader.
// Tables are the .toml files directly in <root>/translations, read in directory order:
// [[entry]] (pointer swaps, and in place when ram_addr is set) in every language; [[glyph_label]],
// [[vram_patch]] and [[msg_sep]] only while a translation language is active.
#include "mods/text_xlate.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gpu/gpu.h"
#include "mods/mod_packages_toml.h"
#include "mods/text_xlate_internal.h"

namespace xlate {
namespace fs = std::filesystem;
using KestrovanV4::modtoml::has;
using KestrovanV4::modtoml::lenient_int;
using KestrovanV4::modtoml::lenient_string;
using Value = KestrovanV4::modtoml::Value;

// Built on the first call and shared by the loader, the dispatch hook, the upload hook and the
// debug report. It takes no lock itself: whoever touches the tables must hold `mtx`.
State& g() {
    static State s_state;
    return s_state;
}

// Xors each byte in, then multiplies modulo 2^64. The loader and the dispatch hook must hash the
// same bytes, terminator excluded, because the swap looks entries up by this value alone and never
// compares the source text.
uint64_t source_hash(const uint8_t* bytes, size_t n) {
    uint64_t h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Any other name counts as active, even one that no table has a key for, since pick_text then
// falls back to "en".
bool language_active(const std::string& lang) { return !lang.empty() && lang != "jp" && lang != "off"; }

// The language key when present (whatever its type), else "en", else nothing.
std::string pick_text(const Value& t, const std::string& key) {
    for (const std::string& k : {key, std::string("en")}) {
        if (!has(t, k.c_str())) continue;
        const Value& v = toml::find(t, k);
        // An empty or non-string value under the language key ends the search without trying "en",
        // and the callers then drop that record.
        return v.is_string() ? std::string(v.as_string().str) : std::string();
    }
    return {};
}

// Nul is also the answer for an unknown word. At the swap it means no preference: the terminator
// found in RAM is used instead.
Term term_of(const std::string& text) {
    if (text == "ffff" || text == "FFFF") return Term::Ffff;
    if (text == "none") return Term::None;
    return Term::Nul;
}

// Every element of a top-level array of tables; anything else under the key is passed over.
template <typename Visit>
void each_table(const Value& doc, const char* key, Visit visit) {
    if (!has(doc, key)) return;
    const Value& list = toml::find(doc, key);
    if (!list.is_array()) return;
    for (const Value& t : list.as_array())
        if (t.is_table()) visit(t);
}

// Labels are written whole into RAM: one that is wider than a record or leaves the 2 MiB it
// starts in (the window test alone lets a range wrap into the next mirror) is refused.
bool label_fits(uint32_t addr, uint32_t width) {
    // The range may end exactly at the 2 MiB edge: at offset 0x1FFFF0 a width of 16 gives 0x200000
    // and passes, 17 is refused.
    return width <= 512 && in_ram(addr) && (addr & 0x1FFFFFu) + uint64_t(width) <= 0x200000u;
}

struct Counts {
    size_t entries = 0, labels = 0, patches = 0, files = 0;
};

// Appends to the shared state without clearing it, so load_tables_locked must empty the tables
// first and hold the mutex. A file that fails to parse is skipped whole and left out of the file
// count.
void load_file(const fs::path& path, bool active, Counts& counts) {
    State& s = g();
    Value doc;
    try {
        doc = KestrovanV4::modtoml::parse_file(path);
    } catch (...) {
        return;
    }
    each_table(doc, "entry", [&](const Value& t) {
        if (!has(t, "src_hex")) return;
        const std::vector<uint8_t> src = hex_to_bytes(lenient_string(t, "src_hex"));
        if (src.empty()) return;
        std::string text = pick_text(t, s.lang);
        if (text.empty()) return;
        const Term term = term_of(lenient_string(t, "term", "nul"));
        const uint32_t ram_addr = uint32_t(lenient_int(t, "ram_addr", 0));
        // Must stay ahead of the table insert, which moves `text` away. A zero address means the
        // entry has no fixed place in RAM.
        if (ram_addr) s.msg_inplace.push_back({ram_addr, src, text, term, false});
        // A source that appears twice keeps the translation read last, while both are counted and
        // both in-place records stay.
        s.table[source_hash(src.data(), src.size())] = {std::move(text), term};
        ++counts.entries;
    });
    // The entries above are loaded even with no language active, so that captured records can
    // still be marked as having a translation.
    if (!active) {
        ++counts.files;
        return;
    }
    each_table(doc, "glyph_label", [&](const Value& t) {
        if (!has(t, "addr") || !has(t, "src_hex")) return;
        std::vector<uint8_t> src = hex_to_bytes(lenient_string(t, "src_hex"));
        if (src.empty()) return;
        std::string text = pick_text(t, s.lang);
        if (text.empty()) return;
        const uint32_t addr = uint32_t(lenient_int(t, "addr", 0));
        const int64_t width = lenient_int(t, "width", int64_t(src.size()));
        // The upper bound is tested before the cast to 32 bits: 0x100000010 would otherwise shrink
        // to 16 and pass. A width below the source length is refused too.
        if (!addr || width <= 0 || uint64_t(width) < src.size() || width > 0xFFFFFFFF ||
            !label_fits(addr, uint32_t(width)))
            return;
        s.glyph_labels.push_back({addr, uint32_t(width), std::move(src), std::move(text), false});
        ++counts.labels;
    });
    each_table(doc, "vram_patch", [&](const Value& t) {
        if (!has(t, "src_hex")) return;
        // The defaults are out of range on purpose, so a table that lacks a coordinate or a size
        // fails the test below.
        const int64_t x = int32_t(lenient_int(t, "x", -1)), y = int32_t(lenient_int(t, "y", -1));
        const int64_t w = int32_t(lenient_int(t, "w", 0)), h = int32_t(lenient_int(t, "h", 0));
        // In 64 bits: a width near the 32-bit limit must not wrap the right edge into range.
        if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return;
        VramPatch p{int32_t(x), int32_t(y), int32_t(w), int32_t(h), hex_to_halfwords(lenient_string(t, "src_hex")), {}, 0};
        const std::string key = s.lang + "_hex";
        if (has(t, key.c_str()))
            p.dst = hex_to_halfwords(lenient_string(t, key.c_str()));
        else if (has(t, "en_hex"))
            p.dst = hex_to_halfwords(lenient_string(t, "en_hex"));
        // The bounds above keep this product within 524288. Both pictures must match it exactly,
        // because the apply loop indexes them by row and column with no check of its own: a 4 by 2
        // patch needs 8 halfwords, or 32 hex digits, on each side.
        const size_t n = size_t(w * h);
        if (p.src.size() != n || p.dst.size() != n) return;
        s.vram_patches.push_back(std::move(p));
        ++counts.patches;
    });
    each_table(doc, "msg_sep", [&](const Value& t) {
        if (!has(t, "addr")) return;
        const uint32_t addr = uint32_t(lenient_int(t, "addr", 0));
        if (addr) s.msg_seps.push_back({addr, false});
    });
    ++counts.files;
}

// With neither the variable nor an argument, `lang` keeps what it held on entry.
void set_language_text(std::string& lang, const char* given) {
    const char* env = std::getenv("PSX_LANG");
    if (env && *env)
        lang = env;
    else if (given && *given)
        lang = given;
}

}  // namespace

// One bad digit, a space included, empties the whole result, which callers treat as a missing
// source. A last unpaired digit is ignored: "8A4" gives the single byte 0x8A.
std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    if (text.size() < 2) return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// The low byte comes first, so "4081" becomes 0x8140. Bad hex or an odd number of bytes gives an
// empty result.
std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> bytes = hex_to_bytes(text);
    std::vector<uint16_t> out;
    if (bytes.empty() || bytes.size() % 2) return out;
    for (size_t i = 0; i < bytes.size(); i += 2) out.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    return out;
}

// The caller holds `mtx`. Everything is emptied before the directory is looked at, so a missing
// directory leaves no old translations behind.
void load_tables_locked() {
    State& s = g();
    s.table.clear();
    s.glyph_labels.clear();
    s.vram_patches.clear();
    s.msg_inplace.clear();
    s.msg_seps.clear();
    s.glyph_pending = s.vram_patch_n = s.msg_inplace_pending = s.msg_sep_pending = 0;
    // The inventory outlives a reload. Its marks are cleared here because the early return below
    // never reaches the line that sets them again.
    for (auto& [hash, rec] : s.inv) rec.xl = false;
    std::error_code ec;
    if (s.dir.empty() || !fs::exists(fs::status(s.dir, ec))) {
        s.apply_armed = false;
        return;
    }
    const bool active = language_active(s.lang);
    Counts counts;
    for (fs::directory_iterator it(s.dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Each file has its own error code, so one unreadable entry is passed over, while an error
        // in `ec` ends the walk and keeps what was read so far.
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec) || it->path().extension() != ".toml") continue;
        load_file(it->path(), active, counts);
    }
    s.glyph_pending = int32_t(s.glyph_labels.size());
    s.msg_inplace_pending = int32_t(s.msg_inplace.size());
    s.msg_sep_pending = int32_t(s.msg_seps.size());
    s.vram_patch_n = int32_t(s.vram_patches.size());
    // Decided last, from the filled tables: the hooks test this flag before they take the lock.
    s.apply_armed = active && (!s.table.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                               !s.msg_inplace.empty() || !s.msg_seps.empty());
    for (auto& [hash, rec] : s.inv) rec.xl = s.table.count(hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in "
                 "%s (lang=%s apply=%s)\n",
                 counts.entries, counts.labels, counts.patches, s.msg_inplace.size(), counts.files, s.dir.c_str(),
                 s.lang.c_str(), s.apply_armed ? "on" : "off");
}

}  // namespace xlate

void text_xlate_init(const char* dir, const char* lang) {
    xlate::State& s = xlate::g();
    std::lock_guard<std::mutex> lock(s.mtx);
    xlate::set_language_text(s.lang, lang);
    // Without a root the directory stays as it was, and an empty one makes the load below disarm
    // translation.
    if (dir && *dir) s.dir = (std::filesystem::path(dir) / "translations").string();
    if (const char* capture = std::getenv("PSX_XLATE_CAPTURE")) {
        if (capture[0] == '1') s.capture_on = true;
        if (capture[0] == '0') s.capture_on = false;
    }
    xlate::load_tables_locked();
    // Installed even when no patches were loaded, since a later language change can bring some and
    // the hook tests for them itself.
    gpu_set_upload_hook(text_xlate_vram_upload);
}

void text_xlate_set_language(const char* lang) {
    xlate::State& s = xlate::g();
    // Starts empty, so a call with no argument and no PSX_LANG switches to the empty language,
    // which turns translation off.
    std::string candidate;
    xlate::set_language_text(candidate, lang);
    std::lock_guard<std::mutex> lock(s.mtx);
    // The same language never rereads the files; edited tables need the debug server's "reload".
    if (candidate == s.lang) return;
    s.lang = candidate;
    xlate::load_tables_locked();
}
