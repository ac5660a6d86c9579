#pragma once
// The launcher's own SHA-1 (FIPS 180-4), over a whole buffer at once.
#include <stddef.h>
#include <stdint.h>

void tesselui_sha1_compute(const void* data, size_t length, uint8_t digest[20]);
// 40 lower-case hex digits and a terminating zero byte.
void tesselui_sha1_hex(const uint8_t digest[20], char text[41]);
