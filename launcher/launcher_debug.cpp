/*
 * Plays a script of commands against the running launcher. launcher_debug_init copies the script
 * and cuts it into commands in place; launcher_debug_step then runs them in order, with a wait
 * counter to let frames pass. Clicks, keys and drops are pushed as SDL events, so they take effect
 * only when the event queue is next read, while views, players and captures change the model
 * directly. The position, the counter and the text are static and shared by all these functions.
 */
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "launcher/launcher_gl.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform_sdl3.h"

// stb_image_write's in-memory encoder (exported by Debian's libstb, declared only with the
// implementation).
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace {

constexpr int kMaxCommands = 64;

// Holds the text that s_commands and pushed drop events point into, so overwriting it changes them
// too. A script beyond 2047 characters is cut.
char s_script[2048];
const char* s_commands[kMaxCommands];
// Number of commands, index of the next one to run, and frames still to skip.
int s_count, s_next, s_wait;
bool s_active;

// On a match `arg` points at the rest of the command: "wait:5" with "wait:" leaves "5". Otherwise
// `arg` is untouched.
bool has_prefix(const char* cmd, const char* prefix, const char** arg) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(cmd, prefix, n) != 0) return false;
    *arg = cmd + n;
    return true;
}

Uint32 window_id(const LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void do_view(LauncherModel* m, const char* name) {
    static const struct {
        const char* name;
        int view;
    } kViews[] = {{"dashboard", LAUNCHER_VIEW_DASHBOARD},
                  {"settings", LAUNCHER_VIEW_SETTINGS},
                  {"controller", LAUNCHER_VIEW_CONTROLLER},
                  {"assist_tools", LAUNCHER_VIEW_ASSIST_TOOLS},
                  {"credits", LAUNCHER_VIEW_CREDITS}};
    // A name outside the table leaves the view as it is.
    for (const auto& v : kViews)
        if (std::strcmp(name, v.name) == 0) launcher_model_set_view(m, v.view);
}

void do_size(LauncherPlatform* p, const char* arg) {
    int w = 0, h = 0;
    if (std::sscanf(arg, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || !p || !p->window) return;
    SDL_SetWindowSize(p->window, w, h);
    SDL_SyncWindow(p->window);  // the shot that follows must see the new size
    launcher_platform_refresh_metrics(p);
}

void do_click(LauncherPlatform* p, const char* arg) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) != 2) return;
    // Moves the real pointer too, so code that asks SDL for the mouse position agrees with the
    // events pushed below.
    if (p && p->window) SDL_WarpMouseInWindow(p->window, x, y);
    SDL_Event e{};
    e.motion.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.windowID = window_id(p);
    e.motion.x = x;
    e.motion.y = y;
    // Motion goes in before the press, so whatever lies under the pointer is known by the time the
    // button goes down.
    SDL_PushEvent(&e);
    for (const bool down : {true, false}) {
        e = SDL_Event{};
        e.button.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.windowID = window_id(p);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = down;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

void do_key(LauncherPlatform* p, const char* name) {
    SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    const SDL_Scancode sc = SDL_GetScancodeFromKey(key, nullptr);
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.key.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        e.key.windowID = window_id(p);
        // Scancode and keycode are both filled in, so a handler may look at either.
        e.key.scancode = sc;
        e.key.key = key;
        e.key.mod = SDL_KMOD_NONE;
        e.key.down = down;
        SDL_PushEvent(&e);
    }
}

void do_drop(LauncherPlatform* p, const char* path) {
    SDL_Event e{};
    e.drop.type = SDL_EVENT_DROP_FILE;
    e.drop.windowID = window_id(p);
    e.drop.data = path;  // points into the script text, which outlives the event
    SDL_PushEvent(&e);
}

}  // namespace

void launcher_debug_reset() {
    s_script[0] = '\0';
    s_count = s_next = s_wait = 0;
    s_active = false;
}

void launcher_debug_init() {
    const char* env = SDL_getenv("LNG_SCRIPT");
    if (!env || !*env) return;
    std::snprintf(s_script, sizeof s_script, "%s", env);
    s_count = 0;
    char* piece = s_script;
    while (piece) {
        char* semi = std::strchr(piece, ';');
        if (semi) *semi = '\0';
        while (*piece == ' ') ++piece;
        // Empty pieces take no slot: "view:settings;; quit" gives two commands. Those past the
        // 64th are dropped.
        if (*piece && s_count < kMaxCommands) s_commands[s_count++] = piece;
        piece = semi ? semi + 1 : nullptr;
    }
    s_active = s_count > 0;
    if (s_active) std::fprintf(stderr, "[dbg] script: %d commands\n", s_count);
}

bool launcher_debug_active() { return s_active; }
int launcher_debug_command_count() { return s_count; }
const char* launcher_debug_command(int i) { return i >= 0 && i < s_count ? s_commands[i] : nullptr; }

void launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
    // Once an exit code is set the script stops, so it cannot replace the outcome already chosen.
    if (!s_active || !m || m->exit_code != 0) return;
    // After "wait:3" the next three calls only count down, and the fourth runs the following
    // command.
    if (s_wait > 0) {
        --s_wait;
        return;
    }
    // The end is noticed one call after the last command, so that command still gets a frame to
    // take effect before the launcher closes.
    if (s_next >= s_count) {
        m->exit_code = 2;
        return;
    }
    const char* cmd = s_commands[s_next++];
    const char* arg = nullptr;
    if (has_prefix(cmd, "view:", &arg)) {
        do_view(m, arg);
    } else if (has_prefix(cmd, "player:", &arg)) {
        // Text that is not a number reads as 0 and so selects the first player.
        const int n = std::atoi(arg);
        m->player = n < 0 ? 0 : n > 7 ? 7 : n;
    } else if (has_prefix(cmd, "capbtn:", &arg)) {
        launcher_model_begin_capture(m, std::atoi(arg));
    } else if (has_prefix(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(m, unsigned(std::atoi(arg)));
    } else if (has_prefix(cmd, "size:", &arg)) {
        do_size(p, arg);
    } else if (has_prefix(cmd, "click:", &arg)) {
        do_click(p, arg);
    } else if (has_prefix(cmd, "key:", &arg)) {
        do_key(p, arg);
    } else if (has_prefix(cmd, "wait:", &arg)) {
        const int n = std::atoi(arg);
        s_wait = n > 0 ? n : 0;
    } else if (has_prefix(cmd, "drop:", &arg)) {
        do_drop(p, arg);
    } else if (has_prefix(cmd, "shot:", &arg)) {
        // Uses the size in pixels, not the window size, since the two differ on a scaled display
        // and the GL buffer is read in pixels.
        if (p && p->pixel_width > 0 && p->pixel_height > 0) launcher_capture_png(arg, p->pixel_width, p->pixel_height);
    } else if (std::strcmp(cmd, "quit") == 0) {
        m->exit_code = 2;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

bool launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    const char* shown = path ? path : "";
    // Widened before multiplying, so a large picture does not overflow int. Rows are packed at
    // three bytes per pixel without padding, matching the stride given to the encoder.
    const size_t bytes = size_t(width) * size_t(height) * 3;
    unsigned char* rgb = static_cast<unsigned char*>(std::malloc(bytes));
    int len = 0;
    unsigned char* png = nullptr;
    if (rgb && launcher_gl_read_rgb(width, height, rgb)) png = stbi_write_png_to_mem(rgb, width * 3, width, height, 3, &len);
    std::free(rgb);
    bool ok = false;
    if (png && path && *path) {
        if (std::FILE* f = std::fopen(path, "wb")) {
            const bool written = std::fwrite(png, 1, size_t(len), f) == size_t(len);
            // The result of fclose counts as well, because buffered data may reach a full disk
            // only at that point.
            ok = (std::fclose(f) == 0) && written;
            if (!ok) std::remove(path);  // never leave a partial picture
        }
    }
    std::free(png);
    if (ok) std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    else std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", shown);
    return ok;
}
