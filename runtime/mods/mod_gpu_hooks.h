#pragma once

// Mod runtime and text translation calls made by the GPU core.
void mod_runtime_on_vblank();
void text_xlate_vram_upload(int x, int y, int w, int h);
