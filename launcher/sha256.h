#pragma once
// The launcher's own SHA-256 (FIPS 180-4) and CRC-32 (reflected 0xEDB88320, as zlib and PNG),
// over a whole buffer at once.
#include <stddef.h>
#include <stdint.h>

void tesselui_sha256_compute(const void* data, size_t length, uint8_t digest[32]);
uint32_t tesselui_crc32_compute(const void* data, size_t length);
