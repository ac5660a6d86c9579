#pragma once
// Rewind entry points that the frontend and the presenters call. Rewind is not part of this
// configuration: nothing is recorded, and every query reports that there is nothing to show.
#include <cstdint>

void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_set_enabled(int on);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown();
void psx_rewind_note_frame();
void psx_rewind_poll();
void psx_rewind_move(int step);
void psx_rewind_nav_held(int held);
void psx_rewind_present_tick();
int psx_rewind_enabled();
int psx_rewind_is_open();
int psx_rewind_needs_present();
int psx_rewind_toggle();
int psx_rewind_cancel();
int psx_rewind_accept();
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
float psx_rewind_slide();
