#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Kestrovan {

// The 2048-byte PS-X EXE header, field names as in the published layout.
struct PS1ExeHeader {
    char magic[8];
    uint32_t zero[2];
    uint32_t pc0;
    uint32_t gp0;
    uint32_t t_addr;
    uint32_t t_size;
    uint32_t d_addr;
    uint32_t d_size;
    uint32_t b_addr;
    uint32_t b_size;
    uint32_t s_addr;
    uint32_t s_size;
    uint32_t saved_regs[5];          // 0x038..0x04B; word 0 is the configuration's default stack base
    uint8_t marker[0x7E0 - 0x4C];    // region marker text and spare bytes
    char guard_magic[8];             // "KSTVGRD1" when an analysis-guard trailer is present
    uint32_t guard_bytes;
    uint8_t spare[20];
};
static_assert(sizeof(PS1ExeHeader) == 2048);

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> payload;
    uint32_t analysis_guard_bytes = 0;

    bool validate(std::string& error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes, std::string& error);
    static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t text_size, std::string& error);

}  // namespace Kestrovan
