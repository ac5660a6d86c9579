/*
 * Opens an SDL window with an OpenGL 3.3 core context, shrinks the requested size to fit the
 * primary display, and presents, measures and closes that window. Opening starts SDL, fits the
 * size, creates window and context in that order, then reads the metrics; closing undoes this in
 * reverse. The quit flag is shared by the whole process and decides whether closing, or failing to
 * create the window or context, also ends SDL.
 */
#include "launcher/launcher_platform_sdl3.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_gl.h"

namespace {

// When false, SDL stays initialised after the window goes, so other code in the process can keep
// using it.
bool s_quit_sdl = true;

constexpr int kFitMargin = 64;
constexpr int kMinWidth = 820;
constexpr int kMinHeight = 600;

void shut_sdl_if_owned() {
    if (s_quit_sdl) SDL_Quit();
}

}  // namespace

void launcher_platform_set_quit_sdl(bool quit) { s_quit_sdl = quit; }
bool launcher_platform_quit_sdl() { return s_quit_sdl; }

void launcher_platform_fit_size(int req_w, int req_h, int usable_w, int usable_h, int* out_w, int* out_h) {
    int w = req_w, h = req_h;
    const int avail_w = usable_w - kFitMargin, avail_h = usable_h - kFitMargin;
    // A request that already fits, or a size that is not positive, passes through unchanged.
    if (req_w > 0 && req_h > 0 && avail_w > 0 && avail_h > 0 && (req_w > avail_w || req_h > avail_h)) {
        // Single precision on purpose: the table of expected sizes was made that way.
        const float sx = float(avail_w) / float(req_w), sy = float(avail_h) / float(req_h);
        const float scale = sx < sy ? sx : sy;
        if (scale < 1.0f) {
            // One scale for both axes keeps the shape until the minimums apply. A 1600x720 request
            // on 1264x800 usable leaves 1200x736, so the scale is 0.75 and gives 1200x540; the
            // height is then raised to 600.
            const int sw = int(float(req_w) * scale), sh = int(float(req_h) * scale);
            w = (sw < kMinWidth && avail_w >= kMinWidth) ? kMinWidth : (avail_w < sw ? avail_w : sw);
            h = (sh < kMinHeight && avail_h >= kMinHeight) ? kMinHeight : (avail_h < sh ? avail_h : sh);
            // Truncation can reach zero for a very thin request when the available space is below
            // the minimum; the requested length is used then.
            if (w == 0) w = req_w;
            if (h == 0) h = req_h;
        }
    }
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
}

bool launcher_platform_usable_bounds(int* w, int* h) {
    if (const char* forced = SDL_getenv("LNG_FORCE_USABLE_BOUNDS"); forced && *forced) {
        int fw = 0, fh = 0;
        // Both numbers must parse and be positive, as in "1280x720"; otherwise the real display is
        // asked.
        if (std::sscanf(forced, "%dx%d", &fw, &fh) == 2 && fw > 0 && fh > 0) {
            *w = fw;
            *h = fh;
            return true;
        }
    }
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    SDL_Rect r{};
    // On failure the outputs stay untouched, and opening keeps the requested size.
    if (display == 0 || !SDL_GetDisplayUsableBounds(display, &r) || r.w <= 0 || r.h <= 0) return false;
    *w = r.w;
    *h = r.h;
    return true;
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return false;
    *p = LauncherPlatform{};
    launcher_boot_timing_mark("tui:platform_open:begin");

    SDL_SetMainReady();
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // These attributes must precede window creation, because SDL picks the window's pixel format
    // from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    int w = width, h = height;
    int usable_w = 0, usable_h = 0;
    if (width > 0 && height > 0 && launcher_platform_usable_bounds(&usable_w, &usable_h))
        launcher_platform_fit_size(width, height, usable_w, usable_h, &w, &h);

    p->window = SDL_CreateWindow(title ? title : "Launcher", w, h,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        shut_sdl_if_owned();
        return false;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        // Cleared so that a later close does not destroy the window twice.
        p->window = nullptr;
        shut_sdl_if_owned();
        return false;
    }
    SDL_GL_MakeCurrent(p->window, p->gl_context);
    SDL_GL_SetSwapInterval(1);
    launcher_gl_forget();  // a new context: entry points are looked up again on first use
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("tui:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    SDL_GetWindowSize(p->window, &p->width, &p->height);
    // Pixels can outnumber window units on a high-density display, so both sizes are kept.
    SDL_GetWindowSizeInPixels(p->window, &p->pixel_width, &p->pixel_height);
    const float scale = SDL_GetWindowDisplayScale(p->window);
    p->display_scale = scale > 0.0f ? scale : 1.0f;
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    // The context goes before its window, and the cached GL entry points are dropped with it.
    if (p->gl_context) {
        SDL_GL_DestroyContext(p->gl_context);
        p->gl_context = nullptr;
        launcher_gl_forget();
    }
    if (p->window) {
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
    }
    shut_sdl_if_owned();
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path) {
    if (!p || !p->window || !image_path || !*image_path) return;
    int w = 0, h = 0;
    unsigned char* pixels = launcher_image_load_rgba(image_path, &w, &h);
    if (!pixels) return;
    // The surface borrows the pixels without copying them, so they are freed only after it is
    // destroyed.
    if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4)) {
        SDL_SetWindowIcon(p->window, s);
        SDL_DestroySurface(s);
    }
    launcher_image_free(pixels);
}
