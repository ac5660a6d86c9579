#pragma once
// The overlay start-up worker: prepares capture, the shard loader and the code provider on a
// thread of its own while the launcher runs.
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayStartupConfig {
    std::filesystem::path project_root;
    std::string game_id;
    unsigned config_hash = 0;
    std::vector<unsigned> native_blocks;
    std::string backend;
    std::string autocompile_cmd;
    std::string autocompile_cmd_tcc;
    bool capture_history = false;
    std::string capture_persist_dir;
    std::filesystem::path game_toml;  // empty when none is in use
};

// Starts the one worker thread; returns whether one runs.
bool overlay_startup_worker_start(const OverlayStartupConfig& config, const char* argv0);
// Waits for the worker; the error it raised, if any, is returned for the main thread.
std::exception_ptr overlay_startup_worker_join();

// The worker's body (runs on the calling thread); throws std::runtime_error when no capture
// path is accepted.
void overlay_startup_worker_body(const OverlayStartupConfig& config, const std::filesystem::path& exe_dir);
// Where the capture file goes: the environment, then ".kestrovan.env"/".env" files, then
// beside the executable.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& project_root,
                                                   const std::filesystem::path& exe_dir, const std::string& game_id);
// The external compile command for a tier ("gcc" or "tcc"), as a stored text.
std::string overlay_compile_command(const std::string& tier, const std::filesystem::path& exe_dir,
                                    const std::filesystem::path& capture_path, const std::filesystem::path& game_toml);
