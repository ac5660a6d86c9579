// The console profile rows and the name tables of the launcher model. Only the PSX row is
// chosen for this game; the others stay so the model serves the same game descriptions the
// launcher library serves elsewhere.
#include "launcher/launcher_model.h"

namespace {

// The constant tables here describe one SystemProfile per console and supply the display names of
// views, buttons and hotkeys. Button, panel, file pattern and screen tables come first; row()
// combines them with common defaults, and the make_ functions then set the fields in which a
// console differs. The finished rows are reached through the pointer array near the end. Rows
// refer to the tables instead of copying them, so the tables must live as long as the program. In
// each button table the number after the name equals the entry's position, and bindings are stored
// by that position.
const SystemPadButton kPsxPadButtons[24] = {
    {"Up", 0, 0},           {"Down", 1, 0},          {"Left", 2, 0},           {"Right", 3, 0},
    {"Triangle", 4, 0},     {"Circle", 5, 0},        {"Cross", 6, 0},          {"Square", 7, 0},
    {"L1", 8, 0},           {"L2", 9, 0},            {"R1", 10, 0},            {"R2", 11, 0},
    {"L3", 12, 0},          {"R3", 13, 0},           {"Start", 14, 0},         {"Select", 15, 0},
    {"L-Stick Up", 16, 0},  {"L-Stick Down", 17, 0}, {"L-Stick Left", 18, 0},  {"L-Stick Right", 19, 0},
    {"R-Stick Up", 20, 0},  {"R-Stick Down", 21, 0}, {"R-Stick Left", 22, 0},  {"R-Stick Right", 23, 0},
};

// kButtonNames order: the snes, smsgg and vb rows.
const SystemPadButton kGenericPadButtons[12] = {
    {"Up", 0, 0}, {"Down", 1, 0}, {"Left", 2, 0}, {"Right", 3, 0},  {"A", 4, 0},      {"B", 5, 0},
    {"X", 6, 0},  {"Y", 7, 0},    {"L", 8, 0},    {"R", 9, 0},      {"Start", 10, 0}, {"Select", 11, 0},
};

// The C buttons take 10 to 13 and the stick 14 to 17, so this is the longest table after the PSX
// one and needs 18 binding slots per player.
const SystemPadButton kN64PadButtons[18] = {
    {"Up", 0, 0},       {"Down", 1, 0},       {"Left", 2, 0},         {"Right", 3, 0},        {"A", 4, 0},
    {"B", 5, 0},        {"Z", 6, 0},          {"L", 7, 0},            {"R", 8, 0},            {"Start", 9, 0},
    {"C-Up", 10, 0},    {"C-Down", 11, 0},    {"C-Left", 12, 0},      {"C-Right", 13, 0},     {"Stick Up", 14, 0},
    {"Stick Down", 15, 0}, {"Stick Left", 16, 0}, {"Stick Right", 17, 0},
};

// The order matters: Start sits at 7, ahead of X, Y, Z and Mode, so that the first 8 entries form
// the complete 3-button pad.
const SystemPadButton kGenesisPadButtons[12] = {
    {"Up", 0, 0}, {"Down", 1, 0}, {"Left", 2, 0}, {"Right", 3, 0}, {"A", 4, 0},     {"B", 5, 0},
    {"C", 6, 0},  {"Start", 7, 0}, {"X", 8, 0},   {"Y", 9, 0},     {"Z", 10, 0},    {"Mode", 11, 0},
};

// With no X and Y, L and R move up to 6 and 7, where the generic table has X and Y. A binding
// index therefore has a meaning only together with its row.
const SystemPadButton kGbaPadButtons[10] = {
    {"Up", 0, 0}, {"Down", 1, 0}, {"Left", 2, 0}, {"Right", 3, 0}, {"A", 4, 0},
    {"B", 5, 0},  {"L", 6, 0},    {"R", 7, 0},    {"Start", 8, 0}, {"Select", 9, 0},
};

// Shared by the nes, gbc and gb rows (eight inputs).
const SystemPadButton kEightPadButtons[8] = {
    {"Up", 0, 0}, {"Down", 1, 0}, {"Left", 2, 0}, {"Right", 3, 0},
    {"A", 4, 0},  {"B", 5, 0},    {"Start", 6, 0}, {"Select", 7, 0},
};

// The entries match the generic table one for one, so launcher_button_name also gives the right
// names for this row.
const SystemPadButton kNdsPadButtons[12] = {
    {"Up", 0, 0}, {"Down", 1, 0}, {"Left", 2, 0}, {"Right", 3, 0}, {"A", 4, 0},      {"B", 5, 0},
    {"X", 6, 0},  {"Y", 7, 0},    {"L", 8, 0},    {"R", 9, 0},     {"Start", 10, 0}, {"Select", 11, 0},
};

// Each mode holds the value kept in the settings, its label and how many leading buttons are in
// use. Mode 0 stops after Start with 8 inputs, and mode 1 uses all 12.
const SystemPadMode kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// The panel lists carry no count, so the closing nullptr is what ends them; a list without it
// would be read past its end.
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
// The console-specific panel follows the two common ones, here and in the list below.
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char* const kPanelsSettingsCommon[] = {"video", "audio", nullptr};
const char* const kPanelsSettingsHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};

// Unlike the panel lists, the pattern lists have no closing nullptr. Their length goes into the
// row as a separate number, which has to change along with the list.
const char* const kPsxDiscPatterns[] = {"*.cue", "*.bin", "*.car"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
// "*.bin" also stands in the PSX and Genesis lists, so the extension alone does not tell which
// console a file belongs to.
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
// Used by both the gbc and the gb row, so a change here reaches both.
const char* const kGbcPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};

const char* const kGbaScreenKinds[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// The gbc and gb rows share these seven names and pass the count 7 with them; a new name needs the
// new count in both rows.
const char* const kGbcScreenKinds[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White",
                                       "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};
const char* const kNesRendererLabels[] = {"Accelerated", "Software"};

// A dormant row with the common defaults.
constexpr SystemProfile row(const char* id, const char* label, const char* asset_id, const SystemPadButton* buttons,
                            int32_t button_count, const char* picture, int32_t players, int32_t ports,
                            int32_t save_kind, int32_t hotkey_flags, const char* const* dashboard,
                            const char* const* settings, const char* const* patterns, int32_t pattern_count,
                            const char* filter, const char* brand) {
    // The values are matched to the fields of SystemProfile by position. A field added in the
    // middle of that struct shifts everything after it, so this list and the PSX row, which is
    // written out in full, must change together with it.
    return SystemProfile{id,        label,    asset_id,          "ROM",   buttons, button_count, picture, nullptr,
                         nullptr,   players,  ports,             nullptr, 0,       save_kind,    0,       0,
                         nullptr,   hotkey_flags, dashboard,     settings, kPanelsControllerCommon, nullptr, 0,
                         patterns,  pattern_count, filter,       nullptr, 0,       brand,        nullptr};
}

// The pad modes are added after row() because its arguments have no place for them. The mode count
// must equal the size of kGenesisPadModes, since launcher_model_active_button_count walks the
// table by it.
SystemProfile make_genesis() {
    SystemProfile p = row("genesis", "SEGA GENESIS", "genesis", kGenesisPadButtons, 12, "pad_genesis.tga", 2, 1, 1, 0,
                          kPanelsDashboardCommon, kPanelsSettingsCommon, kGenesisPatterns, 4,
                          "Sega Genesis ROM (.bin/.md/.gen/.smd)", "brand_genesis.tga");
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = 2;
    p.ws_cells_offered = 1;
    return p;
}

// The profile is taken by value, so the caller's row is not changed and the result is a new one.
// Only the pointer to the names is stored, and the count must match their number.
SystemProfile make_with_screens(SystemProfile p, const char* const* kinds, int32_t count) {
    p.screen_kinds = kinds;
    p.screen_kind_count = count;
    return p;
}

// Two things differ from a plain row: the renderer choice gets its own labels, and the volume
// control is offered.
SystemProfile make_nes() {
    SystemProfile p = row("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", kEightPadButtons, 8, "pad_nes.tga", 2, 0, 1,
                          0, kPanelsDashboardCommon, kPanelsSettingsCommon, kNesPatterns, 1, "NES ROM (.nes)",
                          "brand_nes.tga");
    p.renderer_labels = kNesRendererLabels;
    p.volume_offered = 1;
    return p;
}

// One player and no save kind; beyond the plain row only the volume control is added.
SystemProfile make_nds() {
    SystemProfile p = row("nds", "NINTENDO DS", "nds", kNdsPadButtons, 12, "pad_nds.tga", 1, 0, 0, 0,
                          kPanelsDashboardNds, kPanelsSettingsNds, kNdsPatterns, 2, "Nintendo DS ROM (.nds .srl)",
                          "brand_nds.tga");
    p.volume_offered = 1;
    return p;
}

SystemProfile make_n64() {
    SystemProfile p = row("n64", "NINTENDO 64", "n64", kN64PadButtons, 18, "pad_n64.tga", 4, 2, 1, 0,
                          kPanelsDashboardN64, kPanelsSettingsCommon, kN64Patterns, 3, "N64 ROM (.z64 .n64 .v64)", "");
    p.wordmark_image = "wordmark_n64.tga";
    return p;
}

// The rows built by make_ functions may be filled in only while the program starts up. Another
// file's static initializer must not count on them, although their addresses in kSystemProfiles
// are valid from the start.
const SystemProfile kSystemProfileN64 = make_n64();
const SystemProfile kSystemProfileGenesis = make_genesis();
const SystemProfile kSystemProfileGba =
    make_with_screens(row("gba", "GAME BOY ADVANCE", "gba", kGbaPadButtons, 10, "pad_gba.tga", 1, 0, 1, 1013,
                          kPanelsDashboardCommon, kPanelsSettingsGba, kGbaPatterns, 3, "Game Boy Advance ROM (.gba)",
                          nullptr),
                      kGbaScreenKinds, 5);
const SystemProfile kSystemProfileNes = make_nes();
const SystemProfile kSystemProfileGbc =
    make_with_screens(row("gbc", "GAME BOY COLOR", "gbc", kEightPadButtons, 8, "pad_gbc.tga", 1, 0, 1, 0,
                          kPanelsDashboardCommon, kPanelsSettingsCommon, kGbcPatterns, 3,
                          "Game Boy Color ROM (.gbc/.gb)", "brand_gbc.tga"),
                      kGbcScreenKinds, 7);
const SystemProfile kSystemProfileGb =
    make_with_screens(row("gb", "GAME BOY", "gb", kEightPadButtons, 8, "pad_gb.tga", 1, 0, 1, 0,
                          kPanelsDashboardCommon, kPanelsSettingsCommon, kGbcPatterns, 3, "Game Boy ROM (.gb/.gbc)",
                          "brand_gb.tga"),
                      kGbcScreenKinds, 7);
const SystemProfile kSystemProfileNds = make_nds();
// This row and the vb row below have no file patterns and no filter text, so code that walks the
// patterns must go by the count, which is 0, and must not touch the null pointer.
const SystemProfile kSystemProfileSmsgg =
    row("smsgg", "MASTER SYSTEM", nullptr, kGenericPadButtons, 12, "pad.tga", 2, 0, 0, 2047, kPanelsDashboardCommon,
        kPanelsSettingsHotkeys, nullptr, 0, nullptr, nullptr);
const SystemProfile kSystemProfileVb =
    row("vb", "VIRTUAL BOY", nullptr, kGenericPadButtons, 12, "pad.tga", 2, 0, 0, 2047, kPanelsDashboardCommon,
        kPanelsSettingsHotkeys, nullptr, 0, nullptr, nullptr);

// launcher_view_name looks names up here by number, so the order has to follow the view numbers. A
// new name also needs a larger bound in that function.
const char* const kViewNames[7] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools", "Credits"};
// The position is the hotkey number that launcher_model_begin_hk_capture accepts, 0 to 15. Moving
// a name would put it on another hotkey.
const char* const kHotkeyNames[16] = {"Fullscreen",     "Reset",           "Pause",          "Pause (dimmed)",
                                      "Fast-forward",   "Window bigger",   "Window smaller", "Volume up",
                                      "Volume down",    "FPS readout",     "Toggle renderer", "Solar level up",
                                      "Solar level down", "Resume live solar", "Rewind",      "Save states menu"};
// This is the generic order and does not follow the selected row: index 7 is "Y" here but Start on
// Genesis and Square on PSX.
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};

}  // namespace

// Written out in full because it differs from row() in more than its arguments: the media word is
// "Disc" and there are separate pictures for the analog and the digital pad. The id "psx" is what
// the multitap and map-all code compares against, so it must stay exactly as it is.
const SystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxPadButtons, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga",
    8, 2, nullptr, 0, 2, 0, 1, nullptr, 0x8391, kPanelsDashboardPsx, kPanelsSettingsPsx, kPanelsControllerCommon,
    nullptr, 0, kPsxDiscPatterns, 3, "PlayStation disc image (.cue .bin .car)", nullptr, 0, "brand_psx.tga", nullptr};

// row() is constexpr and its arguments are constants, so this row is complete before any code
// runs, unlike those from the make_ functions.
const SystemProfile kSystemProfileSnes =
    row("snes", "SUPER NINTENDO", nullptr, kGenericPadButtons, 12, "pad.tga", 2, 1, 1, 2047, kPanelsDashboardCommon,
        kPanelsSettingsHotkeys, kSnesPatterns, 4, "SNES ROM (.sfc .smc .fig .swc)", nullptr);

// Each row appears once, and most of them can be reached from outside only through this array
// because they sit in the unnamed namespace. A new row needs an entry here and a larger size.
const SystemProfile* const kSystemProfiles[11] = {
    &kSystemProfilePsx, &kSystemProfileSnes, &kSystemProfileN64, &kSystemProfileGenesis,
    &kSystemProfileGba, &kSystemProfileNes,  &kSystemProfileGbc, &kSystemProfileGb,
    &kSystemProfileNds, &kSystemProfileSmsgg, &kSystemProfileVb,
};

// The index is unsigned, so a negative number passed by a caller turns into a very large one and
// gives "?" like any other index past the end. The two functions below work the same way.
const char* launcher_view_name(unsigned i) { return i < 7 ? kViewNames[i] : "?"; }
const char* launcher_button_name(unsigned i) { return i < 12 ? kButtonNames[i] : "?"; }
const char* launcher_hotkey_name(unsigned i) { return i < 16 ? kHotkeyNames[i] : "?"; }
