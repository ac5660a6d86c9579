#pragma once
// The launcher's settings record: start-up translates the effective settings of this run into
// RecompLauncherCSettings for the launcher and, after Play, translates the record back into a
// settings snapshot (written to settings.toml), the live switches, bios.cfg and disc.cfg.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "launcher/launcher_ng_capi.h"

struct LaunchConfig;
struct StartupChoices;
struct PsxNetplayConfig;

// The launcher entry start-up calls (recomp_launcher_run_window, or a stand-in in tests).
using LauncherRunFn = int (*)(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                              const char* exe_dir, const char* disc_path, char* out, size_t out_size);

// The records of one launcher run and the strings the game info points to.
struct LauncherSession {
    KestrovanV4::UserSettings snapshot;
    RecompLauncherCSettings settings{};
    RecompLauncherCGameInfo info{};
    std::string title, subtitle, window_title, config_ini, keybinds_ini, disc_path, media_error;
    std::vector<std::string> language_labels;
    std::vector<const char*> language_ptrs;
    std::vector<std::string> roster_paths;
    std::vector<RecompLauncherCDiscEntry> roster;
    // What the launcher was handed, to tell a change made there from the run's own values: the
    // host shortcuts' keys and the language (PSX_LANG's, when it names one of the game's).
    int32_t shortcut_keys[4] = {};
    int32_t language_index = 0;
    bool language_from_env = false;
};

// The four host shortcuts (Rewind, Save states, Fast-forward, Fast-forward toggle) as the hotkey
// actions and config.ini [KeyMap] keys that hold their keys.
extern const int kLauncherShortcutActions[4];
extern const char* const kLauncherShortcutKeyMapNames[4];

// Why the files written beside the executable after Play (settings.toml, bios.cfg, disc.cfg)
// cannot be written there: empty when they can. Tries a small file in the folder.
std::string launcher_settings_write_problem(const std::filesystem::path& settings_toml);

// The effective settings of this run, as the launcher's snapshot: the live switches and the
// runtime's current choices, marked present (skip-FMV without its mark).
KestrovanV4::UserSettings launcher_settings_snapshot(const LaunchConfig& launch);
// The record from the snapshot and the live values (zeroed first).
void launcher_build_settings_record(const KestrovanV4::UserSettings& snapshot, const LaunchConfig& launch,
                                    RecompLauncherCSettings* out);
// A hotkey pad code made valid: 0, 1..26, 100..111 and 1001 up pass; anything else is the default.
int32_t launcher_valid_pad_code(int64_t code, int32_t fallback);

// Builds both records before the run (BIOS prefill, game info, readiness checks, build driver).
void launcher_prepare_session(LauncherSession& session, LaunchConfig& launch, StartupChoices& choices,
                              const char* argv0);
// After Play: the record and the returned disc path back into the snapshot, the live switches,
// the start-up choices, bios.cfg, disc.cfg and settings.toml (beside the executable). Keys of
// settings.toml that the snapshot does not carry are kept.
void launcher_read_back(LauncherSession& session, const char* returned_path, LaunchConfig& launch,
                        StartupChoices& choices, PsxNetplayConfig* netplay, const char* argv0);

// Phase 8 of start-up once SDL is up: build the records, run the launcher, read back on Play.
// Returns the run result; on a relaunch `relaunch_target` holds what to start.
int launcher_run_phase(LaunchConfig& launch, StartupChoices& choices, PsxNetplayConfig* netplay, const char* argv0,
                       LauncherRunFn run, std::string* relaunch_target);
