#include "launcher/launcher_capi.h"

#include "launcher/launcher_platform_sdl3.h"

void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve == 0); }

// Until the launcher run lands there is no window, so the run goes on without it.
int recomp_launcher_run_window(const char*, RecompLauncherCSettings*, RecompLauncherCGameInfo*, const char*,
                               const char*, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    return RECOMP_LAUNCHER_NO_WINDOW;
}
