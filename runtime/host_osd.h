#pragma once

struct SDL_Renderer;

// On-screen display: short messages with a display time, a status line, and the host volume.
void host_osd_push(const char* text, int ms);
void host_osd_set_status(const char* text);  // null or empty clears it
// Draws the messages over the software presenter's frame.
void host_osd_draw_sdl(SDL_Renderer* renderer);
int host_volume_get();  // 0..100
void host_volume_adjust(int delta);
