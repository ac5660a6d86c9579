#pragma once
// The program's own files, which no file a debug command writes may replace: start-up names them
// once it has resolved them, before the server starts.
#include <filesystem>
#include <vector>

// A game's project as the build driver keeps it: game.toml, the boot EXE copy its `exe` names,
// and in its folder bios/, generated/, kestrovan/ and build-release/.
struct DebugProjectFiles {
    std::filesystem::path game_config;
    std::filesystem::path boot_exe;  // empty when game.toml could not be read
    std::filesystem::path root;      // the project root the loader found, when not game.toml's folder
};

struct DebugOwnFiles {
    std::filesystem::path bios;          // the BIOS image in use
    std::filesystem::path stock_disc;    // the disc start-up selected
    std::filesystem::path mounted_disc;  // the image mounted (a mod's derived disc, or the stock one)
    std::filesystem::path game_config;   // game.toml in use (empty when none)
    std::filesystem::path mods;          // the mods folder
    std::filesystem::path shard_cache;   // the native shard cache
    std::filesystem::path exe_dir;       // the Kestrovan folder (its bios/ and assets/ are protected)
    std::vector<DebugProjectFiles> projects;  // the one in use and the installed demo's
};

// Registers them with the diagnostic-write rule (host_file.h): a disc as its reader mounts it, with
// the cue that owns a track file and every file the cue names; bios/ beside the executable and in
// the current folder, assets/ beside the executable; each project's own files and folders.
void debug_files_protect(const DebugOwnFiles& own);
