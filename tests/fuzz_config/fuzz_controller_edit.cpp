// The game.toml controller edit on arbitrary text. The first input byte picks the key and value;
// the rest is the file. The edit must either leave the file's bytes alone or write a file whose
// [controller] table holds the value (read back with the TOML library on its own), and repeating
// the edit must settle.
#include <unistd.h>

#include <toml.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "config/config_loader.h"
#include "../fuzz/fuzz_scratch.h"

namespace {

const std::filesystem::path& work_file() {
    static const std::filesystem::path path = [] {
        return fuzz_scratch("edit.toml");
    }();
    return path;
}

std::string read_back(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kKeys[] = {"multitap_analog", "analog", "a", "lock_mode"};
    const char* key = kKeys[data[0] & 3];
    const bool value = (data[0] & 4) != 0;
    const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto& path = work_file();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

    const bool written = KestrovanV4::upsert_game_toml_controller_bool(path, key, value);
    const std::string after = read_back(path);
    if (!written) {
        if (after != before) std::abort();
        return 0;
    }
    try {
        std::istringstream in(after);
        const toml::value doc = toml::parse(in, "edited");
        if (toml::find<bool>(doc, "controller", key) != value) std::abort();
    } catch (const std::exception&) {
        std::abort();
    }
    // Repeating the edit settles: the second may still drop carriage returns of a CRLF file (the
    // table now exists and its lines are rebuilt), the third changes nothing.
    if (!KestrovanV4::upsert_game_toml_controller_bool(path, key, value)) std::abort();
    const std::string settled = read_back(path);
    if (!KestrovanV4::upsert_game_toml_controller_bool(path, key, value) || read_back(path) != settled) std::abort();
    return 0;
}
