// The debug server's request readers, reply helpers and PNG writer.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server_internal.h"
#include "disc/crc32.h"

namespace {
// Pulls single fields out of a one-line request by scanning the text, with no parse tree, and
// writes images as uncompressed PNG. The constructor indexes the line's double quotes, after()
// uses that index to find the position behind a key, and the get_ readers step over separators
// there and convert what follows. A DebugRequest holds a pointer to the caller's text, so the line
// has to stay alive while it is read. png_write_rgb builds the whole zlib stream in memory and
// hands it to png_chunk.
const char* skip_sep(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == ':') ++p;
    return p;
}

uint32_t hex_of(const char* text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    return uint32_t(std::strtoul(text, nullptr, 16));
}
}  // namespace

DebugRequest::DebugRequest(const char* line) : line_(line ? line : "") {
    const char* p = line_;
    for (; *p; ++p) {
        if (*p != '"') continue;
        if (quote_count_ == kIndexed) {
            more_quotes_ = true;
            // The index is full: jump to the terminator so that len_ still covers the whole line.
            p += std::strlen(p);
            break;
        }
        quotes_[quote_count_++] = uint32_t(p - line_);
    }
    len_ = size_t(p - line_);
}

// Every "key" in the line begins at one of its double quotes, so the first quote that the key and
// a closing quote follow is where a search of the whole line finds it first.
const char* DebugRequest::after(const char* key) const {
    if (!key) return nullptr;
    size_t n = std::strlen(key);
    if (n > 127) n = 127;
    // In {"id":5} the key id has q = 1 and n = 2: its closing quote is at offset 4 and the value
    // text starts at 5, the colon. The length test comes first so that memcmp stays inside the
    // line.
    const auto at = [&](size_t q) { return q + n + 1 < len_ && line_[q + n + 1] == '"' && std::memcmp(line_ + q + 1, key, n) == 0; };
    for (size_t i = 0; i < quote_count_; ++i)
        if (at(quotes_[i])) return line_ + quotes_[i] + n + 2;
    if (!more_quotes_) return nullptr;
    for (const char* p = line_ + quotes_[kIndexed - 1] + 1; (p = static_cast<const char*>(std::memchr(p, '"', size_t(line_ + len_ - p)))); ++p)
        if (at(size_t(p - line_))) return p + n + 2;
    return nullptr;
}

long DebugRequest::get_int(const char* key, long def) const {
    const char* p = after(key);
    if (!p) return def;
    p = skip_sep(p);
    if (*p == '"') ++p;
    // Base 0 takes 0x20 as 32 and 010 as 8; text that starts with neither a digit nor a minus
    // gives def.
    if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-') return std::strtol(p, nullptr, 0);
    return def;
}

const char* DebugRequest::get_str_n(const char* key, char* out, size_t size) const {
    const char* p = after(key);
    if (!p || !out || !size) return nullptr;
    p = skip_sep(p);
    size_t n = 0;
    if (*p == '"') {
        ++p;
        while (p[n] && p[n] != '"' && n < size - 1) ++n;
        std::memcpy(out, p, n);
        out[n] = 0;
        return out;
    }
    while (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ' && p[n] != '\t' && n < size - 1) ++n;
    std::memcpy(out, p, n);
    out[n] = 0;
    bool digits = n > 0;
    for (size_t k = 0; k < n && digits; ++k) digits = std::isdigit(static_cast<unsigned char>(out[k])) != 0;
    // A bare decimal number is rewritten in hex so that a base-16 reader gets the value that was
    // sent: 4096 becomes 0x1000. Quoted digits are left alone, so get_hex reads "10" as 16 but a
    // bare 10 as 10.
    if (digits) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llX", std::strtoull(out, nullptr, 10));
        std::snprintf(out, size, "%s", hex);
    }
    return out;
}

bool DebugRequest::get_hex(const char* key, uint32_t* out) const {
    char text[32];
    if (!get_str(key, text)) return false;
    *out = hex_of(text);
    return true;
}

bool DebugRequest::get_num(const char* key, uint64_t* out) const {
    char text[32];
    if (!get_str(key, text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

long json_get_int(const char* line, const char* key, long def) { return DebugRequest(line).get_int(key, def); }

void json_escape_string(char (&out)[kJsonEscapeSize], const char* text) { json_escape_to(out, kJsonEscapeSize - 1, text); }

void append_word_array(JsonReply& out, const char* key, const uint32_t* words, int count) {
    out.arr(key);
    for (int i = 0; i < count; ++i) out.hex(words[i]);
    out.end();
}

// --- PNG ------------------------------------------------------------------------------------------
namespace {
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
}  // namespace

void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    put_be32(head, length);
    std::memcpy(head + 4, type, 4);
    std::fwrite(head, 1, 8, file);
    if (length) std::fwrite(data, 1, length, file);
    // The CRC covers the type and the data but not the length; it starts from all ones and is
    // inverted at the end.
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length) crc = crc32_update(crc, data, length);
    uint8_t tail[4];
    put_be32(tail, crc ^ 0xFFFFFFFFu);
    std::fwrite(tail, 1, 4, file);
}

int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::fwrite(kSig, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, uint32_t(width));
    put_be32(ihdr + 4, uint32_t(height));
    // Eight bits per channel, colour type 2 (RGB); the zeros below select deflate, the standard
    // filter set and no interlace.
    ihdr[8] = 8;
    ihdr[9] = 2;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    png_chunk(file, "IHDR", ihdr, 13);
    const size_t row = size_t(width) * 3 + 1;
    const size_t raw_len = row * size_t(height);
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_len ? raw_len : 1));
    // An upper bound: 65535 raw bytes reserve two block headers and use one, so the chunk length
    // comes from zp, not z_len.
    const size_t blocks = raw_len / 65535 + 1;
    const size_t z_len = 2 + raw_len + blocks * 5 + 4;
    uint8_t* z = static_cast<uint8_t*>(std::malloc(z_len));
    if (!raw || !z) {
        std::free(raw);
        std::free(z);
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        raw[size_t(y) * row] = 0;
        std::memcpy(raw + size_t(y) * row + 1, rgb + size_t(y) * size_t(width) * 3, size_t(width) * 3);
    }
    size_t zp = 0;
    z[zp++] = 0x78;
    z[zp++] = 0x01;
    size_t done = 0;
    // Stored deflate blocks: a final flag, then the length and its complement, low byte first. The
    // loop runs at least once because an empty image still needs a final block.
    do {
        const size_t n = raw_len - done < 65535 ? raw_len - done : 65535;
        z[zp++] = done + n == raw_len ? 1 : 0;
        z[zp++] = uint8_t(n);
        z[zp++] = uint8_t(n >> 8);
        z[zp++] = uint8_t(~n);
        z[zp++] = uint8_t(~n >> 8);
        std::memcpy(z + zp, raw + done, n);
        zp += n;
        done += n;
    } while (done < raw_len);
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < raw_len;) {
        // Adler-32: 5552 bytes is the longest run after which b still fits in 32 bits, so the
        // modulo can wait until then.
        const size_t run = raw_len - i < 5552 ? raw_len - i : 5552;
        for (size_t k = 0; k < run; ++k) {
            a += raw[i + k];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        i += run;
    }
    put_be32(z + zp, (b << 16) | a);
    zp += 4;
    png_chunk(file, "IDAT", z, uint32_t(zp));
    png_chunk(file, "IEND", nullptr, 0);
    std::free(raw);
    std::free(z);
    return 1;
}
