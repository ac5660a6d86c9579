// Stands in for the launcher UI until it lands: the UI loop's frame cycle (events, file drops,
// window sizes, gamepads, the scripted step, present) with the theme's background in place of
// the drawn screens. There is nothing to press, so an unscripted run shows one frame and goes
// on as if Play were pressed; LNG_SCRIPT or LNG_SMOKE_FRAMES keep it running frame by frame.
#include <SDL3/SDL.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_gl.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher/launcher_theme.h"

namespace {

void route(LauncherPlatform* p, LauncherModel* m, const SDL_Event& e) {
    if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) p->quit_requested = true;
    else if (e.type == SDL_EVENT_DROP_FILE && e.drop.data && !m->job_running) launcher_model_set_rom(m, e.drop.data);
}

}  // namespace

int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    launcher_boot_timing_mark("tui:backend_run:begin");
    launcher_debug_init();
    const char* smoke = SDL_getenv("LNG_SMOKE_FRAMES");
    const int limit = smoke ? SDL_atoi(smoke) : 0;
    const bool play_at_once = !launcher_debug_active() && limit <= 0;

    LauncherPadInfo pads[8];
    int pad_count = 0, frames = 0;
    bool first = true;
    while (m->exit_code == 0 && !p->quit_requested) {
        if (limit > 0 && ++frames > limit) {
            m->exit_code = 2;
            break;
        }
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 16)) {
            route(p, m, e);
            while (SDL_PollEvent(&e)) route(p, m, e);
        }
        launcher_platform_refresh_metrics(p);
        pad_count = launcher_input_poll(pads, 8, m->gyro_offered != 0);
        launcher_binds_sync_psx_pad_sources(m, pads, pad_count);
        const float* bg = theme->colour[LTC_BG];
        launcher_gl_clear(p->pixel_width, p->pixel_height, bg[0], bg[1], bg[2], bg[3]);
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        if (first) launcher_boot_timing_mark("tui:first_swap");
        first = false;
        if (play_at_once && m->exit_code == 0 && launcher_model_prepare_rom_patch(m)) m->exit_code = 1;
    }
    if (p->quit_requested && m->exit_code == 0) m->exit_code = 2;
    if (m->exit_code == 1 || m->exit_code == 3) launcher_binds_prepare_psx_launch(m, pads, pad_count);
    launcher_input_shutdown();
    return m->exit_code;
}
