#pragma once
// Native shard manifests (".ranges"): one record per entry point with the guest RAM ranges its
// native code was compiled from and their CRC-32, read strictly (any defect refuses the whole
// file, and so does a file that ends inside a line or changes while it is read), and the
// branch-coverage rule that a record must pass against RAM before it may run.
#include <cstdint>

constexpr int kOverlayAbiTag = 22;
constexpr int kOverlayCodegenVersion = 10;
constexpr uint32_t kOverlayCodegenHash = 0xEA3D3259u;
constexpr int kOverlayMaxRanges = 16;

struct OverlayManifestRecord {
    uint32_t entry;  // KSEG0 form
    uint32_t crc;    // CRC-32 of the ranges' bytes, in range order
    uint32_t valid;
    uint32_t start[kOverlayMaxRanges];  // as written
    uint32_t length[kOverlayMaxRanges];
    int32_t count;
};

// Records (malloc'd, freed by the caller) or null. Provenance: 0 none, 1 hosted, 2 orphan, -1 odd.
OverlayManifestRecord* parse_manifest(const char* path, int* out_count, uint64_t* out_pair_id = nullptr,
                                      int* out_has_pair = nullptr, int* out_provenance = nullptr);
// One hex field of 1..max_digits digits at *cursor; moves the cursor past it.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* out);
int man_structurally_valid(const OverlayManifestRecord* rec);
// Every branch's delay slot inside the ranges, no branch in a delay slot, no branch-likely form.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int count);
// CRC-32 of the RAM bytes of the ranges (physical starts), in order; 0 when RAM is missing.
uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int count);
