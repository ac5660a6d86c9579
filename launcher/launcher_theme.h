#pragma once
// The launcher UI's colours and metrics. The run entry builds one for the system profile and
// the UI loop keeps a pointer to it for the whole run.
#include <stdint.h>

enum LauncherThemeColour : int {
    LTC_BG = 0,           // window background and the clear colour; top of the gradient
    LTC_BG_GRADIENT,      // lower colour of the background gradient
    LTC_PANEL,            // child windows, popups, scrollbar track
    LTC_CARD,             // filled cards and tiles
    LTC_CONTROL,          // frame and button background
    LTC_CONTROL_HOVER,    // hovered and active frames, hovered buttons, headers
    LTC_BORDER,           // borders, separators, scrollbar grab
    LTC_ACCENT,           // check marks, pressed buttons, active headers, highlights
    LTC_ACCENT_DIM,       // darker accent fill
    LTC_ON_ACCENT,        // text drawn on the accent
    LTC_LINK,             // text links
    LTC_TEXT,             // normal text
    LTC_TEXT_DIM,         // secondary and disabled text
    LTC_GOOD,             // positive state mark
    LTC_WARN,             // negative state mark
    LTC_FOCUS,            // navigation cursor and focus outline
    LTC_SHADOW,           // shadows and the scanline overlay
    LTC_COUNT
};

struct LauncherTheme {
    float colour[LTC_COUNT][4];  // red, green, blue, alpha in 0..1
    float space_xs, space_sm, space_md, space_lg;
    float radius_sm, radius_lg;
    float row_height, font_size;
    float metric_34, metric_13;
    float focus_ring_width;
    int32_t scanlines;  // draw the scanline overlay in the shadow colour
};

// The theme of a system id, chosen by its first letters in any case: "ps" PlayStation, "gba",
// "gbc", "gb" Game Boy, "ge" Genesis, "nds", "n64", "nes"; anything else (or null) the default.
LauncherTheme launcher_theme_for_system(const char* system_id);
