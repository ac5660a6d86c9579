#pragma once
// The launcher's entry points the runtime calls; the records are in launcher_ng_capi.h.
#include <cstddef>

#include "launcher/launcher_ng_capi.h"

// Leave SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int preserve);
// Runs the launcher until it closes and returns a RecompLauncherCRunResult. On Play and on a
// relaunch the settings are handed back and `out` holds the image to boot; the executable of a
// relaunch is then read with recomp_launcher_relaunch_exe. `reserved` is not read.
int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char* reserved, const char* disc_path, char* out, size_t out_size);
// 1 with the executable the last run asked to relaunch (cut to capacity - 1 characters); 0 when
// there is none, `buffer` is null or `capacity` is 0.
int recomp_launcher_relaunch_exe(char* buffer, size_t capacity);
