#pragma once
// The overlay start-up worker: prepares capture, the shard loader and the code provider while
// the launcher runs. Not built yet: nothing is started and join has nothing to wait for.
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
};

// Starts the one worker thread; returns whether one runs.
bool overlay_startup_worker_start(const OverlayStartupConfig& config, const char* argv0);
// Waits for the worker; the error it raised, if any, is returned for the main thread.
std::exception_ptr overlay_startup_worker_join();
