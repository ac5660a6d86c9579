// The debug server's JSON writer and its string escaper.
#include "debug/debug_server_json.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server_internal.h"

// Builds JSON text in one buffer and hands it on a line at a time. Each value method calls item()
// for comma and key, writes its text with put(), then calls settle(), which rolls the item back if
// something did not fit. The buffer starts as the inline array and doubles on the heap, unless a
// capacity fixes its size. open() and end() keep a stack of levels whose marks let a container be
// dropped whole.
size_t json_escape_to(char* out, size_t limit, const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char item[6];
        size_t k;
        if (*p == '"' || *p == '\\') {
            item[0] = '\\';
            item[1] = char(*p);
            k = 2;
        } else if (*p < 0x20) {
            std::memcpy(item, "\\u00", 4);
            item[4] = kHex[*p >> 4];
            item[5] = kHex[*p & 15];
            k = 6;
        } else {
            item[0] = char(*p);
            k = 1;
        }
        if (k > limit - n) break;
        std::memcpy(out + n, item, k);
        n += k;
    }
    out[n] = 0;
    return n;
}

// A capacity of 0 is raised to 1 because cap_ 0 means no limit. If malloc fails, alloc_ 0 sends
// every put() to the slow path, which refuses it.
JsonReply::JsonReply(Cap cap) : cap_(cap.bytes ? cap.bytes : 1) {
    buf_ = static_cast<char*>(std::malloc(cap_));
    alloc_ = buf_ ? cap_ : 0;
    failed_ = !buf_;
}

JsonReply::~JsonReply() {
    if (buf_ != inline_) std::free(buf_);
}

// Makes room for n more characters and the NUL: 500 used plus 100 needs 601, so 512 doubles to
// 1024.
bool JsonReply::reserve(size_t n) {
    if (len_ + n + 1 <= alloc_) return true;
    if (cap_ || failed_) return false;
    size_t want = alloc_;
    while (want < len_ + n + 1) want *= 2;
    // The inline array cannot go to realloc, so the first growth allocates and copies. The result
    // stays in grown until checked, leaving buf_ valid on failure.
    char* grown = static_cast<char*>(buf_ == inline_ ? std::malloc(want) : std::realloc(buf_, want));
    if (!grown) {
        failed_ = true;
        return false;
    }
    if (buf_ == inline_) std::memcpy(grown, inline_, len_);
    buf_ = grown;
    alloc_ = want;
    return true;
}

// Copies all of the text or none. Once over_ is set, nothing more is written until drop() or
// discard() clears it.
bool JsonReply::put_slow(const char* s, size_t n) {
    if (over_) return false;
    // A capped writer keeps its last byte for the NUL, as the reply texts always have.
    if (failed_ || (cap_ ? len_ + n + 1 > cap_ : !reserve(n))) {
        over_ = true;
        return false;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    return true;
}

void JsonReply::put_key_slow(const char* key, size_t n) {
    put('"');
    put(key, n);
    put("\":", 2);
}

void JsonReply::end_line() {
    debug_server_send_text(c_str(), len_);
    // The levels stay as they are, so a container can span several lines.
    len_ = 0;
}

// If a member of an object inside an array does not fit, the first return leaves over_ set and
// later writes do nothing. When end() has popped that object, the array is innermost and the text
// is cut back to the object's mark.
void JsonReply::drop(size_t mark, bool parent_items) {
    // Inside an element of an array the failure is that element's: it is left out at its end.
    const bool in_array = depth_ > 0 && levels_[depth_ - 1].close == ']';
    if (!in_array && arrays_ > 0) return;
    // A line ended inside a container resets len_ to 0, so the mark may lie beyond the text, and
    // len_ must not be raised to it.
    if (mark <= len_) len_ = mark;
    // If the dropped item was the first, the next one must not start with a comma.
    if (depth_ > 0) levels_[depth_ - 1].items = parent_items;
    over_ = false;
}

JsonReply& JsonReply::head(int id) {
    obj();
    num("id", id);
    return raw("ok", "true");
}

JsonReply& JsonReply::open(const char* key, char bracket) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    put(bracket);
    if (depth_ == kMaxDepth) std::abort();  // a handler's own nesting, never a client's
    // Pushed even when the bracket did not fit, so that the matching end() still pairs with it.
    levels_[depth_++] = Level{bracket == '{' ? '}' : ']', false, parent_items, mark};
    if (bracket == '[') ++arrays_;
    return *this;
}

JsonReply& JsonReply::end() {
    if (depth_ == 0) return *this;
    // Popped before settle(), because drop() must see the enclosing container as the innermost.
    const Level l = levels_[--depth_];
    if (l.close == ']') --arrays_;
    put(l.close);
    settle(l.mark, l.parent_items);
    return *this;
}

template <typename T>
JsonReply& JsonReply::num_text(const char* key, T v) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    // The longest 64-bit value takes 20 characters; to_chars adds no NUL, so the length comes from
    // r.ptr.
    char text[24];
    const auto r = std::to_chars(text, text + sizeof text, v);
    put(text, size_t(r.ptr - text));
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::num_s(const char* key, long long v) { return num_text(key, v); }
JsonReply& JsonReply::num_u(const char* key, unsigned long long v) { return num_text(key, v); }

JsonReply& JsonReply::hex_q(const char* key, uint64_t v, int digits, bool lower, bool prefix) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    const char* d = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    char text[24];
    size_t n = 0;
    // Digits are laid down from the end of text backwards, at least one even for 0. For 0x1F with
    // 4 digits: F, 1, two zeros, then x and 0, giving "0x001F".
    do {
        text[sizeof text - 1 - n++] = d[v & 15];
        v >>= 4;
    } while (v);
    while (n < size_t(digits) && n < 16) text[sizeof text - 1 - n++] = '0';
    if (prefix) {
        text[sizeof text - 1 - n++] = 'x';
        text[sizeof text - 1 - n++] = '0';
    }
    text[sizeof text - 1 - n++] = '"';
    put(text + sizeof text - n, n);
    put('"');
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::str(const char* key, const char* text, size_t limit) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    put('"');
    const size_t n = std::strlen(text ? text : "");
    // The worst case is six characters for each one, so a text of 10 counts as 60. Only if that
    // much fits is it escaped straight into the buffer.
    const size_t most = n * 6 < limit ? n * 6 : limit;
    if (!failed_ && (cap_ ? len_ + most + 2 <= cap_ : reserve(most + 1))) {
        if (!over_) len_ += json_escape_to(buf_ + len_, limit, text);
    } else {
        // Escaped into a copy first: only what fits under the capacity may be written.
        char* esc = static_cast<char*>(std::malloc(most + 1));
        if (!esc) {
            over_ = true;
        } else {
            put(esc, json_escape_to(esc, limit, text));
            std::free(esc);
        }
    }
    put('"');
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::fixed(const char* key, double v, int decimals) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    char text[64];
    // A huge value, such as 1e100, needs more than 64 characters and is treated as not fitting.
    const int n = std::snprintf(text, sizeof text, "%.*f", decimals, v);
    if (n > 0 && size_t(n) < sizeof text)
        put(text, size_t(n));
    else
        over_ = true;
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::raw(const char* key, const char* json) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    put(json, std::strlen(json));
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::members(const char* json) {
    // An empty text must stop here, or item() could write a comma with nothing after it.
    if (!*json) return *this;
    return raw(nullptr, json);
}

JsonReply& JsonReply::hex_bytes(const char* key, const uint8_t* p, size_t n, bool upper) {
    bool parent_items;
    const size_t mark = item(key, &parent_items);
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Grows once up front; the result can be ignored because put() notices a failure itself.
    if (!cap_) reserve(n * 2 + 2);
    put('"');
    char chunk[256];
    for (size_t i = 0; i < n;) {
        size_t k = 0;
        // The chunk size is even, so a pair of digits never runs past its end.
        for (; i < n && k < sizeof chunk; ++i) {
            chunk[k++] = d[p[i] >> 4];
            chunk[k++] = d[p[i] & 15];
        }
        put(chunk, k);
    }
    put('"');
    settle(mark, parent_items);
    return *this;
}

JsonReply& JsonReply::key_line(const char* key) {
    bool parent_items;
    item(key, &parent_items);
    comma_written_ = true;  // the value that follows is this member's, not a new item
    end_line();
    return *this;
}

JsonReply& JsonReply::line() {
    end_line();
    return *this;
}

// Call it only when another item follows, since the comma goes out at once; comma_written_ keeps
// item() from writing a second.
JsonReply& JsonReply::comma_line() {
    if (depth_ > 0 && levels_[depth_ - 1].items && !comma_written_) {
        put(',');
        end_line();
        comma_written_ = true;
    }
    return *this;
}

JsonReply& JsonReply::send() {
    while (depth_ > 0) end();
    end_line();
    return *this;
}

// failed_ is kept, so ok() still reports a failed allocation.
void JsonReply::discard() {
    len_ = 0;
    depth_ = 0;
    arrays_ = 0;
    over_ = false;
}
