#pragma once
// The launcher's view, drawn with Dear ImGui: the frame loop (launcher_imgui.cpp), the page frame
// and its dialogs (launcher_imgui_frame.cpp), the panel registry with the Dashboard and Settings
// layouts and the footer (launcher_imgui_pages.cpp), the widgets, the panels, the first-run
// wizard and the built-in file picker. The view keeps no copy of a setting: every frame reads the
// LauncherModel afresh and every control calls one model operation, binds store edit or picker.
//
// Main thread only. The file-scope state below is shared by the drawing files of the view.
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_gl.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_theme.h"

struct LauncherModel;
struct LauncherPlatform;
union SDL_Event;
struct ImVec4;

// ---------------------------------------------------------------------------------------------
// Shared state of the view: g_view, below the types it holds (launcher_imgui.cpp).


// The theme's colours by role, optionally with the alpha scaled.
ImVec4 th_col(const LauncherTheme& theme, int role, float alpha_scale = 1.0f);
uint32_t th_u32(const LauncherTheme& theme, int role, float alpha_scale = 1.0f);
bool texture_usable(const LauncherTexture& t);

// ---------------------------------------------------------------------------------------------
// Frame loop and assets (launcher_imgui.cpp). launcher_backend_run is in launcher_backend.h.

const char* launcher_backend_name();
// An asset path beside the executable: backslashes become slashes; an absolute path ("/..." or
// "X:/...") comes back unchanged; anything else is the executable's folder, one slash, the path.
std::string asset(const char* relative);
// Rebuilds the font atlas (main font with the three merged ones) and the style from the theme.
void apply_scale(const LauncherTheme& theme, const char* main_font, const char* jp_font, const char* symbol_font,
                 const char* emoji_font);
// apply_scale with the window's own fonts, from assets/fonts beside the executable.
void apply_scale_with_asset_fonts(const LauncherTheme& theme);
// Routes one SDL event: quit and close, file drops, the three captures, else to ImGui.
void launcher_route_event(LauncherPlatform* platform, LauncherModel* model, const SDL_Event& e);
// The per-frame d-pad poll of a pending gamepad binding capture.
void launcher_capture_dpad_poll(LauncherModel* model);
// Frames the last launcher_backend_run presented, and what it returned.
int launcher_backend_frames_presented();
int launcher_backend_last_result();

// ---------------------------------------------------------------------------------------------
// Widgets (launcher_imgui_widgets.cpp).

void eyebrow_tracked(const char* text);
void state_mark(bool ok, const LauncherTheme& theme);
void np_copyable_readonly_input(const char* label, char* text, size_t size, const LauncherTheme& theme);
void stepper(const char* id, int value, const char* suffix, int* out_change);
void elide_left(const char* text, float width, char* out, size_t out_size);
// The lines `text` takes wrapped at `width` in the current font, as TextWrapped draws it (or
// TextUnformatted under a wrap position `width` right of the cursor); 0 for no text. In a frame.
int wrapped_line_count(const char* text, float width);
// The size image_fit_centered draws a texture at in a box (the box for an unusable texture).
float image_fit_width(const LauncherTexture& texture, float box_w, float box_h);
void image_fit_centered(const LauncherTexture& texture, float box_w, float box_h, float avail_w);
const char* settings_pad_button_label(int button);
void settings_pad_label(int code, char out[48]);
// A label in the theme's label colour aligned to the frame padding (the panels' row labels).
void row_label(const char* text);
// A tooltip on the last item, also while it is disabled; `delayed` waits for the normal delay.
void item_tooltip(const char* text, bool delayed = false);

// ---------------------------------------------------------------------------------------------
// Page frame (launcher_imgui_frame.cpp), pages, registry and footer (launcher_imgui_pages.cpp).

void draw_ui(LauncherModel* model, const LauncherTheme& theme, float width);

struct LauncherPanel {
    const char* id;
    int32_t page;    // 0 Dashboard, 1 Settings, 2 Controller
    int32_t column;  // 0 left, 1 right, 2 wide
    bool (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model);
void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, float width);
void draw_settings(LauncherModel* model, const LauncherTheme& theme);
void draw_footer(LauncherModel* model, const LauncherTheme& theme);
// The tooltip of a switched-off Play: the first precondition that is missing.
void launcher_play_disabled_reason(const LauncherModel* model, char* out, size_t size);

// Entry points for hosts that list the panels.
const LauncherPanel* launcher_panels_all();
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);

// ---------------------------------------------------------------------------------------------
// Panels.

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill);
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float label_width);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// Whether the display and audio panels have optional rows (they then size to their content).
bool display_has_optional_offers(const LauncherModel* model);
bool audio_has_optional_rows(const LauncherModel* model);
// The hotkeys panel: the profile's mask of shown hotkeys and the table's column count.
unsigned hotkey_mask(const LauncherModel* model);
int hotkey_columns(float width);

// The controller panel and the binding editor (launcher_imgui_controller.cpp).
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_source_selectables(LauncherModel* model, int player);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
// One gamepad entry of a player's source combo: remembered (PS1) and connected pads, one per GUID.
struct ControllerSource {
    char guid[40];
    char name[64];
    char label[96];  // the name shown, with "(disconnected)" when not plugged in
    uint32_t id;
    bool connected;
    bool taken;  // another visible player uses this pad
};
int controller_source_list(const LauncherModel* model, int player, ControllerSource out[32]);
// The pad picture of a player's card: generic, analog or digital.
const LauncherTexture& controller_pad_picture(const LauncherModel* model, int player);
// The title of a player's card: "PLAYER n", and for player 1 while netplay is available
// "PLAYER s / NETPLAY" with the seat this machine plays in.
void controller_card_title(const LauncherModel* model, int player, char* out, size_t size);
// That seat, 1-based: the launch record's seat, else the member named as the user, else 1.
int controller_netplay_local_seat(const LauncherModel* model);
// Player cards per row of the controller panel.
int controller_cards_per_row(float avail, float gap, int players);

// Other consoles' panels and controller-page sections (launcher_imgui_profiles.cpp).
// The host's Transfer Pak record as the launcher reads it: kind (4 bytes), title (64), trainer
// name (32) and ID (16), each text NUL-terminated.
struct TpakCart {
    bool recognised;
    int32_t kind;
    char title[64];
    char trainer[32];
    char id[16];
};
TpakCart tpak_cart(const LauncherModel* model, int slot);
float tpak_tile_width(float avail, float gap, int slots);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_tpak_tile(LauncherModel* model, const LauncherTheme& theme, int slot);
void draw_tpak_modal(LauncherModel* model, const LauncherTheme& theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
int solar_full_sun_shown(int stored);
// Motion meter output: -128 x rate x sensitivity, clamped to +-1536.
float gyro_output(float rate, float sensitivity);
// Columns of the generic binding table: floor(avail / column) within 1..4.
int generic_bind_columns(float avail, float column);
// Buttons in one cell of the generic table (a button per key slot, or the key and the gamepad
// button), and the table's column width for a label width and that many buttons.
int generic_bind_cell_buttons(int key_slots, bool pad_column);
float generic_bind_column_width(float label_w, int buttons);
void draw_generic_bindings(LauncherModel* model, const LauncherTheme& theme, int player);
// The mouse, motion and camera sections, and the light gun's, of the controller page.
void draw_profile_sections(LauncherModel* model, const LauncherTheme& theme, int player);
void draw_zapper_box(LauncherModel* model, const LauncherTheme& theme);

// Netplay screens (launcher_imgui_netplay*.cpp; their shared routines in launcher_netplay.h).
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
// The name, server, host, join, direct-join and room dialogs, in that order.
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_room_modal(LauncherModel* model, const LauncherTheme& theme);

// ---------------------------------------------------------------------------------------------
// Mods pages (launcher_imgui_mods.cpp).

void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
// An empty query matches; else the query occurs, ASCII case folded, in "name id author description".
bool mod_text_matches(const char* query, const RecompLauncherCModPackage& package);
// Manifest links open only as http or https pages.
bool mod_link_openable(const char* url);
// Clamped to [minimum, maximum] and snapped down to the step grid starting at the minimum.
long long mod_integer_commit(long long value, long long minimum, long long maximum, long long step);
// Base 10; an error or trailing characters give the minimum.
long long mod_integer_parse(const char* text, long long minimum);
// A resource's file patterns split at ',' with empty pieces dropped and no trimming.
std::vector<std::string> split_resource_patterns(const char* text);
void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);
bool draw_mod_integer_option(const RecompLauncherCModOption& option, char* out);
bool draw_mod_text_option(const RecompLauncherCModOption& option, char* out, size_t size);
// The features page's list: the kept features (hidden ones only while enabled, the search
// applied) in mod_feature_less order; clamps the selected feature into range.
struct ModFeatureListItem {
    int32_t index;  // the provider's index
    RecompLauncherCModFeature feature;
};
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* model);
// Enable all / Disable all, rolled back when one change fails.
void set_all_mod_features(LauncherModel* model, bool enable);
void draw_mod_feature_option(LauncherModel* model, const RecompLauncherCModFeature& feature,
                             const RecompLauncherCModOption& option);

// ---------------------------------------------------------------------------------------------
// Shader presets (launcher_imgui_display.cpp).

struct ShaderPresetEntry {
    std::string name;  // display name
    std::string path;  // generic path from the working directory
};
void refresh_shader_presets();
// "crt/royale-fast" -> "Crt Royale Fast".
std::string shader_preset_display_name(const std::string& relative_without_extension);

// ---------------------------------------------------------------------------------------------
// File pickers (launcher_imgui_picker.cpp).

enum BuiltinPickerKind : int32_t {
    PICK_GAME_FILE = 0,
    PICK_BIOS = 1,
    PICK_TOOLCHAIN_ZIP = 2,
    PICK_DISC_SLOT = 3,
};

struct BuiltinRomPicker {
    bool open = false;
    bool in_wizard = false;
    bool focus_file_field = false;
    BuiltinPickerKind kind = PICK_GAME_FILE;
    char title[96] = "Select game file";
    char folder[1024] = "";
    char selected[1024] = "";
    char error[256] = "";
    std::vector<std::string> patterns;
    std::string filter;
};

// ---------------------------------------------------------------------------------------------
// The view's own state, one record for the whole launcher window (launcher_imgui.cpp).

struct LauncherViewState {
    const LauncherTheme* th = nullptr;  // the running launcher's theme
    LauncherTexture boxart{}, pad{}, pad_analog{}, pad_digital{}, brand{}, wordmark{};
    LauncherTexture cart[5] = {};
    LauncherTexture verdict_ok{}, verdict_warn{}, verdict_bad{}, verdict_none{}, memcard{};
    LauncherPadInfo pads[8] = {};
    int pad_count = 0;
    // Set by the layouts just before drawing the game and save panels: stretch to the column.
    bool game_fill_h = false, save_fill_h = false;
    // Set at the start of a run: the footer gives Play the keyboard focus in the next frame.
    bool focus_play = false;
    std::vector<ShaderPresetEntry> shader_presets;
    BuiltinRomPicker rom_picker;
    int disc_slot_target = -1;
    char pick_buf[512] = "";
    int tpak_open_req = -1;  // the transfer-pak slot whose dialog opens next frame
    int tpak_modal_slot = 0;
};
extern LauncherViewState g_view;

// The TESSEL_UI_BUILTIN_FILE_PICKER switch: on for any value but empty, "0", "false", "FALSE".
bool builtin_picker_forced();
void request_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title,
                         const char* const* patterns, int count, const char* filter, bool in_wizard);
void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard);
void open_builtin_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title,
                              const char* const* patterns, int count, const char* filter, bool in_wizard);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme& theme, bool standalone);
bool builtin_picker_matches(const std::filesystem::path& path);
// Hands a picked path to the model operation of `kind`.
void deliver_picked_path(LauncherModel* model, BuiltinPickerKind kind, const char* path);

// ---------------------------------------------------------------------------------------------
// First-run setup wizard (launcher_imgui_wizard.cpp).

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
// 0 other, 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, by the system label.
int wizard_system_kind(const char* system_label);
// The media step's warning for a PlayStation track image (.bin or .img picked instead of a .cue).
bool setup_track_image_warning(const LauncherModel* model, char* out, size_t size);
