// read_manifest over a package folder built from the input: the text up to the first line "---"
// is manifest.toml; each later section "---" starts a file whose name is its first line (names
// outside [a-z0-9._/-] or holding ".." are dropped) and whose content is the rest. A manifest
// that reads must hold what the reader promises its users.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_packages.h"
#include "../fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;
using namespace KestrovanV4;

namespace {

const fs::path& package_dir() {
    static const fs::path dir = [] {
        return fuzz_scratch("manifest");
    }();
    return dir;
}

// Keeps every written file below the package folder: a leading slash would make `dir / name` drop
// dir, and ".." could climb out of it. The test is broad, so "a..b" is refused too.
bool plain_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name.find("..") != std::string::npos || name[0] == '/') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '/' || c == '-')) return false;
    return true;
}

// Failures are ignored: after a file "a", a section named "a/b" cannot get its folder, the open
// fails and nothing is written. A section named manifest.toml replaces the manifest text.
void write(const fs::path& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), std::streamsize(content.size()));
}

// Call this only on a package that read_manifest accepted; each broken promise aborts, which the
// fuzzer reports as a crash.
void check(const ModPackage& p) {
    if (p.format_version < 1 || p.format_version > 6 || !valid_id(p.id) || !parse_semver(p.version).valid ||
        p.name.empty() || p.targets.empty() || p.features.empty())
        std::abort();
    for (const auto& o : p.options)
        if (!find_feature(p, o.feature) || !valid_option_value(o, o.default_value)) std::abort();
    for (const auto& patch : p.patches) {
        if (patch.expected.empty() || !find_feature(p, patch.feature)) std::abort();
        // The replacement comes from exactly one source: literal bytes, an option's value or a
        // list of fields.
        const int forms = int(!patch.replace.empty()) + int(!patch.replace_from.option.empty()) + int(!patch.fields.empty());
        if (forms != 1) std::abort();
        if (!patch.replace.empty() && patch.replace.size() != patch.expected.size()) std::abort();
        // The sum is 64-bit so that it cannot wrap: address 0xFFFFFFFC with 4 expected bytes ends
        // at exactly 2^32 and passes, while 5 bytes abort.
        const uint64_t end = uint64_t(patch.address) + patch.expected.size();
        if (patch.target == ModPatchTarget::main_exe && end > (uint64_t(1) << 32)) std::abort();
        // A disc patch must stay within one sector. With 2048-byte sectors, address 2040 leaves
        // room for 8 bytes; a ninth would cross into the next.
        const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
        if (patch.target != ModPatchTarget::main_exe && uint64_t(patch.address) % sector + patch.expected.size() > sector)
            std::abort();
        // The option is looked up under the patch's own feature, so a condition cannot name one
        // that belongs only to another feature.
        for (const auto& [option, value] : patch.conditions) {
            const ModOption* o = find_option(p, patch.feature, option);
            if (!o || !valid_option_value(*o, value)) std::abort();
        }
    }
    for (const auto& o : p.overlays)
        if (!is_sha256_text(o.sha256) || o.size == 0 || !find_feature(p, o.feature)) std::abort();
    for (const auto& plugin : p.plugins)
        if (!valid_id(plugin.id) || !find_feature(p, plugin.feature)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const fs::path dir = package_dir();
    std::error_code ec;
    // Removes the previous input's files, which the new manifest could otherwise refer to.
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    // Without a separator, at is npos and the whole input becomes the manifest.
    size_t at = input.find("\n---\n");
    write(dir / "manifest.toml", input.substr(0, at));
    while (at != std::string::npos) {
        // Skips the five characters of the separator. Its last newline is not reused, so a "---"
        // line directly after it is taken as the section's name.
        const size_t start = at + 5;
        at = input.find("\n---\n", start);
        const std::string section = input.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const size_t eol = section.find('\n');
        const std::string name = section.substr(0, eol);
        // A section without a newline is all name and makes an empty file.
        if (plain_name(name)) write(dir / name, eol == std::string::npos ? std::string() : section.substr(eol + 1));
    }
    ModPackage p;
    std::string error;
    // A refusal must start its message with the manifest's path and a colon; rfind with position 0
    // matches only at the start.
    if (ModPackageManager::read_manifest(dir / "manifest.toml", p, &error)) {
        check(p);
    } else if (error.rfind((dir / "manifest.toml").string() + ": ", 0) != 0) {
        std::abort();
    }
    return 0;
}
