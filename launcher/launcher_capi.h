#pragma once
// The launcher's entry points the runtime calls.
#include <cstddef>

enum RecompLauncherCRunResult : int {
    RECOMP_LAUNCHER_PLAY = 0,
    RECOMP_LAUNCHER_CLOSED = 1,
    RECOMP_LAUNCHER_NO_WINDOW = 2,
    RECOMP_LAUNCHER_RELAUNCH = 3,
};

struct RecompLauncherCSettings;
struct RecompLauncherCGameInfo;

// Leave SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int preserve);
// Runs the launcher until it closes; on a relaunch the executable to start is in `out`.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* exe_dir, const char* disc_path, char* out, size_t out_size);
