// Glyph patches over VRAM uploads and the JSON report for the debug server.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "gpu/gpu_render.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_internal.h"

namespace xlate {

// The caller holds the mutex. Unless forced, a patch must lie wholly inside the uploaded
// rectangle: one at x 100, 16 wide, fits an upload at x 96, 32 wide, as 116 is within 128. Returns
// how many patches were written by this call.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
    int written = 0;
    for (VramPatch& p : g().vram_patches) {
        if (!force && (p.x < x || p.y < y || int64_t(p.x) + p.w > int64_t(x) + w || int64_t(p.y) + p.h > int64_t(y) + h))
            continue;
        // The whole source picture is compared before the first write, even when forced, so a
        // patch is applied entirely or not at all. Once written, VRAM holds `dst`, and the patch
        // is passed over until the source picture is uploaded again, unless the two are equal.
        bool match = true;
        for (int r = 0; r < p.h && match; ++r)
            for (int c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * p.w + c]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * p.w + c]);
        ++p.applied;
        ++written;
    }
    return written;
}

namespace {

// Appends pieces into a fixed buffer, cutting what does not fit; `total` counts every piece whole.
struct Report {
    char* buf;
    size_t cap;
    // May grow past `cap`; from then on pieces are only counted.
    size_t total = 0;
    void put(const std::string& piece) {
        // One byte is kept for the NUL. With cap 8 and total 5, a 4-byte piece has room for 2, the
        // NUL lands at index 7 and total becomes 9.
        if (total + 1 < cap) {
            const size_t room = cap - 1 - total;
            const size_t n = piece.size() < room ? piece.size() : room;
            std::copy(piece.begin(), piece.begin() + long(n), buf + total);
            buf[total + n] = 0;
        }
        total += piece.size();
    }
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[1024];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so it is limited to the 1023 bytes that `tmp`
        // really holds. Text of unbounded length goes through put instead.
        if (n > 0) put(std::string(tmp, size_t(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1));
    }
};

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // be escaped as control codes.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

const char* flag(bool b) { return b ? "true" : "false"; }

// Labels and messages count once each when done, while `applied` adds up every write, so one patch
// can count many times.
void stats(Report& r) {
    State& s = g();
    size_t patched = 0, done = 0;
    uint64_t applied = 0;
    for (const auto& l : s.glyph_labels) patched += l.patched;
    for (const auto& m : s.msg_inplace) done += m.done;
    for (const auto& p : s.vram_patches) applied += p.applied;
    r.put("{\"lang\":" + json_string(s.lang));
    r.printf(",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,\"hits\":%llu,"
             "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,\"vram_applied\":%llu,"
             "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
             flag(s.apply_armed), flag(s.capture_on), s.table.size(), s.inv.size(),
             static_cast<unsigned long long>(s.calls.load()), static_cast<unsigned long long>(s.hits.load()),
             s.glyph_labels.size(), patched, s.glyph_pending, s.vram_patches.size(),
             static_cast<unsigned long long>(applied), s.msg_inplace.size(), done, s.msg_inplace_pending);
}

void vpatch(Report& r) {
    State& s = g();
    // This command writes VRAM as well as reporting. Force makes the zero rectangle irrelevant, so
    // every patch is tried against what VRAM holds now.
    const int now = s.apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    r.printf("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const auto& p : s.vram_patches) {
        // Stops between objects while there is still room, so that the closing brackets fit.
        if (r.total + 159 >= r.cap) break;
        r.printf("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                 static_cast<unsigned long long>(p.applied));
        first = false;
    }
    r.put("]}");
}

void glyphs(Report& r) {
    r.put("[");
    bool first = true;
    for (const auto& l : g().glyph_labels) {
        if (r.total + 255 >= r.cap) break;
        r.printf("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", l.addr, l.width,
                 flag(l.patched));
        // The "en" key carries the text picked for the current language, whichever that is.
        r.put(json_string(l.text) + "}");
        first = false;
    }
    r.put("]");
}

void captures(Report& r, bool todo_only) {
    r.put("[");
    bool first = true;
    for (const auto& [hash, c] : g().inv) {
        if (todo_only && c.xl) continue;
        if (r.total + 511 >= r.cap) break;
        r.printf("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                 "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                 first ? "" : ",", static_cast<unsigned long long>(hash), c.addr, c.pc, c.ra, unsigned(c.len),
                 static_cast<unsigned long long>(c.count), c.term == Term::Ffff ? "ffff" : "nul", flag(c.xl));
        // Only the first 96 bytes of a record are stored, so a 200-byte record reports len 200
        // with 192 hex digits. The margin of 4 leaves room for the closing quote, brace and NUL.
        for (unsigned i = 0; i < c.stored_len && r.total + 4 < r.cap; ++i) r.printf("%02x", c.bytes[i]);
        r.put("\"}");
        first = false;
    }
    r.put("]");
}

}  // namespace
}  // namespace xlate

void text_xlate_vram_upload(int x, int y, int w, int h) {
    xlate::State& s = xlate::g();
    // Tested before locking, so uploads take no mutex while there is nothing to apply.
    if (s.vram_patch_n <= 0 || !s.apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(s.mtx);
    xlate::vram_patches_apply_locked(x, y, w, h, false);
}

int text_xlate_debug_json(const char* sub, char* buf, int cap) {
    using namespace xlate;
    if (!buf || cap <= 0) return 0;
    State& s = g();
    // Held for the whole report. The helpers below rely on it and must not lock again, as
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(s.mtx);
    Report r{buf, size_t(cap)};
    buf[0] = 0;
    const std::string what = sub ? sub : "stats";
    if (what == "reload") {
        load_tables_locked();
        r.printf("{\"reloaded\":true,\"entries\":%zu}", s.table.size());
    } else if (what == "stats") {
        stats(r);
    } else if (what == "vpatch") {
        vpatch(r);
    } else if (what == "glyph") {
        glyphs(r);
    } else {
        captures(r, what == "todo");
    }
    // A result of `cap` or more tells the caller that the text in `buf` was cut.
    return int(r.total > 0x7FFFFFFF ? 0x7FFFFFFF : r.total);
}
