#pragma once
#include <cstdint>

struct CPUState;

// Per-dispatch work of the text translator (pending message and glyph patches).
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
// Glyph patches falling into a rectangle just uploaded to VRAM.
void text_xlate_vram_upload(int x, int y, int w, int h);

// Tables under <root>/translations; PSX_LANG wins over the language given.
int text_xlate_init(const char* root, const char* language);
void text_xlate_set_language(const char* language);
