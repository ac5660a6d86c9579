#pragma once
#include <cstddef>
#include <cstdint>

// Applies the committed mod plan's disc writes to one delivered sector, in place.
// raw: 1 for a 2352-byte raw sector, 0 for 2048 bytes of user data.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, size_t length);
