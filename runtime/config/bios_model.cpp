/*
 * Settles which BIOS image to use when the requested file may be absent, by reducing file names to
 * a token and comparing those of nearby files.
 */
#include "config/bios_model.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace KestrovanV4 {
namespace {

std::string upper_ascii(std::string s) {
    // Changes ASCII letters alone, so the result does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string bios_model_token(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    // "bios-a1.bin" gives "A1"; a name ending in '-' gives an empty token.
    const size_t dash = stem.rfind('-');
    return upper_ascii(dash == std::string::npos ? stem : stem.substr(dash + 1));
}

std::filesystem::path find_bios_rom_candidate(const std::filesystem::path& folder, const std::string& token) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::filesystem::path> names;
    // A listing error ends the loop, and the names gathered so far are still searched.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path());
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
        const std::string ext = upper_ascii(p.extension().string());
        if (ext != ".BIN" && ext != ".ROM") continue;
        if (!std::filesystem::is_regular_file(p, ec)) continue;
        // An empty token matches nothing, rather than the first file without one.
        if (!token.empty() && bios_model_token(p) == token) return p;
    }
    return {};
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) return path;
    const std::string token = bios_model_token(path.filename());
    const std::filesystem::path parent = path.parent_path();
    std::filesystem::path hit = find_bios_rom_candidate(parent, token);
    // Reached only when the requested file's own folder has no match.
    if (hit.empty()) hit = find_bios_rom_candidate(parent / "bios", token);
    return hit.empty() ? path : hit;
}

}  // namespace KestrovanV4
