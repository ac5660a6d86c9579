#include "mods/text_xlate.h"

// Placeholder until the text translator lands: no tables are loaded.
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
void text_xlate_vram_upload(int, int, int, int) {}
int text_xlate_init(const char*, const char*) { return 0; }
void text_xlate_set_language(const char*) {}
