#include "host_osd.h"

#include <cstdio>

// Placeholder until the on-screen display lands: messages go to stderr instead of the screen,
// the volume stays full.
void host_osd_push(const char* text, int) {
    if (text) std::fprintf(stderr, "kestrovan: osd: %s\n", text);
}
void host_osd_set_status(const char*) {}
void host_osd_draw_sdl(SDL_Renderer*) {}
int host_volume_get() { return 100; }
void host_volume_adjust(int) {}
