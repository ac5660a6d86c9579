#pragma once
// The save-state slot menu's 640 x 480 ARGB panel: a title bar, three of the twelve slots with
// their thumbnails and save times, the selected slot highlighted, and a footer of controls. The
// frontend owns the keys; it tells the menu what is open and selected and asks for the picture.
#include <cstdint>

constexpr int kSaveMenuW = 640, kSaveMenuH = 480;

// Clamps the slot to 0..11; a change of either value marks the panel for redraw. Returns open.
int psx_savestate_menu_set_state(int open, int slot);
// After every successful save: the slots' pictures and times are read again at the next redraw.
void psx_savestate_menu_note_slots_changed();
int psx_savestate_menu_needs_present();
// The panel while open (redrawn first when marked): pixels, 640, 480 and 1; closed: null, 0, 0, 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
