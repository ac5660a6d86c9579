#pragma once
// The launcher's entry points the runtime calls; the records are in launcher_ng_capi.h.
#include <cstddef>

#include "launcher/launcher_ng_capi.h"

// Leave SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int preserve);
// Runs the launcher until it closes and returns a RecompLauncherCRunResult; on Play the image to
// boot, on a relaunch the executable to start, is in `out`.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* exe_dir, const char* disc_path, char* out, size_t out_size);
