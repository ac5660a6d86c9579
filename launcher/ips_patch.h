#pragma once
// Binary patches for game images: IPS ("PATCH", 24-bit offsets, ended by "EOF"), IPS32
// ("IPS32", 32-bit offsets, ended by "EEOF") and BPS ("BPS1", with source, target and patch
// CRC-32 checks). Results are new malloc'd buffers the caller frees; inputs are not changed.
//
// An output larger than kRomPatchMaxOutput, or one that cannot be allocated, fails the patch.
#include <cstddef>
#include <cstdint>

constexpr size_t kRomPatchMaxOutput = size_t(256) << 20;

enum RomPatchFormat : int { ROM_PATCH_UNKNOWN = 0, ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };

// Picks the engine by the patch header.
bool rom_patch_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                     uint8_t** out_data, size_t* out_length);
bool ips_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
               uint8_t** out_data, size_t* out_length);
bool bps_apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
               uint8_t** out_data, size_t* out_length);
int ips_detect_format(const uint8_t* patch, size_t patch_length);
