#pragma once
// The debug server's one JSON writer: every reply is written through it, member by member and
// element by element. The writer places the commas, writes each value's text in one place
// (numbers, "0x" hex strings, escaped strings) and hands a line to the reply where the handler ends
// one. A writer with a capacity holds at most cap - 1 characters: an element of an array that does
// not fit is left out whole (with everything in it), a member outside any array alone, and later,
// shorter ones still go in.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The one JSON string escaper: a double quote and a backslash get a backslash before them,
// characters 0x01-0x1F become \u00XX (upper-case digits); writing stops before an item that would
// take the text past limit characters. out holds limit + 1 bytes (or 6 per character + 1); returns
// the length written (out is ended with a NUL).
size_t json_escape_to(char* out, size_t limit, const char* text);

class JsonReply {
public:
    JsonReply() = default;
    // {"id":N,"ok":true, the head of a success reply (its members follow, send() closes it).
    explicit JsonReply(int id) { head(id); }
    // With a capacity (allocated now: ok() says whether it could be).
    struct Cap {
        size_t bytes;
    };
    explicit JsonReply(Cap cap);
    JsonReply(int id, Cap cap) : JsonReply(cap) { head(id); }
    ~JsonReply();
    JsonReply(const JsonReply&) = delete;
    JsonReply& operator=(const JsonReply&) = delete;

    bool ok() const { return !failed_; }
    size_t size() const { return len_; }
    const char* c_str() const {
        if (!buf_) return "";
        buf_[len_] = 0;  // there is always room for it
        return buf_;
    }

    // The head of a success reply: {"id":N,"ok":true
    JsonReply& head(int id);
    // Containers, as an element or as a member named key; end() closes the innermost one.
    JsonReply& obj() { return open(nullptr, '{'); }
    JsonReply& obj(const char* key) { return open(key, '{'); }
    JsonReply& arr() { return open(nullptr, '['); }
    JsonReply& arr(const char* key) { return open(key, '['); }
    JsonReply& end();

    // Values: as an element (no key) or as a member named key.
    template <std::integral T>
    JsonReply& num(T v) {
        return num(nullptr, v);
    }
    template <std::integral T>
    JsonReply& num(const char* key, T v) {
        if constexpr (std::same_as<T, bool>)
            return num_u(key, v ? 1 : 0);
        else if constexpr (std::signed_integral<T>)
            return num_s(key, static_cast<long long>(v));
        else
            return num_u(key, static_cast<unsigned long long>(v));
    }
    // "0x" and upper-case hex digits, at least digits of them (0: as many as the value needs), quoted.
    JsonReply& hex(uint32_t v, int digits = 8) { return hex_q(nullptr, v, digits, false, true); }
    JsonReply& hex(const char* key, uint32_t v, int digits = 8) { return hex_q(key, v, digits, false, true); }
    JsonReply& hex64(const char* key, uint64_t v, int digits) { return hex_q(key, v, digits, false, true); }
    // Upper-case hex digits without the "0x", quoted.
    JsonReply& hex_plain(const char* key, uint32_t v, int digits) { return hex_q(key, v, digits, false, false); }
    // The same with lower-case digits.
    JsonReply& hexl_plain(const char* key, uint32_t v, int digits) { return hex_q(key, v, digits, true, false); }
    JsonReply& hexl(const char* key, uint64_t v, int digits) { return hex_q(key, v, digits, true, true); }
    JsonReply& hexl(uint64_t v, int digits) { return hex_q(nullptr, v, digits, true, true); }
    // A JSON string of text, escaped (null: the empty string); limit caps the escaped length.
    JsonReply& str(const char* text) { return str(nullptr, text); }
    JsonReply& str(const char* key, const char* text, size_t limit = SIZE_MAX);
    JsonReply& flag(const char* key, bool v) { return raw(key, v ? "true" : "false"); }
    JsonReply& flag(bool v) { return raw(nullptr, v ? "true" : "false"); }
    // A number with decimals digits after the point ("%.*f").
    JsonReply& fixed(const char* key, double v, int decimals);
    JsonReply& fixed(double v, int decimals) { return fixed(nullptr, v, decimals); }
    // JSON text written as it stands (a value some other part built).
    JsonReply& raw(const char* key, const char* json);
    JsonReply& raw(const char* json) { return raw(nullptr, json); }
    // Members some other part wrote as JSON text ("k":v,"k2":v2); nothing for an empty text.
    JsonReply& members(const char* json);
    // Bytes as a JSON string of hex text, two digits each.
    JsonReply& hex_bytes(const char* key, const uint8_t* p, size_t n, bool upper);

    // Writes a member's key and ends the line: its value begins the next line.
    JsonReply& key_line(const char* key);
    // Ends the current line: the text so far goes to the reply as one line.
    JsonReply& line();
    // The comma the next item of the innermost container would begin with, on a line of its own.
    JsonReply& comma_line();
    // Closes every container still open and ends the line.
    JsonReply& send();
    // Forgets what was written since the last line (an error reply goes out instead).
    void discard();

private:
    struct Level {
        char close;
        bool items;         // an element or member is in it already
        bool parent_items;  // the enclosing level's mark before this container began
        size_t mark;        // where this container began, for leaving it out whole
    };
    static constexpr int kMaxDepth = 24;

    // Ends an item that began at mark: one that did not fit is left out (see above).
    void settle(size_t mark, bool parent_items) {
        if (over_) drop(mark, parent_items);
    }
    void drop(size_t mark, bool parent_items);
    JsonReply& open(const char* key, char bracket);
    JsonReply& num_s(const char* key, long long v);
    JsonReply& num_u(const char* key, unsigned long long v);
    template <typename T>
    JsonReply& num_text(const char* key, T v);
    JsonReply& hex_q(const char* key, uint64_t v, int digits, bool lower, bool prefix);
    // Starts a member or element: its comma (unless comma_line() wrote it) and its key.
    // Returns where the item began; *parent_items the enclosing level's mark before it.
    size_t item(const char* key, bool* parent_items) {
        const size_t mark = len_;
        *parent_items = false;
        if (depth_ > 0) {
            Level& p = levels_[depth_ - 1];
            *parent_items = p.items;
            if (p.items && !comma_written_) put(',');
            p.items = true;
        }
        comma_written_ = false;
        if (key) put_key(key);
        return mark;
    }
    // "key":
    void put_key(const char* key) {
        const size_t n = std::strlen(key);
        if (over_ || len_ + n + 3 >= alloc_) return put_key_slow(key, n);
        char* d = buf_ + len_;
        *d++ = '"';
        std::memcpy(d, key, n);
        d[n] = '"';
        d[n + 1] = ':';
        len_ += n + 3;
    }
    void put_key_slow(const char* key, size_t n);
    // The text fits in what is allocated (with a byte left for the NUL): copied; else the slow path
    // grows the buffer or, past a capacity, marks the item as not fitting.
    bool put(const char* s, size_t n) {
        if (over_ || len_ + n >= alloc_) return put_slow(s, n);
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        return true;
    }
    bool put(char c) {
        if (over_ || len_ + 1 >= alloc_) return put_slow(&c, 1);
        buf_[len_++] = c;
        return true;
    }
    bool put_slow(const char* s, size_t n);
    bool reserve(size_t n);
    void end_line();

    char* buf_ = inline_;
    size_t len_ = 0, alloc_ = sizeof inline_;
    size_t cap_ = 0;  // 0: no limit
    bool failed_ = false;
    bool over_ = false;  // something since the last item's start did not fit
    Level levels_[kMaxDepth];
    int depth_ = 0;
    int arrays_ = 0;           // arrays open
    bool comma_written_ = false;  // comma_line() wrote the next item's comma
    char inline_[512];
};
