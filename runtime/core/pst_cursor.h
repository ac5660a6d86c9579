#pragma once
// The device snapshot cursor. Every device writes and reads its state through one symmetric
// field routine over this cursor:
//
//   static void snapshot_fields(PstCursor& c) { pst_u32(c, s_stat, "stat"); pst_bytes(c, s_fifo, 16); ... }
//   uint32_t dev_snapshot_bytes()                       { return pst_size_of(snapshot_fields); }
//   void dev_snapshot_write(uint8_t* b)                  { pst_write(snapshot_fields, b); }
//   int dev_snapshot_read(const uint8_t* b, uint32_t n) { return pst_read(snapshot_fields, b, n); }
//
// Size mode only counts; Write copies little-endian and stops (ok = false) at the buffer's end;
// Read fills the fields and stops the same way; Dump appends " name hexvalue" text for diagnostics.
// A field that does not fit leaves ok false and every later field untouched.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

struct PstCursor {
    enum Mode : uint8_t { Size, Write, Read, Dump };
    Mode mode = Size;
    uint8_t* wbuf = nullptr;
    const uint8_t* rbuf = nullptr;
    uint32_t pos = 0;  // bytes counted, written or read so far
    uint32_t cap = 0;  // buffer size in Write and Read mode
    bool ok = true;
    char* text = nullptr;  // Dump mode
    int text_size = 0, text_len = 0;

    static PstCursor sizer() { return PstCursor{}; }
    static PstCursor writer(uint8_t* buf, uint32_t size) {
        PstCursor c;
        c.mode = Write;
        c.wbuf = buf;
        c.cap = size;
        c.ok = buf != nullptr;
        return c;
    }
    static PstCursor reader(const uint8_t* buf, uint32_t size) {
        PstCursor c;
        c.mode = Read;
        c.rbuf = buf;
        c.cap = size;
        c.ok = buf != nullptr;
        return c;
    }
    static PstCursor dumper(char* out, int size) {
        PstCursor c;
        c.mode = Dump;
        c.text = out;
        c.text_size = size;
        c.ok = out != nullptr && size > 0;
        if (c.ok) out[0] = 0;
        return c;
    }
    bool reading() const { return mode == Read; }
    // Read and Write mode: everything fitted and the whole buffer was used.
    bool complete() const { return ok && pos == cap; }
};

// ---- raw writers and readers (little-endian) ----

inline void pst_w_bytes(PstCursor& c, const void* src, uint32_t n) {
    if (c.mode == PstCursor::Write) {
        if (!c.ok || n > c.cap - std::min(c.pos, c.cap)) {
            c.ok = false;
            return;
        }
        std::memcpy(c.wbuf + c.pos, src, n);
    }
    c.pos += n;
}

inline bool pst_r_bytes(PstCursor& c, void* dst, uint32_t n) {
    if (!c.ok || n > c.cap - std::min(c.pos, c.cap)) {
        c.ok = false;
        return false;
    }
    std::memcpy(dst, c.rbuf + c.pos, n);
    c.pos += n;
    return true;
}

inline void pst_w_u8(PstCursor& c, uint8_t v) { pst_w_bytes(c, &v, 1); }
inline void pst_w_u16(PstCursor& c, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    pst_w_bytes(c, b, 2);
}
inline void pst_w_u32(PstCursor& c, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    pst_w_bytes(c, b, 4);
}
inline void pst_w_u64(PstCursor& c, uint64_t v) {
    pst_w_u32(c, uint32_t(v));
    pst_w_u32(c, uint32_t(v >> 32));
}

inline uint8_t pst_r_u8(PstCursor& c) {
    uint8_t b = 0;
    pst_r_bytes(c, &b, 1);
    return b;
}
inline uint16_t pst_r_u16(PstCursor& c) {
    uint8_t b[2] = {};
    if (!pst_r_bytes(c, b, 2)) return 0;
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t pst_r_u32(PstCursor& c) {
    uint8_t b[4] = {};
    if (!pst_r_bytes(c, b, 4)) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t pst_r_u64(PstCursor& c) {
    const uint64_t lo = pst_r_u32(c);
    return lo | uint64_t(pst_r_u32(c)) << 32;
}

// Dump mode: appends formatted text, cut at the buffer's end; a formatting error clears ok.
__attribute__((format(printf, 2, 3))) inline void pst_dump_printf(PstCursor& c, const char* fmt, ...) {
    if (!c.ok || c.text_len >= c.text_size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(c.text + c.text_len, size_t(c.text_size - c.text_len), fmt, ap);
    va_end(ap);
    if (n < 0) {
        c.ok = false;
        return;
    }
    c.text_len = std::min(c.text_len + n, c.text_size - 1);
}

inline void pst_dump_item(PstCursor& c, const char* name, unsigned long long v) {
    pst_dump_printf(c, " %s %llx", name ? name : "?", v);
}

// ---- symmetric fields: one call per field serves all four modes ----

namespace pst_detail {
template <class T, class U>
inline void store(T& v, U raw) {
    if constexpr (std::is_enum_v<T>) v = static_cast<T>(raw);
    else v = static_cast<T>(raw);
}
}  // namespace pst_detail

template <class T>
inline void pst_u8(PstCursor& c, T& v, const char* name = nullptr) {
    switch (c.mode) {
    case PstCursor::Read: if (c.ok) { const uint8_t r = pst_r_u8(c); if (c.ok) pst_detail::store(v, r); } break;
    case PstCursor::Dump: pst_dump_item(c, name, static_cast<unsigned long long>(static_cast<uint8_t>(v))); break;
    default: pst_w_u8(c, static_cast<uint8_t>(v)); break;
    }
}
template <class T>
inline void pst_u16(PstCursor& c, T& v, const char* name = nullptr) {
    switch (c.mode) {
    case PstCursor::Read: if (c.ok) { const uint16_t r = pst_r_u16(c); if (c.ok) pst_detail::store(v, r); } break;
    case PstCursor::Dump: pst_dump_item(c, name, static_cast<unsigned long long>(static_cast<uint16_t>(v))); break;
    default: pst_w_u16(c, static_cast<uint16_t>(v)); break;
    }
}
template <class T>
inline void pst_u32(PstCursor& c, T& v, const char* name = nullptr) {
    switch (c.mode) {
    case PstCursor::Read: if (c.ok) { const uint32_t r = pst_r_u32(c); if (c.ok) pst_detail::store(v, r); } break;
    case PstCursor::Dump: pst_dump_item(c, name, static_cast<unsigned long long>(static_cast<uint32_t>(v))); break;
    default: pst_w_u32(c, static_cast<uint32_t>(v)); break;
    }
}
template <class T>
inline void pst_u64(PstCursor& c, T& v, const char* name = nullptr) {
    switch (c.mode) {
    case PstCursor::Read: if (c.ok) { const uint64_t r = pst_r_u64(c); if (c.ok) pst_detail::store(v, r); } break;
    case PstCursor::Dump: pst_dump_item(c, name, static_cast<unsigned long long>(static_cast<uint64_t>(v))); break;
    default: pst_w_u64(c, static_cast<uint64_t>(v)); break;
    }
}
// A signed 32-bit field: the bytes of pst_u32; the text dump shows the value sign-extended to 64 bits.
template <class T>
inline void pst_s32(PstCursor& c, T& v, const char* name = nullptr) {
    static_assert(std::is_signed_v<T>);
    if (c.mode == PstCursor::Dump)
        pst_dump_item(c, name, static_cast<unsigned long long>(static_cast<long long>(static_cast<int32_t>(v))));
    else
        pst_u32(c, v, name);
}
// A block of raw bytes (no byte swapping). The text dump names the block and its length only.
inline void pst_bytes(PstCursor& c, void* p, uint32_t n, const char* name = nullptr) {
    switch (c.mode) {
    case PstCursor::Read: pst_r_bytes(c, p, n); break;
    case PstCursor::Dump: pst_dump_item(c, name, n); break;
    default: pst_w_bytes(c, p, n); break;
    }
}

// Size of what a field routine writes: the writer run with no buffer.
template <class F>
inline uint32_t pst_size_of(F&& fields) {
    PstCursor c = PstCursor::sizer();
    fields(c);
    return c.pos;
}

// The writer into a buffer of the routine's size; a null buffer writes nothing.
template <class F>
inline void pst_write(F&& fields, uint8_t* buf) {
    if (!buf) return;
    PstCursor c = PstCursor::writer(buf, pst_size_of(fields));
    fields(c);
}

// The reader over a buffer that must be exactly the routine's size; anything else is refused with
// nothing read. A routine may return bool to refuse what it read (its own restore rule).
template <class F>
inline bool pst_read(F&& fields, const uint8_t* buf, uint32_t size) {
    if (!buf || size != pst_size_of(fields)) return false;
    PstCursor c = PstCursor::reader(buf, size);
    if constexpr (std::is_same_v<decltype(fields(c)), bool>)
        return fields(c) && c.ok;
    else
        return fields(c), c.ok;
}
