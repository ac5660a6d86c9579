/*
 * Finds the icon file, decodes it to RGBA and hands it to an SDL window. psx_apply_window_icon
 * gets the path from psx_window_icon_path, which runs the search once per process. Each failure on
 * the way leaves the window's icon as it was.
 */
#include "psx_window_icon.h"

#include <SDL3/SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "host_file.h"

namespace fs = std::filesystem;

namespace {

// Icons larger than this are not an icon.
constexpr uint64_t kIconFileCap = 16u << 20;

// Made absolute first, because a bare program name has no parent folder. An empty result tells
// icon_base to try its next source.
fs::path parent_of_absolute(const char* p) {
    if (!p || !p[0]) return {};
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    if (ec) return {};
    return abs.parent_path();
}

// The first source that yields a folder wins, even if no icon lies there; later sources are not
// searched then.
fs::path icon_base(const char* argv0) {
    if (fs::path b = parent_of_absolute(std::getenv("APPIMAGE")); !b.empty()) return b;
    if (fs::path b = parent_of_absolute(argv0); !b.empty()) return b;
    if (const char* sdl_base = SDL_GetBasePath(); sdl_base && sdl_base[0]) {
        std::error_code ec;
        fs::path b = fs::absolute(sdl_base, ec);
        if (!ec && !b.empty()) return b;
    }
    return ".";
}

}  // namespace

std::string psx_window_icon_search(const char* argv0) {
    const fs::path base = icon_base(argv0);
    const fs::path candidates[] = {base / "assets" / "kestrovan.png", base / "kestrovan.png",
                                   base / ".." / "assets" / "kestrovan.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return c.string();
    }
    return {};
}

std::string psx_window_icon_path(const char* argv0) {
    static std::once_flag once;
    static std::string path;
    // An empty result is kept as well, so an icon added later is not found, and a different argv0
    // in later calls has no effect.
    std::call_once(once, [&] { path = psx_window_icon_search(argv0); });
    return path;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const std::string path = psx_window_icon_path(argv0);
    if (path.empty()) return;
    std::string bytes;
    if (KestrovanV4::host_read_file(path, kIconFileCap, bytes) != KestrovanV4::HostReadStatus::Ok || bytes.empty())
        return;
    int w = 0, h = 0, n = 0;
    // The final 4 asks for four channels whatever the file holds, which the RGBA32 format and the
    // row size of w * 4 below depend on.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &n, 4);
    if (!pixels) return;
    if (w > 0 && h > 0) {
        // The surface borrows the pixels without copying them, so they are freed only after it is
        // destroyed.
        if (SDL_Surface* s = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4)) {
            SDL_SetWindowIcon(window, s);
            SDL_DestroySurface(s);
        }
    }
    stbi_image_free(pixels);
}
