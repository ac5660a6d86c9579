#pragma once
// The mod runtime's one process-wide record: the package manager, the committed and pending
// plans, the per-sector indexes of the committed plan's disc patches, the fingerprints and disc
// paths, and the flags the hooks test first. Main thread only; no locks.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "mods/mod_packages_resolution.h"

namespace KestrovanV4 {

using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

// Where the entry-point writes of the committed plan stand.
enum class ModExeState : int32_t {
    pending = 0,   // not yet tried in this run (or tried after a load and refused)
    applied = 1,   // written, or there was nothing to write
    rejected = 2,  // a guard failed at the entry point: never written unguarded afterwards
};

struct RuntimeMods {
    ModPackageManager manager;
    ModResolution committed;
    ModResolution pending;
    ModSectorIndex disc_raw_writes;
    ModSectorIndex disc_user_writes;
    ModSectorIndex disc_raw_overlays;
    ModSectorIndex disc_user_overlays;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    bool disc_sha256_due = false;  // disc_path's image is fingerprinted when first needed (disc_fingerprint)
    std::filesystem::path derived_disc_path;
    uint32_t entry_pc = 0;
    bool initialized = false;
    bool main_exe_settled = false;
    ModExeState exe_state = ModExeState::pending;
    bool disc_patches_enabled = false;
    bool disc_guard_failed = false;
    const ModResolution::Plugin* current_plugin = nullptr;
};

// Created on first use, destroyed at process exit.
RuntimeMods& state();

// Rebuilds the four sector indexes from `committed`.
void rebuild_sector_indexes(RuntimeMods& mods);

// The fingerprint of the image at disc_path, read when first asked for; the fingerprints of the
// plans that waited for it are filled in with it.
const std::string& disc_fingerprint(RuntimeMods& mods);

}  // namespace KestrovanV4
