/*
 * Holds a table of single pixels with the exact word each must have after the rule scene is drawn,
 * and compares it with any VRAM reader. The caller draws first and then passes a function that
 * returns the word at (x, y). Differences come back as text, so a test can compare the result with
 * an empty string and have the failing rules named in its output. Because only listed pixels are
 * looked at, a stray pixel elsewhere goes unnoticed; that is why many drawn pixels are listed
 * together with an undrawn neighbour.
 */
#pragma once
// Pixels that the words of guest/tests/gpu/gpu_rules_data.h must leave in VRAM, worked by hand
// from the rasteriser's rules. Shared by the direct feed and the guest program's run.
#include <cstdint>
#include <string>
#include <vector>

// One expected pixel. The label goes into the failure text and need not be unique; the coordinates
// are absolute VRAM positions.
struct RulesPixel {
    const char* what;
    int x, y;
    // Compared as a whole word, bit 15 included: the masked pixels must still read 0x8004.
    uint16_t want;
};

// The background is nonzero, so an untouched pixel differs from one drawn in colour 0, such as the
// first pixel of the shaded line.
constexpr uint16_t kRulesBg = 0x0400, kRulesRed = 0x001F, kRulesGreen = 0x03E0, kRulesBlue = 0x7C00,
                   kRulesWhite = 0x7FFF;

// Built once on the first call and shared by later ones; the reference stays valid until the
// program ends.
inline const std::vector<RulesPixel>& rules_pixels() {
    // The two shading rules differ by one at the same place: on row 11 plain Gouraud gives 31 +
    // trunc(-3.1) = 28, the shaded textured edge trunc(27.9) = 27. The 4x2 line starts with err 2;
    // doubled, 4 equals dx, so x and y both step to (1,1). Walked from the other end the same tie
    // falls elsewhere, so the reversed line passes (3,1) and (1,0). In the window row, column 608
    // is u 8, which wraps to texel 0 and adds 1 to the background's red 4.
    static const std::vector<RulesPixel> t = {
        // Edge walk: row y covers ceil(left)..ceil(right) - 1.
        {"row 10 starts at the vertex", 60, 10, kRulesRed},   {"row 10 before", 59, 10, kRulesBg},
        {"row 10 last", 69, 10, kRulesRed},                   {"row 10 right vertex excluded", 70, 10, kRulesBg},
        {"row 11 left 60.75 -> 61", 61, 11, kRulesRed},       {"row 11 before", 60, 11, kRulesBg},
        {"row 11 right 68.25 -> ..68", 68, 11, kRulesRed},    {"row 11 after", 69, 11, kRulesBg},
        {"row 12 left 61.5 -> 62", 62, 12, kRulesRed},        {"row 12 before", 61, 12, kRulesBg},
        {"row 12 right 66.5 -> ..66", 66, 12, kRulesRed},     {"row 12 after", 67, 12, kRulesBg},
        {"row 13 left 62.25 -> 63", 63, 13, kRulesRed},       {"row 13 before", 62, 13, kRulesBg},
        {"row 13 right 64.75 -> ..64", 64, 13, kRulesRed},    {"row 13 after", 65, 13, kRulesBg},
        {"bottom vertex row excluded", 63, 14, kRulesBg},
        // Gouraud: integer channel at each edge, then cL + trunc((cR - cL) * t).
        {"gouraud row 10 x 0", 200, 10, 31},                  {"gouraud row 10 x 5: 31 + trunc(-15.5)", 205, 10, 16},
        {"gouraud row 10 x 9: 31 + trunc(-27.9)", 209, 10, 4},
        {"gouraud row 11 edge 31 + trunc(-3.1)", 200, 11, 28}, {"gouraud row 11 x 1: 28 + trunc(-3.11)", 201, 11, 25},
        {"gouraud row 11 x 5: 28 + trunc(-15.56)", 205, 11, 13}, {"gouraud row 11 x 8: 28 + trunc(-24.89)", 208, 11, 4},
        {"gouraud row 11 right edge excluded", 209, 11, kRulesBg},
        {"gouraud row 15 edge 31 + trunc(-15.5)", 200, 15, 16}, {"gouraud row 15 x 1", 201, 15, 13},
        {"gouraud row 15 x 4", 204, 15, 4},
        // Shaded textured: float channel at the edges, trunc(cL + (cR - cL) * t) per pixel.
        {"shaded tex row 11 edge trunc(27.9)", 300, 11, 27},  {"shaded tex row 11 x 1: trunc(24.8)", 301, 11, 24},
        {"shaded tex row 11 x 5: trunc(12.4)", 305, 11, 12},  {"shaded tex row 11 x 8: trunc(3.1)", 308, 11, 3},
        {"shaded tex row 15 edge trunc(15.5)", 300, 15, 15},  {"shaded tex row 15 x 1", 301, 15, 12},
        {"shaded tex row 15 x 4", 304, 15, 3},
        // Lines: err = dx - dy; e2 >= -dy steps x, e2 <= dx steps y; both ends drawn.
        {"line 4x2 (0,0)", 400, 10, kRulesWhite},             {"line 4x2 (1,1): tie steps both", 401, 11, kRulesWhite},
        {"line 4x2 (2,1)", 402, 11, kRulesWhite},             {"line 4x2 (3,2)", 403, 12, kRulesWhite},
        {"line 4x2 end", 404, 12, kRulesWhite},               {"line 4x2 not (1,0)", 401, 10, kRulesBg},
        {"reversed line start", 424, 12, kRulesWhite},        {"reversed line (3,1)", 423, 11, kRulesWhite},
        {"reversed line (2,1)", 422, 11, kRulesWhite},        {"reversed line (1,0)", 421, 10, kRulesWhite},
        {"reversed line end", 420, 10, kRulesWhite},          {"reversed line not (1,1)", 421, 11, kRulesBg},
        {"reversed line not (3,2)", 423, 12, kRulesBg},
        {"steep line (0,0)", 440, 10, kRulesWhite},           {"steep line (0,1)", 440, 11, kRulesWhite},
        {"steep line (1,2)", 441, 12, kRulesWhite},           {"steep line (1,3)", 441, 13, kRulesWhite},
        {"steep line (2,4)", 442, 14, kRulesWhite},           {"steep line end", 442, 15, kRulesWhite},
        {"steep line not (1,1)", 441, 11, kRulesBg},
        {"shaded line k 0", 460, 10, 0},                      {"shaded line k 1: trunc(31/4)", 461, 11, 7},
        {"shaded line k 2", 462, 11, 15},                     {"shaded line k 3", 463, 12, 23},
        {"shaded line end gets c1", 464, 12, 31},
        // Draw area 500..510 x 10..20, inclusive on every side.
        {"rect first column", 507, 12, kRulesGreen},          {"rect before", 506, 12, kRulesBg},
        {"rect at right edge x2", 510, 14, kRulesGreen},      {"rect past x2", 511, 14, kRulesBg},
        {"rect below its rows", 510, 15, kRulesBg},
        {"sprite corner", 504, 17, kRulesBlue},               {"sprite before", 503, 17, kRulesBg},
        {"sprite at x2, y2", 510, 20, kRulesBlue},            {"sprite past x2", 511, 20, kRulesBg},
        {"sprite past y2", 510, 21, kRulesBg},
        {"dot at x2", 510, 10, kRulesRed},                    {"dot past x2", 511, 10, kRulesBg},
        {"line at x1", 500, 16, kRulesWhite},                 {"line before x1", 499, 16, kRulesBg},
        {"line at x2", 510, 16, kRulesWhite},                 {"line past x2", 511, 16, kRulesBg},
        // Texture window u -> (u & 7) | 16, mask check, additive blend of bit-15 texels only.
        {"masked pixel kept", 600, 40, 0x8004},               {"odd texel opaque", 601, 40, 2 << 5},
        {"even texel blended 4 + 3", 602, 40, 7},             {"masked pixel kept", 603, 40, 0x8004},
        {"even texel blended 4 + 5", 604, 40, 9},             {"odd texel opaque", 605, 40, 6 << 5},
        {"masked pixel kept", 606, 40, 0x8004},               {"odd texel opaque", 607, 40, 8 << 5},
        {"window wraps: texel 0 blended 4 + 1", 608, 40, 5},   {"masked pixel kept", 609, 40, 0x8004},
        {"window wraps: texel 2", 610, 40, 7},                {"window wraps: texel 3", 611, 40, 4 << 5},
        {"past the rectangle", 612, 40, kRulesBg},
    };
    return t;
}

// One line per pixel that differs, empty when all match.
template <class Px>
std::string rules_mismatches(Px&& px) {
    // Collects all differences instead of stopping at the first, so one run shows whether a single
    // rule or a whole shape is off.
    std::string out;
    for (const RulesPixel& p : rules_pixels()) {
        // The reader may be any callable taking x and y; its result is narrowed to 16 bits before
        // the comparison.
        const uint16_t got = px(p.x, p.y);
        // Both values are printed in decimal: an untouched background pixel, 0x0400, shows as
        // 1024.
        if (got != p.want)
            out += std::string(p.what) + " at (" + std::to_string(p.x) + "," + std::to_string(p.y) + "): got " +
                   std::to_string(got) + " want " + std::to_string(p.want) + "\n";
    }
    return out;
}
