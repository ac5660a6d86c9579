#pragma once
// Text translation: tables under <project root>/translations replace the game's Shift-JIS text
// at function dispatch (pointer swaps to a scratch copy below the guest stack), in place in guest
// RAM (labels, messages, separators) and in glyph pictures uploaded to VRAM. The tables sit under
// one mutex; the hook tests two atomic flags first, so with nothing loaded it costs two loads.
#include <cstdint>

struct CPUState;

// Once at start-up: the language (PSX_LANG wins) and <root>/translations, then a table load.
void text_xlate_init(const char* root, const char* language);
// After the launcher and the mod commit: reloads when the language changes (PSX_LANG wins).
void text_xlate_set_language(const char* language);
// Before every dispatched guest function: may point a0..a3 at translations and write RAM.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t target);
// After every CPU-to-VRAM transfer: glyph patches inside the rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The debug server's report ("stats", "reload", "vpatch", "glyph", "todo", anything else: every
// captured record): one JSON value cut to cap bytes; returns its full length.
int text_xlate_debug_json(const char* sub, char* buf, int cap);
