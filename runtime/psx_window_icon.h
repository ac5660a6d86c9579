#pragma once
#include <string>

struct SDL_Window;

// The product icon "kestrovan.png" in an "assets" folder beside the executable (or beside the
// AppImage it was started from). Searched on the first call only; later calls give that answer.
std::string psx_window_icon_path(const char* argv0);
// The search itself, uncached: APPIMAGE's folder, argv0's folder, SDL's base path or ".", then
// assets/kestrovan.png, kestrovan.png and ../assets/kestrovan.png there (regular files only).
std::string psx_window_icon_search(const char* argv0);
// Sets the icon on the window; does nothing without a window or an icon.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
