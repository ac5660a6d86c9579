#include "frontend_services.h"

#include "frontend_savestate.h"

#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_vk_renderer.h"
#include "host_audio.h"
#include "mods/mod_runtime.h"
#include "presentation.h"

namespace {

// Audio rendered up to the state's moment, so a load of it renders from there on what this run does.
void frontend_before_state_save() { sdl_audio_pump_midframe(); }

void frontend_on_state_loaded() {
    mod_runtime_on_savestate_loaded();
    presentation_notify_state_loaded();
    smooth_60_reset();
    s_frame_pacer = 0;
    fps_readout_restart();
    host_audio_resync_guest_time();
    gpu_depth24_on_savestate_loaded();
    presentation_depth24_resync();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    post_load_probe_arm();
}

void frontend_on_rb_snap_loaded() {
    host_audio_resync_guest_time();
    gpu_depth24_on_savestate_loaded();
    presentation_depth24_resync();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
}

}  // namespace

void frontend_install_state_hooks() {
    psx_frontend_set_state_hooks({frontend_before_state_save, frontend_on_state_loaded, frontend_on_rb_snap_loaded});
}
