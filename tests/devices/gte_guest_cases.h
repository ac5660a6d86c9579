#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The case table of guest program gte_ops and the results the host GTE gives for it.
struct GteGuestProgram {
    uint32_t load_address = 0x80010000;
    std::vector<uint8_t> image;  // gte_ops.bin
    uint32_t results_address = 0;
    struct Case {
        uint32_t command;
        uint32_t input;  // guest address of 32 control words then 32 data words
    };
    std::vector<Case> cases;
    std::string error;  // non-empty when the image could not be read
};

GteGuestProgram gte_guest_load(const std::string& bin_path);

// 64 words per case, as the guest stores them: data registers 0-31, then control registers 0-31.
std::vector<uint32_t> gte_guest_expected(const GteGuestProgram& program);

std::string gte_guest_bin_path();
