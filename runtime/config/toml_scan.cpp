/*
 * Vets a configuration text before the TOML library parses it, and supplies string helpers for
 * finding the end of a TOML string and for writing one. toml_check_text first looks for malformed
 * UTF-8, then lets ShapeCheck walk the bytes that are neither string content nor comment and count
 * what costs the library time. The result is an empty string when the text passes, otherwise one
 * message with a line number. The scans add the bytes they visit to one process-wide counter,
 * which influences no result.
 */
#include "config/toml_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "config/config_loader.h"

namespace KestrovanV4::cfg {

namespace {

constexpr size_t npos = std::string_view::npos;

std::atomic<uint64_t> s_scan_work{0};

// Offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are malformed), or npos.
size_t utf8_error(std::string_view s) {
    toml_scan_add_work(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms: C1 BF would
        // decode to 0x7F. That is why two-byte sequences need no check after decoding.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        // Refuses a sequence cut off by the end of the text and keeps the reads of p[i + k] inside
        // it.
        if (n - i < len) return i;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0, which is overlong, and ED A0 80 to 0xD800, a surrogate.
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return i;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return i;
        i += len;
    }
    return npos;
}

size_t line_of(std::string_view text, size_t offset) {
    toml_scan_add_work(std::min(offset, text.size()));
    return 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(std::min(offset, text.size())), '\n'));
}

// The shape limits. What the TOML library spends on a file grows with its values, with the
// length of the line each value sits on (it looks for comments around every value), with the
// keys of one inline table and with the parts of a dotted key; the walk counts all of them.
class ShapeCheck {
public:
    explicit ShapeCheck(std::string_view text) : text_(text) {}

    std::string run() {
        // The callback cannot stop the walk, so after the first error the remaining bytes are
        // passed over without a step.
        toml_for_each_code_byte(text_, [this](size_t i) {
            if (error_.empty()) step(i);
        });
        return error_;
    }

private:
    struct Open {
        char kind;          // '[' array, '{' inline table
        size_t keys = 0;
    };

    void fail(size_t at, const std::string& what) {
        if (error_.empty()) error_ = fmt::format("line {}: {}", line_of(text_, at), what);
    }

    // One key, key part, value or element at byte `at`.
    void count(size_t at) {
        if (++values_ > kTomlMaxValues) {
            fail(at, fmt::format("more than {} keys, values and array elements, the limit for a configuration file",
                                 kTomlMaxValues));
            return;
        }
        // Positions arrive in rising order, so the line is measured only when a value lies beyond
        // the last one. line_end_ starts at 0, which makes the first value measure its line.
        if (at >= line_end_) {
            const size_t nl = at == 0 ? npos : text_.rfind('\n', at - 1);
            line_begin_ = nl == npos ? 0 : nl + 1;
            line_end_ = text_.find('\n', at);
            if (line_end_ == npos) line_end_ = text_.size();
            toml_scan_add_work(line_end_ - line_begin_);
        }
        // `a = [1, 2]` is 10 bytes long and has three counted marks, so it adds 30.
        line_work_ += line_end_ - line_begin_;
        if (line_work_ > kTomlMaxLineWork)
            fail(at, fmt::format("too many values on long lines (the limit is {} for the values on each line times "
                                 "its length, summed over the file); spread them over more lines",
                                 kTomlMaxLineWork));
    }

    void key_part(size_t at) {
        // Parts are one more than dots: a.b.c has two dots and three parts.
        if (++dots_ + 1 > kTomlMaxKeyParts) fail(at, fmt::format("a dotted key of more than {} parts, the limit", kTomlMaxKeyParts));
        count(at);
    }

    void step(size_t i) {
        const char c = text_[i];
        if (c == '\n') {
            line_start_ = true;
            header_ = false;
            // Inside an open bracket a new line continues the array or table, so only a line
            // outside brackets starts with a key again.
            if (open_.empty()) {
                in_key_ = true;
                dots_ = 0;
            }
            return;
        }
        // Blanks return before line_start_ is cleared, so an indented '[' still counts as the
        // first byte of its line.
        if (c == ' ' || c == '\t' || c == '\r') return;
        const bool first = line_start_;
        line_start_ = false;
        if (header_) {
            if (c == '.') key_part(i);
            else if (c == ']') header_ = false;
            return;
        }
        // Within an open array a leading '[' is a nested array, not a header. For [[x]] the second
        // '[' falls into the branch above and only one value is counted.
        if (first && open_.empty() && c == '[') {
            header_ = true;
            dots_ = 0;
            count(i);
            return;
        }
        switch (c) {
        case '.':
            // Outside a key the dot belongs to a value such as 1.5.
            if (in_key_) key_part(i);
            break;
        case '=':
            count(i);
            if (in_key_ && !open_.empty() && open_.back().kind == '{' && ++open_.back().keys > kTomlMaxInlineKeys)
                fail(i, fmt::format("an inline table of more than {} keys, the limit", kTomlMaxInlineKeys));
            in_key_ = false;
            dots_ = 0;
            break;
        case ',':
            count(i);
            if (!open_.empty() && open_.back().kind == '{') {
                in_key_ = true;
                dots_ = 0;
            }
            break;
        case '[':
        case '{':
            count(i);
            open_.push_back(Open{c});
            if (open_.size() > kTomlMaxNesting)
                fail(i, fmt::format("arrays or inline tables nested more than {} levels deep", kTomlMaxNesting));
            in_key_ = c == '{';
            dots_ = 0;
            break;
        case ']':
        case '}':
            // The last ']' of [[x]] arrives here with nothing open, and pop_back on an empty
            // vector is undefined.
            if (!open_.empty()) open_.pop_back();
            in_key_ = false;
            break;
        default:
            break;
        }
    }

    std::string_view text_;
    std::string error_;
    std::vector<Open> open_;
    size_t values_ = 0;
    uint64_t line_work_ = 0;
    size_t line_begin_ = 0, line_end_ = 0;   // the physical line of the last value counted
    size_t dots_ = 0;
    bool line_start_ = true;
    bool header_ = false;
    bool in_key_ = true;
};

}  // namespace

uint64_t toml_scan_work_for_tests() { return s_scan_work.load(std::memory_order_relaxed); }

void toml_scan_add_work(uint64_t bytes) { s_scan_work.fetch_add(bytes, std::memory_order_relaxed); }

// text[i] must be the opening quote. Returns the offset just past the closing quote, or npos if
// the string never closes. A memo serves one text only, since its marks are indexed by offset.
size_t toml_string_end(std::string_view text, size_t i, TomlStringMemo* memo) {
    const char q = text[i];
    const bool basic = q == '"';
    const size_t n = text.size();
    const bool multi = i + 2 < n && text[i + 1] == q && text[i + 2] == q;
    // Only a basic string's escapes let an opener after an unclosed string start a new scan over
    // the same bytes; a scan that reaches a position known to end unclosed ends there.
    const uint8_t bit = multi ? 2 : 1;
    const bool remember = basic && memo;
    uint64_t steps = 0;
    auto scan = [&](bool mark) -> size_t {
        for (size_t j = multi ? i + 3 : i + 1; j < n;) {
            ++steps;
            if (remember && !memo->unclosed.empty()) {
                if (memo->unclosed[j] & bit) return npos;
                if (mark) memo->unclosed[j] |= bit;
            }
            const char c = text[j];
            if (basic && c == '\\') {
                // Skipping two bytes here would jump over the newline that ends a single-line
                // string.
                if (!multi && j + 1 < n && text[j + 1] == '\n') return npos;
                j += 2;
            } else if (c == q) {
                if (!multi) return j + 1;
                // More than five quotes change nothing: the string ends after five.
                size_t run = 1;
                while (run < 5 && j + run < n && text[j + run] == q) ++run;
                steps += run - 1;
                // Up to two quotes may stand directly before the closing three, so a run of four
                // is one content quote and the end. Shorter runs are content.
                if (run >= 3) return j + run;
                j += run;
            } else if (!multi && c == '\n') {
                return npos;
            } else {
                ++j;
            }
        }
        return npos;
    };
    const size_t end = scan(false);
    // Marks are written in a second pass, only once the string is known to be unclosed; marking
    // during the first would also taint strings that do close.
    if (end == npos && remember) {
        if (memo->unclosed.empty()) memo->unclosed.assign(n, 0);
        scan(true);
    }
    toml_scan_add_work(steps);
    return end;
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    // With a signed char, bytes from 0x80 up would be negative, fall below 0x20 and be escaped
    // instead of copied as UTF-8.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", unsigned(c));
            else
                out += char(c);
        }
    }
    return out + "\"";
}

std::string toml_check_text(std::string_view text) {
    const size_t bad = utf8_error(text);
    if (bad != npos) return fmt::format("line {}: invalid UTF-8 (byte {} of the file)", line_of(text, bad), bad);
    return ShapeCheck(text).run();
}

}  // namespace KestrovanV4::cfg
