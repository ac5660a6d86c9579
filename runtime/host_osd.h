#pragma once
// On-screen display: a timed message, a persistent status line and a volume bar, drawn as ARGB
// images (0xAARRGGBB, rows top to bottom) that the presenters fetch, plus the host volume.
#include <cstdint>

struct SDL_Renderer;

// The form of every overlay image getter: non-zero with the image, 0 with null and 0 x 0.
using OsdImageFn = int (*)(const uint32_t** pixels, int* width, int* height);

constexpr int kOsdDefaultMs = 2000;
constexpr int kOsdTextMax = 63;  // characters kept of a message or status

// Shows a message for `ms` milliseconds (2000 when 0 or less); null or empty text: nothing.
void host_osd_push(const char* text, int ms);
// Non-empty: the status line, returning the text's length. Null or empty: clears it, returning
// whether one was shown.
int host_osd_set_status(const char* text);
// Shows the volume bar; returns its expiry time (SDL milliseconds).
uint32_t host_osd_show_volume(int percent, int ms);
int host_volume_get();  // 0..100
void host_volume_set(int volume);
int host_volume_adjust(int step);  // shows the bar; returns the new volume

// A presenter must draw an overlay this frame (also once more after the last item went).
int host_osd_needs_present();
int host_osd_image(const uint32_t** pixels, int* width, int* height);
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// After a presenter drew the overlays: whether anything is still shown.
int host_osd_present_done();
// Draws every overlay (and the save-state menu) with the software presenter's renderer.
void host_osd_draw_sdl(SDL_Renderer* renderer);

// The integer scale and margin of the overlays for a reference height.
void host_osd_scale_for(int height, int* scale, int* margin);
// The message shown now ("" when none).
const char* host_osd_message();
// Forgets every item and the volume (tests).
void host_osd_reset();
