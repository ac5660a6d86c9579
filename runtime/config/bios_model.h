#pragma once
// BIOS file matching by model token; start-up's BIOS resolution uses the same search.
#include <filesystem>
#include <string>

namespace KestrovanV4 {

// The file name's stem after its last '-' (the whole stem without one), in capitals.
std::string bios_model_token(const std::filesystem::path& path);

// First .bin/.rom file (any letter case) in `folder` whose model token equals `token`; empty when none.
// Entries are examined in name order so the answer does not depend on directory order.
std::filesystem::path find_bios_rom_candidate(const std::filesystem::path& folder, const std::string& token);

}  // namespace KestrovanV4
