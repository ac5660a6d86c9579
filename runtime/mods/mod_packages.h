#pragma once
// Mod packages: the package manager. It reads package manifests (manifest.toml) into the model of
// mod_packages_model.h, with every rule checked when the manifest is read, so that the resolver
// and the mod runtime can trust the records.
#include <filesystem>
#include <string>

#include "mods/mod_packages_model.h"

namespace KestrovanV4 {

class ModPackageManager {
public:
    // Reads and checks one manifest.toml into `out` (reset first). Nothing is written to disk.
    // On failure `error` (when given) holds "<manifest path>: <message>" for the first broken
    // rule, in the reader's fixed order, and `out` is partly filled.
    static bool read_manifest(const std::filesystem::path& manifest, ModPackage& out, std::string* error = nullptr);
};

}  // namespace KestrovanV4
