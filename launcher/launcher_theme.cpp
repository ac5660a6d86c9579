/*
 * Builds the launcher's colour and metric set for a system id. Each theme is a constant row of 13
 * RGB triples plus a scanline switch, and a small prefix matcher picks the row. The builder widens
 * the triples to RGBA, adds the four state colours and the sizes that do not vary by system, and
 * returns the result by value. Nothing here is mutable, so calls need no order and the same id
 * gives the same theme each time.
 */
#include "launcher/launcher_theme.h"

#include <cctype>

namespace {

using Rgb = float[3];

// Slots 0..12 of one theme and its scanline switch; slots 13..16 and the metrics are shared.
struct ThemeRow {
    // Position is meaning: slot[i] lands in colour[i], so the triples follow LauncherThemeColour
    // from LTC_BG (0) to LTC_TEXT_DIM (12). Reordering the enum means reordering each row below.
    Rgb slot[13];
    int32_t scanlines;
};

// Reading a row: the first triple is LTC_BG, the eighth LTC_ACCENT, the eleventh LTC_LINK, the
// last LTC_TEXT_DIM. Here accent and link are the same blue.
const ThemeRow kPlayStation = {{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f},
                                {0.11f, 0.153f, 0.251f},  {0.086f, 0.114f, 0.18f},  {0.129f, 0.176f, 0.271f},
                                {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},     {0.102f, 0.353f, 0.839f},
                                {1.0f, 1.0f, 1.0f},       {0.18f, 0.49f, 1.0f},     {0.91f, 0.925f, 0.961f},
                                {0.494f, 0.541f, 0.639f}},
                               0};
const ThemeRow kGameBoyAdvance = {{{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f},
                                   {0.145f, 0.133f, 0.247f}, {0.118f, 0.11f, 0.2f},    {0.161f, 0.149f, 0.271f},
                                   {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f}, {0.325f, 0.29f, 0.741f},
                                   {1.0f, 1.0f, 1.0f},       {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
                                   {0.525f, 0.51f, 0.647f}},
                                  0};
// The link differs from the accent: the accent is pink, the link is the violet that kDefault uses
// for both.
const ThemeRow kGameBoyColor = {{{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f},
                                 {0.157f, 0.106f, 0.176f}, {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f},
                                 {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f}, {0.643f, 0.157f, 0.451f},
                                 {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},  {0.937f, 0.918f, 0.945f},
                                 {0.596f, 0.541f, 0.62f}},
                                0};
// The accent is a bright green, so LTC_ON_ACCENT repeats the near-black background colour where
// most rows have white.
const ThemeRow kGameBoy = {{{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f},
                            {0.122f, 0.153f, 0.086f}, {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f},
                            {0.18f, 0.22f, 0.125f},   {0.545f, 0.675f, 0.059f}, {0.376f, 0.51f, 0.098f},
                            {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f},  {0.914f, 0.929f, 0.878f},
                            {0.545f, 0.573f, 0.475f}},
                           0};
const ThemeRow kGenesis = {{{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f},
                            {0.106f, 0.153f, 0.235f}, {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f},
                            {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},  {0.055f, 0.451f, 0.702f},
                            {1.0f, 1.0f, 1.0f},       {0.09f, 0.635f, 0.902f},  {0.914f, 0.929f, 0.961f},
                            {0.498f, 0.545f, 0.643f}},
                           1};
const ThemeRow kNintendoDs = {{{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f},
                               {0.114f, 0.133f, 0.157f}, {0.094f, 0.11f, 0.129f},  {0.133f, 0.165f, 0.192f},
                               {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f}, {0.047f, 0.553f, 0.667f},
                               {0.02f, 0.043f, 0.055f},  {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
                               {0.557f, 0.596f, 0.639f}},
                              0};
// LTC_PANEL is slightly darker than LTC_BG_GRADIENT here (red 0.098 against 0.106); in the other
// rows it is lighter.
const ThemeRow kNintendo64 = {{{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f},  {0.098f, 0.102f, 0.114f},
                               {0.145f, 0.153f, 0.169f}, {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f},
                               {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f}, {0.686f, 0.145f, 0.114f},
                               {1.0f, 1.0f, 1.0f},       {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
                               {0.541f, 0.557f, 0.596f}},
                              0};
const ThemeRow kNes = {{{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f},
                        {0.149f, 0.161f, 0.18f},  {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f},
                        {0.2f, 0.216f, 0.239f},   {0.898f, 0.196f, 0.153f}, {0.659f, 0.118f, 0.09f},
                        {1.0f, 1.0f, 1.0f},       {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
                        {0.541f, 0.557f, 0.588f}},
                       1};
// Scanlines are on here, as in the Genesis and NES rows; the other rows leave them off.
const ThemeRow kDefault = {{{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f},  {0.078f, 0.102f, 0.157f},
                            {0.125f, 0.165f, 0.243f}, {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f},
                            {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},  {0.431f, 0.247f, 0.812f},
                            {1.0f, 1.0f, 1.0f},       {0.604f, 0.361f, 1.0f},  {0.925f, 0.933f, 0.965f},
                            {0.529f, 0.565f, 0.659f}},
                           1};

// Matches a prefix and ignores what follows: "PSX" and "ps1" both give kPlayStation, while "snes"
// starts with s and falls to kDefault. The returned reference stays valid because the rows are
// constants at namespace scope.
const ThemeRow& row_for(const char* id) {
    // tolower is undefined for negative values other than EOF, so the char is made unsigned first.
    auto at = [id](int i) { return id ? char(std::tolower(static_cast<unsigned char>(id[i]))) : '\0'; };
    if (!id || !id[0]) return kDefault;
    // Each letter is read only when the one before it is not the terminator, so a one-letter id
    // such as "n" is not read past its end.
    const char a = at(0), b = a ? at(1) : '\0', c = b ? at(2) : '\0';
    if (a == 'p' && b == 's') return kPlayStation;
    // The third letter decides among the three handhelds; "gb" and "gbp" both end at kGameBoy
    // because neither a nor c follows.
    if (a == 'g' && b == 'b') return c == 'a' ? kGameBoyAdvance : c == 'c' ? kGameBoyColor : kGameBoy;
    if (a == 'g' && b == 'e') return kGenesis;
    // The three systems starting with n need all three letters: "n6" or "nd" alone gives kDefault.
    if (a == 'n' && b == 'd' && c == 's') return kNintendoDs;
    if (a == 'n' && b == '6' && c == '4') return kNintendo64;
    if (a == 'n' && b == 'e' && c == 's') return kNes;
    return kDefault;
}

}  // namespace

LauncherTheme launcher_theme_for_system(const char* system_id) {
    const ThemeRow& r = row_for(system_id);
    LauncherTheme t{};
    for (int i = 0; i < 13; ++i) {
        for (int k = 0; k < 3; ++k) t.colour[i][k] = r.slot[i][k];
        // The rows carry no alpha, so the colours taken from them are made opaque here.
        t.colour[i][3] = 1.0f;
    }
    // In enum order from LTC_GOOD to LTC_SHADOW. The shadow is black at 18 percent, the one
    // translucent colour of the theme.
    const float shared[4][4] = {{0.275f, 0.89f, 0.608f, 1.0f},
                                {0.961f, 0.698f, 0.235f, 1.0f},
                                {0.22f, 0.882f, 0.902f, 1.0f},
                                {0.0f, 0.0f, 0.0f, 0.18f}};
    // LTC_GOOD is 13, so i = 3 fills slot 16, the last before LTC_COUNT. Adding a colour to the
    // enum without extending these tables leaves a slot transparent black, from the zeroed t.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) t.colour[LTC_GOOD + i][k] = shared[i][k];
    t.space_xs = 4.0f;
    t.space_sm = 8.0f;
    t.space_md = 16.0f;
    t.space_lg = 24.0f;
    t.radius_sm = 6.0f;
    t.radius_lg = 14.0f;
    t.row_height = 44.0f;
    t.font_size = 18.0f;
    t.metric_34 = 34.0f;
    t.metric_13 = 13.0f;
    t.focus_ring_width = 2.5f;
    t.scanlines = r.scanlines;
    return t;
}
