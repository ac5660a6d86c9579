#pragma once
// The runtime menu: a small in-game settings menu a host embeds through plain records and
// callbacks. The host lists its settings as items grouped into sections and supplies callbacks
// that read and write the values; the menu keeps the navigation state and turns abstract inputs
// (menu, back, up, down, left, right, confirm) into callback calls. Two renderers draw it: one into
// an ARGB8888 pixel buffer (runtime_ui_soft.cpp) and one with Dear ImGui (runtime_ui_imgui.cpp).
// Not thread-safe: the host calls everything from one thread.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RecompRuntimeUiItemKind;
enum {
    RECOMP_RUNTIME_UI_TOGGLE = 0,
    RECOMP_RUNTIME_UI_INTEGER = 1,
    RECOMP_RUNTIME_UI_CHOICE = 2,
    RECOMP_RUNTIME_UI_ACTION = 3,
    RECOMP_RUNTIME_UI_TEXT = 4,
};

typedef struct RecompRuntimeUiItem {
    const char* key;
    const char* section;  // null or empty: "Settings"
    const char* label;
    const char* description;
    RecompRuntimeUiItemKind kind;
    int32_t min, max, step;
    const char* const* choices;
    uint64_t choice_count;  // 0: max - min + 1
    const int32_t* choice_values;  // null: label i stores min + i
} RecompRuntimeUiItem;

typedef struct RecompRuntimeUiConfig {
    const char* title;
    const char* subtitle;
    const RecompRuntimeUiItem* items;
    uint64_t item_count;
    void* user;
    int (*get_value)(void* user, const RecompRuntimeUiItem* item, int32_t* out);
    int (*set_value)(void* user, const RecompRuntimeUiItem* item, int32_t value);
    int (*activate)(void* user, const RecompRuntimeUiItem* item);
    int (*is_enabled)(void* user, const RecompRuntimeUiItem* item);
    void (*changed)(void* user);
    void (*open_changed)(void* user, int open);
    int (*get_text)(void* user, const RecompRuntimeUiItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const RecompRuntimeUiItem* item, const char* text);
    const char* system_id;
    const char* confirm_button_name;  // "Select" when absent
    const char* back_button_name;     // "Back" when absent
    uint32_t flags;                   // bit 0: touch layout (ImGui renderer)
} RecompRuntimeUiConfig;

typedef struct RecompRuntimeUi {
    RecompRuntimeUiConfig config;
    const char** section_names;
    int32_t section_count;
    int32_t current_section;
    int32_t current_item;
    int32_t open;
    int32_t level;  // 0 the section list, 1 the items of the current section
    int32_t toast_frames;
    char toast[16];
    RecompRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int32_t* owned_view_values;
    int32_t text_entry_active;
    char text_entry[128];
} RecompRuntimeUi;

typedef int32_t RecompRuntimeUiAction;
enum {
    RECOMP_RUNTIME_UI_MENU = 0,
    RECOMP_RUNTIME_UI_BACK = 1,
    RECOMP_RUNTIME_UI_UP = 2,
    RECOMP_RUNTIME_UI_DOWN = 3,
    RECOMP_RUNTIME_UI_LEFT = 4,
    RECOMP_RUNTIME_UI_RIGHT = 5,
    RECOMP_RUNTIME_UI_CONFIRM = 6,
};

// The standard catalogue's feature bits.
enum {
    RECOMP_RUNTIME_UI_F_FULLSCREEN = 0x1,
    RECOMP_RUNTIME_UI_F_WINDOW_SCALE = 0x2,
    RECOMP_RUNTIME_UI_F_VIEW_MODE = 0x4,
    RECOMP_RUNTIME_UI_F_WIDESCREEN_HUD = 0x8,
    RECOMP_RUNTIME_UI_F_INTEGER_SCALE = 0x10,
    RECOMP_RUNTIME_UI_F_LINEAR_FILTER = 0x20,
    RECOMP_RUNTIME_UI_F_TEXTURE_FILTER = 0x40,
    RECOMP_RUNTIME_UI_F_RESOLUTION_SCALE = 0x80,
    RECOMP_RUNTIME_UI_F_COLOR_CORRECTION = 0x100,
    RECOMP_RUNTIME_UI_F_LCD_GHOSTING = 0x200,
    RECOMP_RUNTIME_UI_F_AUDIO_ENABLED = 0x400,
    RECOMP_RUNTIME_UI_F_VOLUME = 0x800,
    RECOMP_RUNTIME_UI_F_RESUME = 0x1000,
    RECOMP_RUNTIME_UI_F_SAVE_STATE = 0x2000,
    RECOMP_RUNTIME_UI_F_LOAD_STATE = 0x4000,
    RECOMP_RUNTIME_UI_F_RESET = 0x8000,
    RECOMP_RUNTIME_UI_F_FMV_FILTER = 0x10000,
};

typedef struct RecompRuntimeUiStandardConfig {
    RecompRuntimeUiConfig base;  // its items and item count are ignored
    uint64_t features;
    int32_t view_mode_options;  // bit 1: fixed 16:9, bit 2: adaptive
    const char* native_label;
    const char* wide_label;
    const char* adaptive_label;
    int32_t max_window_scale;      // 0 or less: 8
    int32_t max_resolution_scale;  // 0 or less: 8
    const RecompRuntimeUiItem* extra_items;
    uint64_t extra_item_count;
} RecompRuntimeUiStandardConfig;

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiConfig* config);
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig* config);
void recomp_runtime_ui_destroy(RecompRuntimeUi* ui);
int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui);
void recomp_runtime_ui_open(RecompRuntimeUi* ui);
void recomp_runtime_ui_close(RecompRuntimeUi* ui);
int recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, int section);
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, int section, int item);
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item);
int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int32_t* out);
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat);
void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t size);
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text);
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui);
void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, int section);
void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui);
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, RecompRuntimeUiAction action, int pressed, int repeat);

// Draws the open menu into a 0xAARRGGBB buffer (stride in bytes); counts the toast down.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

#ifdef __cplusplus
}
#endif
