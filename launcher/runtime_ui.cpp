// The runtime menu's model: sections built from the host's items, navigation, value stepping,
// text entry and the standard catalogue. See runtime_ui.h.
#include "launcher/runtime_ui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Items with a null or empty section share "Settings" with items that name it outright, because
// sections are compared by text.
const char* section_of(const RecompRuntimeUiItem& item) {
    return item.section && item.section[0] ? item.section : "Settings";
}

// Replaces any message still showing and restarts its count of 90; text longer than the field is
// cut.
void toast(RecompRuntimeUi* ui, const char* text) {
    std::snprintf(ui->toast, sizeof ui->toast, "%s", text);
    ui->toast_frames = 90;
}

// The second addition handles negative values, for which C++ gives a negative remainder: wrap(-1,
// 5) is (-1 + 5) % 5 = 4. An empty list gives 0.
int wrap(int value, int count) { return count <= 0 ? 0 : ((value % count) + count) % count; }

// The flag changes before the callback runs, so a host that asks for the state inside open_changed
// sees the new one.
void set_open(RecompRuntimeUi* ui, bool open) {
    ui->open = open ? 1 : 0;
    if (ui->config.open_changed) ui->config.open_changed(ui->config.user, open ? 1 : 0);
}

// Steps one choice on and wraps at both ends; the caller must make sure that n is above 0. Without
// a value list the choices are min to max: with 0 to 2 and value 2, a step right gives (2 + 3 + 1)
// % 3 = 0. The 64-bit arithmetic keeps wide ranges from overflowing.
int32_t next_choice(const RecompRuntimeUiItem& item, int32_t value, int direction) {
    const int64_t n = item.choice_count ? int64_t(item.choice_count) : int64_t(item.max) - item.min + 1;
    const int step = direction >= 0 ? 1 : -1;
    if (item.choice_values) {
        // A value that is not in the list is treated as the first entry, so a step right goes to
        // the second.
        int64_t index = 0;
        for (int64_t i = 0; i < n; ++i)
            if (item.choice_values[i] == value) {
                index = i;
                break;
            }
        return item.choice_values[(index + step + n) % n];
    }
    return int32_t(item.min + ((int64_t(value) - item.min + n + step) % n + n) % n);
}

}  // namespace

// Copies the config structure but not what it points to: the item array and its texts must outlive
// the menu, since section_names holds pointers into them. Sections appear in the order in which
// items first name them.
RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiConfig* config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    auto* ui = static_cast<RecompRuntimeUi*>(std::calloc(1, sizeof(RecompRuntimeUi)));
    if (!ui) return nullptr;
    ui->config = *config;
    // One entry per item covers the worst case, in which no two items share a section.
    ui->section_names = static_cast<const char**>(std::calloc(size_t(config->item_count), sizeof(const char*)));
    if (!ui->section_names) {
        std::free(ui);
        return nullptr;
    }
    for (uint64_t i = 0; i < config->item_count; ++i) {
        const char* name = section_of(config->items[i]);
        bool seen = false;
        for (int s = 0; s < ui->section_count && !seen; ++s) seen = std::strcmp(ui->section_names[s], name) == 0;
        if (!seen) ui->section_names[ui->section_count++] = name;
    }
    return ui;
}

// Builds the item list from the feature bits plus the host's extra items and hands it to
// recomp_runtime_ui_create. The resulting menu owns the item array and both view mode arrays.
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardConfig* c) {
    if (!c) return nullptr;
    uint64_t total = c->extra_items ? c->extra_item_count : 0;
    // Counts all set bits, including any that have no row in the table below, so total is an upper
    // bound for the allocation; n later holds the real number.
    for (int bit = 0; bit < 64; ++bit) total += (c->features >> bit) & 1;
    if (total == 0) return nullptr;
    auto* items = static_cast<RecompRuntimeUiItem*>(std::calloc(size_t(total), sizeof(RecompRuntimeUiItem)));
    // The view mode lists depend on the config and the items keep pointing to them after this
    // function returns, so they live on the heap. The fixed label lists can be static.
    auto* view_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    auto* view_values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
    if (!items || !view_labels || !view_values) {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    static const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
    static const char* const kTexture[] = {"Nearest", "Linear"};
    static const char* const kFmv[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};
    const int32_t window_max = c->max_window_scale > 0 ? c->max_window_scale : 8;
    const int32_t res_max = c->max_resolution_scale > 0 ? c->max_resolution_scale : 8;
    uint64_t view_count = 0;
    view_labels[view_count] = c->native_label ? c->native_label : "Native";
    view_values[view_count++] = 0;
    // The value stored for a mode is separate from its position in the list. With options = 4 the
    // labels are Native and Adaptive, the values 0 and 2 and the count 2, so a step right from 0
    // sets 2, not 1.
    if (c->view_mode_options & 2) {
        view_labels[view_count] = c->wide_label ? c->wide_label : "16:9 fixed";
        view_values[view_count++] = 1;
    }
    if (c->view_mode_options & 4) {
        view_labels[view_count] = c->adaptive_label ? c->adaptive_label : "Adaptive";
        view_values[view_count++] = 2;
    }
    struct Standard {
        uint64_t flag;
        RecompRuntimeUiItem item;
    };
    const RecompRuntimeUiItem toggle{nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_TOGGLE, 0, 1, 1,
                                     nullptr, 0, nullptr};
    auto make = [&](const char* key, const char* section, const char* label, const char* description,
                    RecompRuntimeUiItem base) {
        base.key = key;
        base.section = section;
        base.label = label;
        base.description = description;
        return base;
    };
    auto action = [&](const char* key, const char* label, const char* description) {
        return make(key, "System", label, description,
                    RecompRuntimeUiItem{nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_ACTION, 0, 0, 0, nullptr,
                                        0, nullptr});
    };
    // The order of the rows, not of the bits, is the order in the menu: 0x10000 stands between
    // 0x40 and 0x80 to keep the filters together.
    const Standard table[] = {
        {0x1, make("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
                   {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreen, 3, nullptr})},
        {0x2, make("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.",
                   {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_INTEGER, 1, window_max, 1, nullptr, 0,
                    nullptr})},
        {0x4, make("display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
                   {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_CHOICE, 0, 2, 1, view_labels, view_count,
                    view_values})},
        {0x8, make("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.",
                   toggle)},
        {0x10, make("graphics.integer_scale", "Graphics", "Integer scaling",
                    "Snap output to whole native-pixel multiples.", toggle)},
        {0x20, make("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", toggle)},
        {0x40, make("graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
                    {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_CHOICE, 0, 1, 1, kTexture, 2, nullptr})},
        {0x10000, make("graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
                       {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_CHOICE, 0, 3, 1, kFmv, 4, nullptr})},
        {0x80, make("graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
                    {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_INTEGER, 1, res_max, 1, nullptr, 0,
                     nullptr})},
        {0x100, make("graphics.color_correction", "Graphics", "Color correction",
                     "Use display-aware handheld color correction.", toggle)},
        {0x200, make("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", toggle)},
        {0x400, make("audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", toggle)},
        {0x800, make("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.",
                     {nullptr, nullptr, nullptr, nullptr, RECOMP_RUNTIME_UI_INTEGER, 0, 100, 5, nullptr, 0, nullptr})},
        {0x1000, action("system.resume", "Resume game", "Close settings and return to the game.")},
        {0x2000, action("system.save_state", "Save state", "Save the current state.")},
        {0x4000, action("system.load_state", "Load state", "Load the current state slot.")},
        {0x8000, action("system.reset", "Reset game", "Reset the emulated machine.")},
    };
    uint64_t n = 0;
    for (const Standard& s : table)
        if (c->features & s.flag) items[n++] = s.item;
    // Extra items come last in the array, but one that names an existing section such as
    // "Graphics" joins it at its end. Only the structures are copied; their texts still belong to
    // the host.
    for (uint64_t i = 0; c->extra_items && i < c->extra_item_count; ++i) items[n++] = c->extra_items[i];
    RecompRuntimeUiConfig config = c->base;
    // Replaces any item list in the base config; the rest, callbacks included, is used as given.
    config.items = items;
    config.item_count = n;
    RecompRuntimeUi* ui = n ? recomp_runtime_ui_create(&config) : nullptr;
    // Ownership has not moved yet, so a failed creation, or feature bits that matched no row, must
    // free the three arrays here.
    if (!ui) {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    }
    ui->owned_items = items;
    ui->owned_view_labels = view_labels;
    ui->owned_view_values = view_values;
    return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi* ui) {
    if (!ui) return;
    // An open menu is closed first, so the host gets its open_changed call while the menu is still
    // valid.
    if (ui->open) set_open(ui, false);
    std::free(ui->section_names);
    // For a menu from recomp_runtime_ui_create the owned pointers are still null from calloc, and
    // free ignores null; the host's own item array is not freed.
    std::free(ui->owned_items);
    std::free(ui->owned_view_labels);
    std::free(ui->owned_view_values);
    std::free(ui);
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui) { return ui && ui->open; }

// Starts at the section list but keeps current_section, so the cursor returns to the last section
// used. On an open menu it only resets the position, without another open_changed call.
void recomp_runtime_ui_open(RecompRuntimeUi* ui) {
    if (!ui) return;
    ui->level = 0;
    ui->current_item = 0;
    if (!ui->open) set_open(ui, true);
}

void recomp_runtime_ui_close(RecompRuntimeUi* ui) {
    if (!ui) return;
    // Comes before the open test so that a pending text entry ends even if the menu is already
    // closed.
    ui->text_entry_active = 0;
    if (!ui->open) return;
    ui->level = 0;
    set_open(ui, false);
}

int recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, int section) {
    if (!ui || section < 0 || section >= ui->section_count) return 0;
    int n = 0;
    for (uint64_t i = 0; i < ui->config.item_count; ++i)
        n += std::strcmp(section_of(ui->config.items[i]), ui->section_names[section]) == 0;
    return n;
}

// The index counts only the items of that section, in config order. With items in sections A, B,
// A, item 1 of A is the third config item. Returns null past the end, which is how callers notice
// an empty selection.
const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, int section, int item) {
    if (!ui || section < 0 || section >= ui->section_count || item < 0) return nullptr;
    for (uint64_t i = 0; i < ui->config.item_count; ++i) {
        if (std::strcmp(section_of(ui->config.items[i]), ui->section_names[section]) != 0) continue;
        if (item-- == 0) return &ui->config.items[i];
    }
    return nullptr;
}

// Without an is_enabled callback each item counts as enabled.
int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
    return !ui->config.is_enabled || ui->config.is_enabled(ui->config.user, item) != 0;
}

int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int32_t* out) {
    return out && ui->config.get_value && ui->config.get_value(ui->config.user, item, out) != 0;
}

// Applies a left, right or confirm press to the selected item. The activate argument marks a
// confirm, the only press that runs actions or opens text entry. The repeat argument marks a held
// key, which may keep stepping choices and numbers but must not fire actions, reopen text entry or
// flip toggles back and forth.
void recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int direction, int activate, int repeat) {
    const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, ui->current_item);
    if (!item || !recomp_runtime_ui_item_enabled(ui, item)) return;
    const RecompRuntimeUiConfig& c = ui->config;
    switch (item->kind) {
    case RECOMP_RUNTIME_UI_ACTION:
        if (activate && !repeat && c.activate && c.activate(c.user, item)) toast(ui, "Done");
        return;
    case RECOMP_RUNTIME_UI_TEXT:
        if (!activate || repeat) return;
        ui->text_entry[0] = '\0';
        // The entry starts with the item's current text; if the host can't supply it, whatever it
        // may have left in the buffer is discarded.
        if (!c.get_text || !c.get_text(c.user, item, ui->text_entry, sizeof ui->text_entry)) ui->text_entry[0] = '\0';
        // Guarantees an end to the string even if the host filled the whole buffer.
        ui->text_entry[sizeof ui->text_entry - 1] = '\0';
        ui->text_entry_active = 1;
        return;
    default: break;
    }
    if (!c.set_value || !c.get_value) return;
    int32_t value = 0;
    if (!c.get_value(c.user, item, &value)) return;
    int32_t next = value;
    if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
        if (repeat) return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE) {
        const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
        // next_choice divides by this count, so an empty range has to stop here.
        if (n <= 0) return;
        next = next_choice(*item, value, direction);
    } else if (item->kind == RECOMP_RUNTIME_UI_INTEGER) {
        int64_t step = item->step > 0 ? item->step : 1;
        if (direction < 0) step = -step;
        // Numbers stop at their limits instead of wrapping: volume 98 with step 5 gives 103, cut
        // to 100. The sum is made in 64 bits so that it can't overflow before the cut.
        next = int32_t(std::clamp<int64_t>(int64_t(value) + step, item->min, item->max));
    } else {
        return;
    }
    // At a limit, or with a single choice, nothing changes, so the host is not called and no
    // "Saved" appears.
    if (next == value) return;
    // The message and the changed callback follow only if the host accepted the value.
    if (c.set_value(c.user, item, next)) {
        toast(ui, "Saved");
        if (c.changed) c.changed(c.user);
    }
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer,
                                    size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    if (ui && item && ui->config.get_text && !ui->config.get_text(ui->config.user, item, buffer, size))
        buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

// Returns 1 only if the host took the text; a refusal shows no message. text_entry_active is left
// as it is.
int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->config.set_text) return 0;
    if (!ui->config.set_text(ui->config.user, item, text)) return 0;
    toast(ui, "Saved");
    if (ui->config.changed) ui->config.changed(ui->config.user);
    return 1;
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui) { return ui && ui->open && ui->text_entry_active; }

void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, int section) {
    if (!ui || section < 0 || section >= ui->section_count) return;
    ui->current_section = section;
    ui->current_item = 0;
    ui->level = 1;
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui) {
    if (!ui) return;
    ui->level = 0;
    ui->current_item = 0;
}

// Returns 1 when the menu used up the event. While closed, it takes only a fresh press of the menu
// key and leaves the rest to the game.
int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, RecompRuntimeUiAction action, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (action != RECOMP_RUNTIME_UI_MENU || !pressed || repeat) return 0;
        recomp_runtime_ui_open(ui);
        return 1;
    }
    // An open menu also swallows releases and unknown actions, so they don't reach the game behind
    // it.
    if (!pressed || action < 0 || action > RECOMP_RUNTIME_UI_CONFIRM) return 1;
    switch (action) {
    case RECOMP_RUNTIME_UI_MENU:
        if (!repeat) recomp_runtime_ui_close(ui);
        break;
    case RECOMP_RUNTIME_UI_BACK:
        if (repeat) break;
        // Back leaves one level at a time: from the items to the sections, then out of the menu.
        // Ignoring repeats keeps a held key from doing both.
        if (ui->level == 1) recomp_runtime_ui_leave_section(ui);
        else recomp_runtime_ui_close(ui);
        break;
    case RECOMP_RUNTIME_UI_UP:
    case RECOMP_RUNTIME_UI_DOWN: {
        const int step = action == RECOMP_RUNTIME_UI_UP ? -1 : 1;
        // Level 0 moves through the sections and level 1 through the items of the current one.
        // Held keys keep moving, and both lists wrap around.
        if (ui->level == 0)
            ui->current_section = wrap(ui->current_section + step, ui->section_count);
        else
            ui->current_item =
                wrap(ui->current_item + step, recomp_runtime_ui_section_item_count(ui, ui->current_section));
        break;
    }
    case RECOMP_RUNTIME_UI_LEFT:
    case RECOMP_RUNTIME_UI_RIGHT:
        if (ui->level == 1) recomp_runtime_ui_adjust_current(ui, action == RECOMP_RUNTIME_UI_LEFT ? -1 : 1, 0, repeat);
        break;
    case RECOMP_RUNTIME_UI_CONFIRM:
        // Confirm on a section opens it only on a fresh press. If the key stays down, the repeats
        // arrive here with repeat set, so a toggle, action or text item at the top is not
        // triggered by accident.
        if (ui->level == 1) recomp_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && ui->current_section >= 0 && ui->current_section < ui->section_count)
            recomp_runtime_ui_enter_section(ui, ui->current_section);
        break;
    default: break;
    }
    return 1;
}
