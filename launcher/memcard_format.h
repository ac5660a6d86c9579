#pragma once
#include <stdint.h>
// The launcher's blank memory-card writer: the same 131,072 bytes the runtime lays out for a new
// card, so either side reads the other's blank cards as empty formatted cards.

// Writes a blank card image to `path`; 0 on success, -1 on failure. The image goes to a temporary
// name beside `path` first and is renamed over it, so a failed write never replaces a card.
int tesselui_memcard_format_file(const char* path);
