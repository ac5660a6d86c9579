#pragma once
// Raw 2352-byte CD-ROM sectors made from their contents: sync, header (BCD address of LBA + 150
// and the mode), Mode 2 subheader, EDC and the Reed-Solomon ECC (ECMA-130), as a disc holds them.
// Used where an image stores less than the whole sector (cooked CHD tracks) and by the tools and
// tests that write raw images.
#include <cstddef>
#include <cstdint>

namespace PS1 {

inline constexpr size_t kCdRawSectorBytes = 2352;

// Sync pattern and header (bytes 0-15).
void cd_write_sync_header(uint32_t lba, uint8_t mode, uint8_t out[kCdRawSectorBytes]);

// EDC (CRC-32 of polynomial 0x8001801B, reflected) over `length` bytes.
uint32_t cd_edc(const uint8_t* data, size_t length);

// Mode 2 Form 1: 2048 bytes of user data, subheader {0, 0, submode, 0} twice, EDC and ECC.
void cd_encode_mode2_form1(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t out[kCdRawSectorBytes]);

// Mode 2 Form 2: 2324 bytes of user data, subheader {0, 0, submode, 0} twice (submode should
// carry the Form 2 bit 0x20) and EDC; Form 2 has no ECC.
void cd_encode_mode2_form2(uint32_t lba, const uint8_t* user, uint8_t submode, uint8_t out[kCdRawSectorBytes]);

// Mode 2 from the 2336 bytes after the header (subheader, data, EDC and ECC as stored).
void cd_encode_mode2(uint32_t lba, const uint8_t* body, uint8_t out[kCdRawSectorBytes]);

} // namespace PS1
