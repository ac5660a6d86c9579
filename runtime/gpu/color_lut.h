#pragma once
#include <cstdint>

// Screen-colour tables: the console's 15-bit display colours as a chosen screen shows them.
// One table holds 32,768 RGB entries indexed by the colour (red bits 0..4, green 5..9, blue
// 10..14) and a passthrough flag; it is built once per choice and looked up per pixel.

struct ColorLutParams {
    int kind;         // 0 raw, 1 crt, 2 composite, 3 trinitron
    double strength;  // 0..1; negative: the kind's default
    int color_space;  // 1 Display P3, anything else sRGB
};

inline constexpr int kColorLutEntries = 32768;

struct ColorLut {
    uint8_t rgb[kColorLutEntries * 3];
    uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305);

// "raw" 0, "crt" 1, "composite" 2, "trinitron" 3 (exact case); 0 and kind untouched otherwise.
int screen_kind_from_name(const char* name, int* kind);

// A new table (null when memory is short); a null record or kind 0 gives the passthrough table.
ColorLut* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint32_t colour, uint8_t* r, uint8_t* g, uint8_t* b);
