#pragma once
#include <cstddef>
#include <cstdint>

// SHA-256 (FIPS 180-4). The digest is 32 raw bytes, H0 first, each word big-endian.
struct psx_sha256_ctx {
    uint32_t state[8];
    uint64_t total;
    uint8_t buffer[64];
    uint64_t buffered;
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t length);
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t length, uint8_t out[32]);
// Blocks go through the processor's SHA extensions when it has them (x86-64, checked once);
// tests switch that off to hold the portable routine to the same digests. Returns whether the
// extensions are there.
bool psx_sha256_allow_hardware(bool allow);
