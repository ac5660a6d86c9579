#pragma once
// The launcher's window: one SDL3 window with an OpenGL 3.3 core context, sized to fit the
// screen, owned by one launcher run. Independent of the game's own window; nothing is shared.
//
// A null platform pointer makes every call here do nothing.

struct SDL_Window;
struct SDL_GLContextState;

struct LauncherPlatform {
    SDL_Window* window;
    SDL_GLContextState* gl_context;
    int width, height;              // logical units
    int pixel_width, pixel_height;  // drawable pixels (viewport, screenshots)
    float display_scale;            // 1.0 when SDL reports 0 or less
    bool quit_requested;            // set by the UI loop on a quit or close request
};

// Opens SDL (video, gamepad, sensor), the window and its GL context; `title` null gives
// "Launcher". The record is cleared first. On failure prints one "[launcher] SDL_... failed"
// line and returns false with null handles.
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
// Destroys the context, then the window, then shuts SDL down unless SDL is preserved.
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
// Sets the window icon from a PNG, TGA or JPEG file; nothing for a closed window or no path.
void launcher_platform_set_icon(LauncherPlatform* platform, const char* image_path);

// Whether closing the window (or failing to open it after SDL started) shuts SDL down; true
// until changed. recomp_launcher_set_preserve_sdl(1) clears it (launcher_capi.h).
void launcher_platform_set_quit_sdl(bool quit);
bool launcher_platform_quit_sdl();

// The window size for a requested size on a screen whose usable area is usable_w x usable_h:
// shrunk (keeping the aspect) to fit inside the area less a 64-pixel margin, but not below
// 820 x 600 where the area allows that. A request with a non-positive side, or an area that
// leaves nothing after the margin, keeps the requested size.
void launcher_platform_fit_size(int req_w, int req_h, int usable_w, int usable_h, int* out_w, int* out_h);
// The usable area: LNG_FORCE_USABLE_BOUNDS ("WxH", both positive) when set, else SDL's usable
// bounds of the primary display. False when neither gives one.
bool launcher_platform_usable_bounds(int* w, int* h);
