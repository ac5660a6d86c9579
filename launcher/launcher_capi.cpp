#include "launcher/launcher_capi.h"

// Placeholder until the launcher lands: there is no window, so the run goes on without it.
void recomp_launcher_set_preserve_sdl(int) {}

int recomp_launcher_run_window(const char*, RecompLauncherCSettings*, RecompLauncherCGameInfo*, const char*,
                               const char*, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    return RECOMP_LAUNCHER_NO_WINDOW;
}
