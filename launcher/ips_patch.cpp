/*
 * Rebuilds a patched image in a fresh heap buffer, choosing the decoder by the first bytes of the
 * patch. IPS copies the source and then overwrites ranges, growing the buffer as needed; BPS
 * allocates the declared target size and fills it front to back with copy actions. In both, an
 * Output guard owns the buffer, so any early return frees it, and the caller's pointers are
 * written only on success. Each read is preceded by a check of the bytes left, which keeps the
 * position within the patch and the unsigned subtractions from wrapping.
 */
#include "launcher/ips_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/sha256.h"  // tesselui_crc32_compute

namespace {

bool starts_with(const uint8_t* p, size_t n, const char* tag) {
    const size_t t = std::strlen(tag);
    return n >= t && std::memcmp(p, tag, t) == 0;
}

// The top byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int. Bytes 78 56 34 12 give 0x12345678.
uint32_t read_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A growing output buffer; every failure leaves it to be released by the caller's guard.
struct Output {
    uint8_t* data = nullptr;
    size_t length = 0, capacity = 0;
    ~Output() { std::free(data); }
    // Hands ownership to the caller; the destructor then frees a null pointer, which does nothing.
    uint8_t* release() {
        uint8_t* d = data;
        data = nullptr;
        return d;
    }
};

bool bps_preconditions(const uint8_t* source, size_t source_length, size_t patch_length, uint8_t** out_data,
                       size_t* out_length) {
    // 19 bytes is the least that can hold the 4-byte tag, three sizes of one byte each and the
    // 12-byte footer.
    return out_data && out_length && (source || source_length == 0) && patch_length > 18;
}

// BPS variable-length numbers, read from p up to (not including) end, at most 10 bytes.
bool read_number(const uint8_t* patch, size_t& p, size_t end, uint64_t* value) {
    uint64_t data = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (p >= end) return false;
        const uint64_t x = patch[p++];
        // Each byte carries seven bits, lowest group first, and a set high bit marks the last
        // byte. Adding shift after each continuing byte means longer forms start where shorter
        // ones end: FF is 127, 00 80 is 128 and 00 81 is 256. The checks before each step reject
        // values that would overflow 64 bits.
        const uint64_t add = (x & 0x7F);
        if (add && shift > UINT64_MAX / add) return false;
        if (data > UINT64_MAX - add * shift) return false;
        data += add * shift;
        if (x & 0x80) {
            *value = data;
            return true;
        }
        if (shift > UINT64_MAX >> 7) return false;
        shift <<= 7;
        if (data > UINT64_MAX - shift) return false;
        data += shift;
    }
    return false;
}

}  // namespace

int ips_detect_format(const uint8_t* patch, size_t patch_length) {
    if (!patch || patch_length < 4) return ROM_PATCH_UNKNOWN;
    if (starts_with(patch, patch_length, "PATCH")) return ROM_PATCH_IPS;
    if (starts_with(patch, patch_length, "IPS32")) return ROM_PATCH_IPS32;
    if (starts_with(patch, patch_length, "BPS1")) return ROM_PATCH_BPS;
    return ROM_PATCH_UNKNOWN;
}

bool ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
               uint8_t** out_data, size_t* out_length) {
    if (!out_data || !out_length || (source_length && !source) || !patch || patch_length < 5) return false;
    const int kind = ips_detect_format(patch, patch_length);
    if (kind != ROM_PATCH_IPS && kind != ROM_PATCH_IPS32) return false;
    const size_t width = kind == ROM_PATCH_IPS ? 3 : 4;
    const char* end_marker = kind == ROM_PATCH_IPS ? "EOF" : "EEOF";
    // There must be room for the 5-byte tag and at least an end marker.
    if (patch_length < 5 + width) return false;

    Output out;
    out.capacity = source_length ? source_length : 4096;
    out.data = static_cast<uint8_t*>(std::malloc(out.capacity));
    if (!out.data) return false;
    if (source_length) std::memcpy(out.data, source, source_length);
    out.length = source_length;

    size_t p = 5;
    while (patch_length - p >= width) {
        if (std::memcmp(patch + p, end_marker, width) == 0) break;
        uint64_t offset = 0;
        for (size_t i = 0; i < width; ++i) offset = offset << 8 | patch[p + i];
        p += width;
        if (patch_length - p < 2) return false;
        // Offsets and sizes are big-endian. Size 0 announces a run: offset 00 00 10, size 00 00,
        // length 00 20 and value FF write 32 bytes of FF from 16, so end is 48.
        const size_t size = size_t(patch[p]) << 8 | patch[p + 1];
        p += 2;
        size_t length;
        const uint8_t* data = nullptr;
        uint8_t run_value = 0;
        if (size) {
            if (patch_length - p < size) return false;
            data = patch + p;
            length = size;
            p += size;
        } else {
            if (patch_length - p < 3) return false;
            length = size_t(patch[p]) << 8 | patch[p + 1];
            run_value = patch[p + 2];
            p += 3;
        }
        const uint64_t end = offset + length;
        if (end > kRomPatchMaxOutput) return false;
        if (end > out.capacity) {
            size_t cap = out.capacity ? out.capacity : 4096;
            while (cap < end) cap *= 2;
            // realloc leaves the old block valid on failure, so the result is held apart until
            // checked; out still frees the old one.
            uint8_t* grown = static_cast<uint8_t*>(std::realloc(out.data, cap));
            if (!grown) return false;
            out.data = grown;
            out.capacity = cap;
        }
        if (end > out.length) {
            // New memory has no defined content, so everything past the old length is zeroed
            // first. With length 100 and a write of 10 bytes at 120, bytes 100 to 119 stay zero.
            std::memset(out.data + out.length, 0, size_t(end) - out.length);
            out.length = size_t(end);
        }
        if (data) std::memcpy(out.data + offset, data, length);
        else std::memset(out.data + offset, run_value, length);
    }
    *out_length = out.length;
    *out_data = out.release();
    return true;
}

bool bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
               uint8_t** out_data, size_t* out_length) {
    if (!bps_preconditions(source, source_length, patch_length, out_data, out_length)) return false;
    if (!patch || !starts_with(patch, patch_length, "BPS1")) return false;
    // The last 12 bytes are the source, target and patch checksums, in that order. Numbers and
    // literal data may not reach into them.
    const size_t footer = patch_length - 12;
    // Covers all but its own four bytes, and is checked before any size or action is parsed.
    if (tesselui_crc32_compute(patch, patch_length - 4) != read_le32(patch + patch_length - 4)) return false;
    if (tesselui_crc32_compute(source, source_length) != read_le32(patch + footer)) return false;

    size_t p = 4;
    uint64_t source_size = 0, target_size = 0, meta_size = 0;
    if (!read_number(patch, p, footer, &source_size) || source_size != source_length) return false;
    if (!read_number(patch, p, footer, &target_size) || !read_number(patch, p, footer, &meta_size)) return false;
    if (meta_size > footer - p) return false;
    p += size_t(meta_size);
    if (target_size > kRomPatchMaxOutput) return false;

    Output out;
    // malloc(0) may return null, which would look like a failure for an empty target.
    out.capacity = target_size ? size_t(target_size) : 1;
    out.data = static_cast<uint8_t*>(std::malloc(out.capacity));
    if (!out.data) return false;
    uint8_t* t = out.data;

    constexpr uint64_t kRelMax = UINT64_MAX >> 1;
    // o is the output position. The two copy cursors are separate and carry over from one action
    // to the next.
    uint64_t o = 0, source_rel = 0, target_rel = 0;
    while (o < target_size) {
        uint64_t action = 0;
        if (!read_number(patch, p, footer, &action)) return false;
        // The low two bits pick the action and the rest is the length less one: 13 means action 1
        // with 4 bytes. A length is at least 1, so each round makes progress.
        const uint64_t length = (action >> 2) + 1;
        if (length > target_size - o) return false;
        switch (action & 3) {
        case 0:  // SourceRead: the source byte at the output position
            if (o + length > source_length) return false;
            std::memcpy(t + o, source + o, size_t(length));
            o += length;
            break;
        case 1:  // TargetRead: bytes from the patch
            if (length > footer - p) return false;
            std::memcpy(t + o, patch + p, size_t(length));
            p += size_t(length);
            o += length;
            break;
        default: {  // SourceCopy / TargetCopy from a relative offset
            uint64_t m = 0;
            if (!read_number(patch, p, footer, &m)) return false;
            uint64_t& rel = (action & 3) == 2 ? source_rel : target_rel;
            // The low bit is the direction and the rest the distance: 6 moves the cursor forward
            // 3, 7 moves it back 3.
            const uint64_t delta = m >> 1;
            if (m & 1) {
                if (delta > rel) return false;
                rel -= delta;
            } else {
                if (delta > kRelMax - rel) return false;
                rel += delta;
            }
            // Copied byte by byte because the ranges may overlap, which memcpy does not allow. The
            // limit is taken anew each time since o grows for a target copy: with o at 1, the
            // cursor at 0 and length 4, the first byte is repeated four times.
            for (uint64_t i = 0; i < length; ++i) {
                // A target copy may read what it is writing (one byte behind makes a run).
                const uint64_t limit = (action & 3) == 2 ? source_length : o;
                if (rel >= limit) return false;
                t[o++] = (action & 3) == 2 ? source[rel] : t[rel];
                ++rel;
            }
            break;
        }
        }
    }
    // The actions must use up the patch exactly; bytes left over before the footer fail it.
    if (p != footer) return false;
    if (tesselui_crc32_compute(t, size_t(target_size)) != read_le32(patch + footer + 4)) return false;
    *out_length = size_t(target_size);
    *out_data = out.release();
    return true;
}

bool rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                     uint8_t** out_data, size_t* out_length) {
    const int kind = ips_detect_format(patch, patch_length);
    if (kind == ROM_PATCH_IPS || kind == ROM_PATCH_IPS32)
        return ips_apply(source, source_length, patch, patch_length, out_data, out_length);
    if (kind == ROM_PATCH_BPS) return bps_apply(source, source_length, patch, patch_length, out_data, out_length);
    // An unknown header ends here too: ips_apply detects the format again and returns false.
    return ips_apply(source, source_length, patch, patch_length, out_data, out_length);
}
