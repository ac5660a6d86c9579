#pragma once
// The resolution record: the complete, checked plan of what the enabled mods do to one game image
// (guarded writes into the executable and the disc, disc overlays, at most one derived disc,
// trusted plugins and chosen resource files), or the list of reasons it was refused. The mod
// runtime keeps a pending and a committed copy; it commits only a plan whose `ok` is true.
//
// A plan holds its packages by shared, read-only ownership, not by references into the manager's
// catalogue: the runtime keeps a committed plan while the launcher installs, removes and rescans.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_packages_model.h"

namespace KestrovanV4 {

struct ModResolution {
    // A guarded write. Whole: `fields` empty, `replace` as long as `expected`. Sparse: `replace`
    // empty, sorted non-overlapping `fields` inside `expected`; only the fields' bytes change.
    struct Write {
        struct Field {
            uint64_t offset = 0;  // from `address`
            ModBytes bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;  // guest address, raw-sector offset or user-data offset
        ModBytes expected;     // guard bytes from `address` on
        ModBytes replace;
        std::vector<Field> fields;
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        ModBytes bytes;               // the whole payload, read at resolve time
        std::string sha256;           // as the manifest records it
        std::string expected_sha256;  // of the stock bytes replaced, or empty
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
    };
    // One refused entry: shown to both the refused (package, feature) and the kept one.
    struct Diagnostic {
        std::string message;
        std::string resource;  // "plugin:<id>" or "<target>:0x<first>-0x<end>"
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };

    bool ok = false;
    std::string fingerprint;  // 64 hex digits when ok
    std::vector<std::shared_ptr<const ModPackage>> packages;  // dependencies first
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;
};

const char* mod_patch_target_name(ModPatchTarget target);

}  // namespace KestrovanV4
