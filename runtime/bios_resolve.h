#pragma once
// Which BIOS image to boot: the registry of linked backends decides, by size and CRC-32.
#include <cstdint>
#include <filesystem>
#include <string>

struct PsxBiosBackend;

extern bool s_openbios_allowed;          // game.toml [runtime] openbios
extern const char* s_bundled_bios_rel;   // "bios/openbios.bin"
extern std::string s_picker_game_name;   // the game's display name in notices

// Where a BIOS name given by the user or a file actually is (may not exist).
std::filesystem::path resolve_bios_path(const std::filesystem::path& name, const char* argv0);
// The registry entry whose image size and CRC-32 match the file's bytes, or null. The file's
// CRC and size are reported through the out-arguments when it could be read.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* out_crc,
                                            uint64_t* out_size);
// The retail images this build accepts, for notices.
std::string bios_accepted_images();
// The file matches a registry entry and that backend is now active; else the mismatch notice.
bool validate_bios_for_launch(const std::filesystem::path& path);
// The BIOS to boot with its backend active, or empty after a notice.
std::filesystem::path resolve_bios_for_runtime(const std::string& bios_arg, const char* argv0, bool use_arg);
// A retail image a non-bundled registry entry accepts, found near the executable, or empty.
std::filesystem::path discover_retail_bios_near(const char* argv0);
