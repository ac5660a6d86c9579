#include "host_frontend.h"

#include <SDL3/SDL.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/interrupts.h"
#include "debug/audio_trace.h"
#include "debug/latency_ring.h"
#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_services.h"
#include "frontend_state.h"
#include "frontend_tick.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/gpu_render.h"
#include "host_frame.h"
#include "host_audio.h"
#include "host_input.h"
#include "presentation.h"
#include "psx_window_icon.h"

namespace {

constexpr int kMinWindowW = 640;
constexpr int kDefaultWindowW = 1280;

void set_hints() {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_settings.video.aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_ENHANCED_REPORTS, "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
}

void open_audio() {
    audio_trace_init();
    if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
        std::fprintf(stderr, "kestrovan: audio unavailable (%s); running without sound\n", SDL_GetError());
        return;
    }
    if (!host_audio_open(g_settings.audio.freq))
        std::fprintf(stderr, "kestrovan: audio device could not be opened (%s); running without sound\n",
                     SDL_GetError());
}

// The software presenter's SDL renderer is SDL's first render driver (the hint's first name, else
// SDL's own order). Its GL driver wants a window made for GL at SDL's default attributes; any other
// window it destroys and makes again, loading SDL's GL library anew.
bool sdl_renderer_wants_gl_window() {
    const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    std::string first;
    if (hint && *hint) first.assign(hint, std::strcspn(hint, ","));
    else if (const char* name = SDL_GetNumRenderDrivers() > 0 ? SDL_GetRenderDriver(0) : nullptr) first = name;
    return first == "opengl";
}

// An X11 window made for GL has no background: until its first swap it shows what the screen held.
// A black background makes the server paint it black as soon as it is mapped (and on exposures,
// before the next frame covers them), so no GL frame is needed for that. False elsewhere.
bool x11_window_background_black(SDL_Window* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!window || !driver || std::strcmp(driver, "x11") != 0) return false;
    const SDL_PropertiesID props = SDL_GetWindowProperties(window);
    void* dpy = SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    const auto xwin = static_cast<unsigned long>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    const int screen = static_cast<int>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_SCREEN_NUMBER, 0));
    if (!dpy || !xwin) return false;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);  // SDL's, already loaded
    if (!x11) return false;
    using BlackFn = unsigned long (*)(void*, int);
    using SetFn = int (*)(void*, unsigned long, unsigned long);
    using WinFn = int (*)(void*, unsigned long);
    using FlushFn = int (*)(void*);
    const auto black = reinterpret_cast<BlackFn>(dlsym(x11, "XBlackPixel"));
    const auto set = reinterpret_cast<SetFn>(dlsym(x11, "XSetWindowBackground"));
    const auto clear = reinterpret_cast<WinFn>(dlsym(x11, "XClearWindow"));
    const auto flush = reinterpret_cast<FlushFn>(dlsym(x11, "XFlush"));
    const bool ok = black && set && clear && flush;
    if (ok) {
        set(dpy, xwin, black(dpy, screen));
        clear(dpy, xwin);
        flush(dpy);
    }
    dlclose(x11);
    return ok;
}

void start_hardware_presenters() {
    if (g_settings.video.renderer == 1) {
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        const double guest_hz = g_settings.frame_period_ms > 0.0 ? 1000.0 / g_settings.frame_period_ms : 59.94;
        gl_renderer_set_interpolation(g_settings.video.frame_interpolation, g_settings.video.frame_interpolation_blend,
                                      g_host_refresh_hz, g_settings.video.frame_interpolation_fps, guest_hz);
        // The context and its programs are built beside the guest's boot, which draws nothing for
        // its first frames; a build that fails is found at the first present (software from there).
        g_gl_active = gl_renderer_start_context(sdl_window, x11_window_background_black(sdl_window));
        if (!g_gl_active) {
            gr_set_backend(0);
            gl_renderer_set_cpu_auth_dual(0);
            g_settings.video.gl_fbo_present = 0;
        }
        g_settings.video.scale = gr_scale();
    } else if (g_settings.video.renderer == 2) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        g_vk_active = vk_renderer_init_context(sdl_window);
        if (!g_vk_active) gr_set_backend(0);
        g_settings.video.scale = gr_scale();
    }
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());
}

int start_software_presenter() {
    const int e = g_settings.video.scale >= 1 ? g_settings.video.scale : 1;
    if (!g_gl_active && !g_vk_active) {
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        const bool first_try = sdl_renderer != nullptr;
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return 1;
        }
        if (first_try && present_effective_swap_interval() >= 1) SDL_SetRenderVSync(sdl_renderer, 1);
        g_logical_w = g_settings.video.aspect_num * e * 480 / g_settings.video.aspect_den;
        SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, e * 480, SDL_LOGICAL_PRESENTATION_LETTERBOX);
    }
    sdl_pixel_buf = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(e) * e * kStageW * kStageH, 4));
    if (!sdl_pixel_buf) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", e);
        return 1;
    }
    if (!g_gl_active && !g_vk_active) {
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        kStageW * e, kStageH * e);
        if (!sdl_texture) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return 1;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_settings.video.aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    }
    return 0;
}

}  // namespace

void host_window_size(bool have_bounds, int usable_w, int usable_h, int configured_w, int num, int den, int* out_w,
                      int* out_h) {
    int w;
    if (have_bounds && usable_w > 0) {
        w = configured_w > 0 ? configured_w : usable_w;
        if (w < kMinWindowW) w = kMinWindowW;
        if (usable_h > 0) {
            if (w > usable_w) w = usable_w;
            if (usable_h < den * w / num) w = num * usable_h / den;
        } else if (configured_w <= 0) {
            w = kDefaultWindowW;
        }
    } else {
        w = configured_w > 0 ? (configured_w < kMinWindowW ? kMinWindowW : configured_w) : kDefaultWindowW;
    }
    *out_w = w;
    *out_h = den * w / num;
}

namespace {

std::thread* s_preload;  // never destroyed: main may leave with it still running

}  // namespace

void host_sdl_video_start() {
    set_hints();
    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);  // a failure is reported where the window is made
    // SDL looks up its thread-naming function on its first thread (the audio stream's, later):
    // done now, that lookup does not wait behind the driver's load for the loader's lock.
    if (SDL_Thread* t = SDL_CreateThread([](void*) { return 0; }, "kv-start", nullptr)) SDL_WaitThread(t, nullptr);
}

void host_gl_driver_preload_start() {
    // The proprietary driver has a GL of its own: Mesa's would only be loaded for nothing.
    if (s_preload || access("/proc/driver/nvidia", F_OK) == 0) return;
    try {
        s_preload = new std::thread([] {
            // The library the window will load, then Mesa's driver: one library under each
            // driver's name, in "dri" beside libGL unless the driver path says otherwise. The handles
            // stay open; the later loads find the same objects.
            const char* lib = std::getenv("SDL_OPENGL_LIBRARY");
            void* gl = dlopen(lib && *lib ? lib : "libGL.so.1", RTLD_NOW | RTLD_LOCAL);
            if (!gl) return;
            std::string dir;
            if (const char* p = std::getenv("LIBGL_DRIVERS_PATH"); p && *p) {
                dir.assign(p, std::strcspn(p, ":"));
            } else {
                link_map* m = nullptr;
                if (dlinfo(gl, RTLD_DI_LINKMAP, &m) == 0 && m && m->l_name && std::strrchr(m->l_name, '/'))
                    dir.assign(m->l_name, std::strrchr(m->l_name, '/')).append("/dri");
            }
            if (!dir.empty()) dlopen((dir + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        });
    } catch (const std::system_error&) {
        // No thread: the window loads them itself.
    }
}

void host_gl_driver_preload_join() {
    if (s_preload && s_preload->joinable()) s_preload->join();
}

void host_frontend_reset_for_boot() {
    frontend_register_hooks();
    s_frame_count = 0;
    s_frame_pacer = 0;
    fps_readout_restart();
    frame_policy_reset_for_boot();
    frontend_tick_reset_for_boot();
    presentation_reset_for_boot();
    host_audio_reset_for_boot();
}

int host_io_init_windowed(const char* argv0, const std::string& window_title) {
    set_hints();
    if (!SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) && !SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    load_input_config(argv0);
    refresh_player_devices();
    open_audio();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    sdl_audio_pump_midframe();

    SDL_WindowFlags flags = SDL_WINDOW_RESIZABLE;
    if (g_settings.video.renderer == 1) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        flags |= SDL_WINDOW_OPENGL;
    } else if (g_settings.video.renderer == 2) {
        flags |= SDL_WINDOW_VULKAN;
    } else if (sdl_renderer_wants_gl_window()) {
        SDL_GL_ResetAttributes();
        flags |= SDL_WINDOW_OPENGL;
    }
    const bool gl_for_sdl_renderer = g_settings.video.renderer == 0 && (flags & SDL_WINDOW_OPENGL);
    if (g_settings.video.fullscreen == 1 || g_settings.video.fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
    SDL_Rect usable{};
    const bool have_bounds = SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable);
    int w = 0, h = 0;
    host_window_size(have_bounds, usable.w, usable.h, g_settings.video.win_w, g_settings.video.aspect_num,
                     g_settings.video.aspect_den, &w, &h);
    sdl_window = SDL_CreateWindow(window_title.c_str(), w, h, flags);
    if (!sdl_window && (flags & SDL_WINDOW_VULKAN)) {
        // No usable Vulkan driver: say so and present in software in a plain window.
        std::fprintf(stderr, "kestrovan: vulkan: SDL_CreateWindow failed (%s); presenting in software\n",
                     SDL_GetError());
        g_settings.video.renderer = 0;
        gr_set_backend(0);
        flags &= ~static_cast<SDL_WindowFlags>(SDL_WINDOW_VULKAN);
        sdl_window = SDL_CreateWindow(window_title.c_str(), w, h, flags);
    }
    if (!sdl_window && gl_for_sdl_renderer) {
        // No GL for this window: SDL's renderer takes another driver on a plain one.
        flags &= ~static_cast<SDL_WindowFlags>(SDL_WINDOW_OPENGL);
        sdl_window = SDL_CreateWindow(window_title.c_str(), w, h, flags);
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, argv0);
    // SDL's renderer first waits for a pending maximise to be carried out, up to a second where no
    // window manager does it: the software presenter's renderer is made before the window is
    // maximised.
    const bool maximize = !(flags & SDL_WINDOW_FULLSCREEN) && !g_settings.video.win_w_explicit;
    const bool maximize_after_presenter = g_settings.video.renderer == 0;
    if (maximize && !maximize_after_presenter) SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    start_hardware_presenters();
    if (const int status = start_software_presenter()) return status;
    if (maximize && maximize_after_presenter) SDL_MaximizeWindow(sdl_window);
    report_present_cadence();
    // Black at once: the guest's first frame comes only after its boot, and a window never drawn
    // shows whatever the screen held.
    present_window_black();
    return 0;
}

namespace {
uint64_t s_cursor_moved_ms;  // SDL ticks of the last mouse motion
bool s_cursor_hidden;
}  // namespace

bool host_cursor_idle_hidden(bool fullscreen, uint64_t now_ms, uint64_t moved_ms) {
    return fullscreen && now_ms - moved_ms >= kCursorIdleMs;
}

void host_cursor_moved(uint64_t now_ms) {
    s_cursor_moved_ms = now_ms;
    if (s_cursor_hidden && SDL_ShowCursor()) s_cursor_hidden = false;
}

void host_cursor_update(uint64_t now_ms) {
    if (sdl_window) host_cursor_apply((SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0, now_ms);
}

void host_cursor_apply(bool fullscreen, uint64_t now_ms) {
    const bool hide = host_cursor_idle_hidden(fullscreen, now_ms, s_cursor_moved_ms);
    if (hide == s_cursor_hidden) return;
    if (hide ? SDL_HideCursor() : SDL_ShowCursor()) s_cursor_hidden = hide;
}

void host_frontend_close_audio_and_pads() {
    host_audio_close();
    close_player_gamepads();
}

void host_frontend_close_window() {
    if (g_gl_active) gl_renderer_shutdown();
    if (g_vk_active) vk_renderer_shutdown();
    g_gl_active = g_vk_active = 0;
    presentation_shutdown();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    SDL_Quit();
}
