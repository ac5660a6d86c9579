#include "mods/mod_gpu_hooks.h"

// Placeholders until the mod runtime and the translator exist: no plugins, no glyph patches.
__attribute__((weak)) void mod_runtime_on_vblank() {}
__attribute__((weak)) void text_xlate_vram_upload(int, int, int, int) {}
