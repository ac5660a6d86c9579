/*
 * Gives the rewind calls empty bodies and zero results; with no state behind them, they can be
 * called in any order.
 */
#include "state/psx_rewind.h"

void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown() {}
void psx_rewind_note_frame() {}
void psx_rewind_poll() {}
void psx_rewind_move(int) {}
void psx_rewind_nav_held(int) {}
void psx_rewind_present_tick() {}
int psx_rewind_enabled() { return 0; }
int psx_rewind_is_open() { return 0; }
int psx_rewind_needs_present() { return 0; }
int psx_rewind_toggle() { return 0; }
int psx_rewind_cancel() { return 0; }
int psx_rewind_accept() { return 0; }

// A null out pointer is skipped, and the rest are cleared even though 0 is returned.
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

float psx_rewind_slide() { return 0.0f; }

