// The launcher run: window, model and theme for one run of the UI loop, and the hand-back of the
// settings, the image to boot and the executable to relaunch.
#include "launcher/launcher_capi.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/launcher_theme.h"

namespace {

// The executable a run that ended with a relaunch names; outlives the run for the build driver.
char g_last_relaunch_exe[512];

void copy_cut(char* out, size_t capacity, const char* text) {
    const size_t n = std::strlen(text);
    const size_t keep = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(out, text, keep);
    out[keep] = '\0';
}

}  // namespace

void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve == 0); }

int recomp_launcher_relaunch_exe(char* buffer, size_t capacity) {
    if (!buffer || capacity == 0 || !g_last_relaunch_exe[0]) return 0;
    copy_cut(buffer, capacity, g_last_relaunch_exe);
    return 1;
}

int recomp_launcher_run_window(const char* title, RecompLauncherCSettings* settings, RecompLauncherCGameInfo* info,
                               const char*, const char* disc_path, char* out, size_t out_size) {
    g_last_relaunch_exe[0] = '\0';
    launcher_boot_timing_mark("tui:run_window:enter");
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, title ? title : "Launcher", 1100, 880)) return RECOMP_LAUNCHER_NO_WINDOW;

    auto model = std::make_unique<LauncherModel>();  // tens of KiB: not on the stack
    if (info) launcher_platform_set_icon(&platform, info->icon_path);
    launcher_model_init(model.get(), settings, info, disc_path);
    launcher_binds_load(model.get(), info ? info->config_ini_path : nullptr, info ? info->keybinds_ini_path : nullptr);
    launcher_boot_timing_mark("tui:model+binds_ready");
    const LauncherTheme theme = launcher_theme_for_system(info ? info->system_id : nullptr);

    const int code = launcher_backend_run(&platform, model.get(), &theme);
    launcher_platform_close(&platform);
    // Play commits the mod selection; without it the changes made on the Mods page are gone.
    if (code != 1 && model->mods_pending)
        std::fprintf(stderr, "launcher: closed without Play: the mod changes made in this run were not applied\n");
    if (code != 1 && code != 3) return RECOMP_LAUNCHER_CLOSED;

    launcher_model_commit(model.get(), settings);
    if (out && out_size) {
        const char* image = launcher_model_effective_rom_path(model.get());
        copy_cut(out, out_size, image[0] ? image : disc_path ? disc_path : "");
    }
    if (code == 1) return RECOMP_LAUNCHER_PLAY;
    if (model->relaunch_path[0]) copy_cut(g_last_relaunch_exe, sizeof g_last_relaunch_exe, model->relaunch_path);
    return RECOMP_LAUNCHER_RELAUNCH;
}
