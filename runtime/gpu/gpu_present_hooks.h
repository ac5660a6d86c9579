#pragma once
// What the presenters draw over the picture and where a screenshot goes: the frontend's messages,
// volume bar and screenshot requests, the save-state menu and rewind overlays. The layers above
// fill these entries when they register (state_register_hooks, frontend_register_hooks); an
// unfilled entry draws nothing and takes no screenshot (the backends' own tests, the tools).
#include <cstdint>

struct GpuPresentHooks {
    using Image = int (*)(const uint32_t** pixels, int* width, int* height);
    // A requested screenshot's path (1 when one is pending) and its outcome.
    int (*shot_take)(char* path, int size);
    int (*shot_done)(int ok);
    int (*png_write_rgb)(const char* path, const uint8_t* rgb, int width, int height);
    // 1 while the vblank paces presentation, so no frame may be skipped as unchanged.
    int (*vsync_owns_cadence)();
    // The frontend's message and volume bar, their scale for a window height, and the redraw flag.
    int (*osd_needs_present)();
    Image osd_image;
    Image osd_volume_image;
    int (*osd_present_done)();
    void (*osd_scale_for)(int height, int* scale, int* margin);
    Image savestate_menu_image;
    Image rewind_image;
};
extern GpuPresentHooks g_gpu_present_hooks;
