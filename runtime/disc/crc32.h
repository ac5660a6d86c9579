#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 (reflected 0xEDB88320). crc32_update takes and returns the raw register:
// chain from 0xFFFFFFFF and complement the last result.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);
uint32_t crc32_compute(const void* data, size_t length);
