#include "host_keymap.h"

// Placeholder until hotkeys land: the defaults stay.
void host_keymap_load(const char*) {}
