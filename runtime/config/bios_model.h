#pragma once
// BIOS file matching by model token, shared by start-up's BIOS resolution and the BIOS profile reader.
#include <filesystem>
#include <string>

namespace KestrovanV4 {

// The file name's stem after its last '-' (the whole stem without one), in capitals.
std::string bios_model_token(const std::filesystem::path& path);

// First .bin/.rom file (any letter case) in `folder` whose model token equals `token`; empty when none.
// Entries are examined in name order so the answer does not depend on directory order.
std::filesystem::path find_bios_rom_candidate(const std::filesystem::path& folder, const std::string& token);

// The requested image when it exists, else a file with the same model token in its folder or in
// that folder's bios/ subfolder, else the request unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace KestrovanV4
