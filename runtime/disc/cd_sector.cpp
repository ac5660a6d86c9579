/*
 * Builds raw sectors in the caller's 2352-byte buffer from a sector number and its payload. The
 * encoders lay down sync and header first, then the subheader and data, and then the check bytes,
 * which are computed from what is already in the buffer. Form 1 gets EDC and two layers of parity,
 * Form 2 gets EDC alone, and a stored Mode 2 body is copied with its own check bytes. The lookup
 * tables are built on first use and shared by the EDC and ECC code.
 */
#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace PS1 {

namespace {

struct EccTables {
    std::array<uint8_t, 256> f{}, b{};
    std::array<uint32_t, 256> edc{};
    EccTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            // f doubles a value in GF(256) and b undoes multiplication by 3, since i ^ 2i is 3i.
            // For i = 0x80, j is 0x100 ^ 0x11D = 0x1D, so b[0x9D] = 0x80.
            uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};

const EccTables& tables() {
    static const EccTables t;
    return t;
}

// Reed-Solomon product code over the header+data area (ECMA-130 annex A).
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult, uint32_t minor_inc,
               uint8_t* dest) {
    const EccTables& t = tables();
    const uint32_t size = major_count * minor_count;
    for (uint32_t major = 0; major < major_count; ++major) {
        // Start of one codeword. With a multiplier of 86, major 3 starts at 86 + 1 = 87, and steps
        // of 88 then run diagonally, wrapping at size.
        uint32_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (uint32_t minor = 0; minor < minor_count; ++minor) {
            uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.f[a];
        }
        // Solves for the two parity bytes: a holds the weighted sum and b the plain XOR, and
        // dividing by 3 is the lookup in b's table.
        a = t.b[t.f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = a ^ b;
    }
}

uint8_t to_bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void write_subheader(uint8_t submode, uint8_t* out) {
    const uint8_t sub[4] = {0, 0, submode, 0};
    std::memcpy(out + 16, sub, 4);
    std::memcpy(out + 20, sub, 4);
}

} // namespace

void cd_write_sync_header(uint32_t lba, uint8_t mode, uint8_t out[kCdRawSectorBytes]) {
    out[0] = 0x00;
    std::memset(out + 1, 0xFF, 10);
    out[11] = 0x00;
    // LBA 0 is stored as 00:02:00 and LBA 16 as 00:02:16. Minutes fit two BCD digits for an LBA
    // below 449850.
    const uint32_t a = lba + 150;
    out[12] = to_bcd(a / 4500);
    out[13] = to_bcd((a / 75) % 60);
    out[14] = to_bcd(a % 75);
    out[15] = mode;
}

uint32_t cd_edc(const uint8_t* data, size_t length) {
    const EccTables& t = tables();
    uint32_t edc = 0;
    for (size_t i = 0; i < length; ++i) edc = (edc >> 8) ^ t.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void cd_encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t out[kCdRawSectorBytes]) {
    std::memset(out, 0, kCdRawSectorBytes);
    cd_write_sync_header(lba, 2, out);
    write_subheader(submode, out);
    std::memcpy(out + 24, user, 2048);
    // Covers the subheader and the data (8 + 2048 bytes). It must be in place before the parity,
    // which protects these four bytes too.
    put_le32(out + 2072, cd_edc(out + 16, 2056));
    // Mode 2 computes ECC with the header taken as zero.
    uint8_t header[4];
    std::memcpy(header, out + 12, 4);
    std::memset(out + 12, 0, 4);
    ecc_block(out + 12, 86, 24, 2, 86, out + 2076);
    // Spans 52 * 43 = 2236 bytes from offset 12, which takes in the 172 parity bytes written by
    // the call above, so the two calls cannot be swapped.
    ecc_block(out + 12, 52, 43, 86, 88, out + 2248);
    std::memcpy(out + 12, header, 4);
}

void cd_encode_mode2_form2(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t out[kCdRawSectorBytes]) {
    cd_write_sync_header(lba, 2, out);
    write_subheader(submode, out);
    std::memcpy(out + 24, user, 2324);
    put_le32(out + 2348, cd_edc(out + 16, 2332));
}

void cd_encode_mode2(uint32_t lba, const uint8_t* body, uint8_t out[kCdRawSectorBytes]) {
    cd_write_sync_header(lba, 2, out);
    std::memcpy(out + 16, body, 2336);
}

} // namespace PS1
