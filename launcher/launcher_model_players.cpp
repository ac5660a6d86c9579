// Memory cards, players and binding capture: the save panel's card slots, the PSX multitap, what
// drives each player and how, the skip-launcher confirmation, and the capture state machine that
// tells the view what the next key or gamepad input is for. Writing the captured bindings into the
// binds files is the binds front end's (launcher_binds).
#include <errno.h>
#include <string.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_notice.h"
#include "launcher/memcard_format.h"

// These functions read and edit one LauncherModel and keep nothing of their own between calls. A
// capture runs in steps: a begin function records which input is wanted and whether a key or a pad
// code is awaited, a set_captured function stores a matching code in the settings, and the caller
// then advances or cancels, because storing does not end the capture. Map-all repeats this over
// the 24 PSX inputs in the order of this table, which holds each index once. Indexes from callers
// are clamped or ignored before they reach an array.
const int32_t kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

// A missing profile or id counts as not PSX, so both null checks have to come before strcmp.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && strcmp(m->profile->id, "psx") == 0; }

// Out-of-range players go to the nearest valid one: -1 becomes 0 and 9 becomes 7.
int clamp_player(int p) { return lm_clamp(p, 0, 7); }

// The capture starters' bound: the profile's inputs, at most 24 (12 without a profile).
int capture_bound(const LauncherModel* m) {
    if (!m->profile) return 12;
    return m->profile->pad_button_count < 24 ? m->profile->pad_button_count : 24;
}

// Source 2 alone is not enough. Cycling the source can reach 2 with no guid stored, and map-all
// then asks such a player for keys.
bool is_gamepad_player(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.gamepad_guid[p][0] != '\0';
}

// A keyboard source plays digital, a gamepad analog, where the plain mode choice applies.
void source_to_mode(LauncherModel* m, int p) {
    // A profile with its own mode table is left alone because its values have other meanings: on
    // the Genesis row 1 is the 6-button pad, not analog. Source 0 falls through below and keeps
    // the mode it had.
    if (!m->pad_modes_offered || !m->analog_allowed || (m->profile && m->profile->pad_mode_count > 0)) return;
    if (m->settings.player_source[p] == 1) m->settings.pad_mode[p] = 2;
    else if (m->settings.player_source[p] == 2) m->settings.pad_mode[p] = 1;
}

// Clearing the assist, camera and hotkey flags makes this the one capture that is running. The
// map-all fields are left alone on purpose, since map-all starts each of its steps through here. A
// negative slot becomes 0, and capture_second_slot is 1 for slot 1 alone, so slot 2 gives
// capture_slot 2 with capture_second_slot 0.
void start_capture(LauncherModel* m, int i, int slot, bool pad) {
    m->capture_active = 1;
    m->capture_button = i;
    m->capture_second_slot = slot == 1 ? 1 : 0;
    m->capture_slot = slot > 0 ? slot : 0;
    m->camera_capture = 0;
    m->assist_capture = 0;
    m->hotkey_capture = 0;
    m->capture_pad = pad ? 1 : 0;
}

// A captured key (or pad input) goes to the assist action or to the current player's input.
void store_captured(LauncherModel* m, int code, bool pad) {
    // A code from the wrong kind of device is dropped and the capture goes on waiting, so a key
    // press cannot fill a gamepad binding.
    if (!m || !m->capture_active || (m->capture_pad != 0) != pad) return;
    const int i = m->capture_button;
    if (m->assist_capture) {
        if (i >= 0 && i < m->assist_count) (pad ? m->settings.shortcut_pads : m->settings.shortcut_keys)[i] = code;
        return;
    }
    // The player is read when the code arrives, not when the capture began. The bound is the input
    // count of that player's current pad mode, which can be lower than the one the starters check:
    // Genesis input 9 can be started in 3-button mode, but its code is dropped because only 8
    // inputs are active.
    const int p = clamp_player(m->player);
    if (i >= 0 && i < launcher_model_active_button_count(m, p)) (pad ? m->settings.pad_codes : m->settings.key_codes)[p][i] = code;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- memory cards ----

void lm_inspect_memcard(LauncherModel* m, unsigned slot) {
    // The slot is not checked here, so callers must keep it to 0 or 1. The path is read from the
    // settings, which means it has to be stored before this runs.
    const char* path = launcher_settings_card_path(&m->settings, int(slot));
    if (!m->inspect_memcard || !path[0]) return;
    RecompLauncherCMemcard card;
    memset(&card, 0, sizeof card);
    // A failed inspection changes nothing in the model. The block mask may then be an old one, so
    // it has meaning only while memcard_inspected is set.
    if (!m->inspect_memcard(path, &card)) return;
    uint16_t mask = 0;
    // Each of the 15 blocks gets one bit, block 0 the lowest: blocks 0 and 3 in use give 1 + 8 =
    // 9.
    for (int i = 0; i < 15; ++i)
        if (card.block_used[i]) mask |= uint16_t(1u << i);
    m->memcard_blocks[slot] = mask;
    m->memcard_inspected[slot] = 1;
    m->memcard_formatted[slot] = card.formatted != 0;
}

void launcher_model_set_memcard_path(LauncherModel* model, unsigned slot, const char* path) {
    if (!model || slot > 1) return;
    // The path goes in first because the inspection below reads it back. The flags are cleared
    // before that call, so a card that cannot be inspected ends up as neither inspected nor
    // formatted.
    lm_copy(launcher_settings_card_path(&model->settings, int(slot)), 512, path);
    model->memcard_created[slot] = 0;
    model->memcard_inspected[slot] = 0;
    model->memcard_formatted[slot] = 0;
    lm_inspect_memcard(model, slot);
}

void launcher_model_toggle_memcard(LauncherModel* model, unsigned slot) {
    if (!model || slot > 1) return;
    // The two slots have separate fields rather than an array, so a reference picks the one to
    // flip.
    int32_t& enabled = slot == 0 ? model->settings.memcard1_enabled : model->settings.memcard2_enabled;
    enabled = enabled ? 0 : 1;
}

void launcher_model_new_memcard(LauncherModel* model, unsigned slot, const char* path) {
    if (!model || slot > 1 || !path || !path[0]) return;
    // The file is formatted before the slot is touched, so on failure the slot keeps its former
    // card.
    if (tesselui_memcard_format_file(path) != 0) {
        // errno is saved at once because the fprintf below may change it before the notice needs
        // it.
        const int err = errno;
        std::fprintf(stderr, "launcher: cannot create the memory card %s: %s\n", path, std::strerror(err));
        launcher_notice_write_failure(path, err);
        return;
    }
    launcher_model_set_memcard_path(model, slot, path);
    // This must follow launcher_model_set_memcard_path, which resets memcard_created to 0.
    model->memcard_created[slot] = 1;
}

// ---- multitap, players and stylus ----

int launcher_model_multitap_available(const LauncherModel* model) { return model && model->max_players > 2 && is_psx(model); }

// The stored setting counts only where a multitap is available, so a value left on from another
// setup has no effect.
int launcher_model_multitap_enabled(const LauncherModel* model) {
    return launcher_model_multitap_available(model) && model->settings.multitap != 0;
}

void launcher_model_toggle_multitap(LauncherModel* model) {
    if (!launcher_model_multitap_available(model)) return;
    model->settings.multitap = model->settings.multitap ? 0 : 1;
    // Switching the tap off hides every player after the second, so a selection beyond that moves
    // to the last visible one. With player index 5 selected, visible becomes 2 and the selection
    // becomes 1.
    const int visible = model->settings.multitap ? (model->max_players < 8 ? model->max_players : 8) : 2;
    if (model->player >= visible) model->player = visible - 1;
}

int launcher_model_visible_player_count(const LauncherModel* model) {
    if (!model) return 1;
    // The clamp keeps at least one player visible even if max_players is 0. On PSX with more than
    // two players the multitap decides between this count and 2; other consoles show the full
    // count.
    const int c = lm_clamp(model->max_players, 1, 8);
    if (model->max_players > 2 && is_psx(model)) return model->settings.multitap ? c : 2;
    return c;
}

int launcher_model_multitap_analog_available(const LauncherModel* model) {
    // Analog is on offer if the player may choose it or if the default mode is something other
    // than digital (2). Whether the multitap itself is switched on is not looked at.
    return model && model->max_players > 2 && (model->analog_allowed || model->default_pad_mode != 2) && is_psx(model);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* model) {
    return launcher_model_multitap_analog_available(model) && model->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* model) {
    if (launcher_model_multitap_analog_available(model))
        model->settings.multitap_analog = model->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel* model) { return model && model->virtual_stylus_offered; }

int launcher_model_virtual_stylus_enabled(const LauncherModel* model) {
    // Zero counts as on, so a setting nobody has touched leaves the stylus enabled. Only a
    // negative value is off, which is why the toggle writes -1 or 1 and never 0.
    return launcher_model_virtual_stylus_available(model) && model->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* model) {
    if (!launcher_model_virtual_stylus_available(model)) return;
    model->settings.virtual_stylus = model->settings.virtual_stylus >= 0 ? -1 : 1;
}

// ---- player sources and tuning ----

void launcher_model_set_source(LauncherModel* model, int p, int kind, int pad_id, const char* name, const char* guid) {
    if (!model) return;
    p = clamp_player(p);
    model->settings.player_source[p] = kind < 0 ? 0 : kind > 2 ? 2 : kind;
    if (kind == 2) {
        model->pad_ids[p] = pad_id;
        // The fallback name "Gamepad" doubles as a marker: launcher_model_player_src_label treats
        // it as no name and shows the guid instead.
        lm_copy(model->pad_names[p], name ? name : "Gamepad");
        lm_copy(model->settings.gamepad_guid[p], guid);
    } else {
        // Leaving the gamepad also forgets its id, name and guid, so is_gamepad_player cannot
        // match an old device later.
        model->pad_ids[p] = 0;
        model->pad_names[p][0] = '\0';
        model->settings.gamepad_guid[p][0] = '\0';
    }
    source_to_mode(model, p);
}

void launcher_model_set_mouse_source(LauncherModel* model, int on) {
    if (!model || !model->mouse_offered) return;
    // The mouse belongs to player 0 and works beside the keyboard, so that player becomes a
    // keyboard player whether the mouse goes on or off, and any gamepad there is forgotten.
    model->settings.player_source[0] = 1;
    model->pad_ids[0] = 0;
    model->pad_names[0][0] = '\0';
    model->settings.gamepad_guid[0][0] = '\0';
    source_to_mode(model, 0);
    model->settings.mouse_enabled = on != 0;
}

void launcher_model_set_pad_mode(LauncherModel* model, int p, int mode) {
    if (!model || !model->pad_modes_offered || !model->analog_allowed) return;
    p = p > 0 ? 1 : 0;  // only players 1 and 2 choose a mode
    // With a mode table only a listed value is accepted: Genesis takes 0 and 1, and 2 leaves the
    // mode unchanged.
    if (model->profile && model->profile->pad_mode_count > 0) {
        for (int i = 0; i < model->profile->pad_mode_count; ++i)
            if (model->profile->pad_modes[i].value == mode) model->settings.pad_mode[p] = mode;
        return;
    }
    // A keyboard player can only be digital, so a request for any other mode is ignored.
    if (model->settings.player_source[p] == 1) {
        if (mode == 2) model->settings.pad_mode[p] = 2;
        return;
    }
    // Anything below 1 becomes 1 and anything above 2 becomes 2, so the stored mode is always one
    // of the two.
    model->settings.pad_mode[p] = mode < 0 ? 1 : lm_clamp(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* model, int p) {
    if (!model || !model->profile) return 12;
    const SystemProfile* prof = model->profile;
    int count = prof->pad_button_count;
    if (prof->pad_modes && prof->pad_mode_count > 0) {
        // Players after the second share the second player's mode, matching what
        // launcher_model_set_pad_mode writes. If the mode is not in the table, the profile's full
        // button count stands. On Genesis, mode 0 gives 8 inputs and mode 1 gives 12.
        const int mode = model->settings.pad_mode[p <= 0 ? 0 : 1];
        for (int i = 0; i < prof->pad_mode_count; ++i)
            if (prof->pad_modes[i].value == mode) count = prof->pad_modes[i].button_count;
    }
    return lm_clamp(count, 0, 24);
}

void launcher_model_deadzone_delta(LauncherModel* model, int p, int delta) {
    if (!model) return;
    p = clamp_player(p);
    // The sum is clamped, so a step past an end stops there: 95 plus 10 gives 100.
    model->settings.deadzone_pct[p] = lm_clamp(model->settings.deadzone_pct[p] + delta, 0, 100);
}

void launcher_model_set_mouse_sensitivity(LauncherModel* model, float s) {
    if (model) model->settings.mouse_sensitivity = clampf(s, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* model) {
    if (model) model->settings.mouse_invert_x = model->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* model) {
    if (model) model->settings.mouse_invert_y = model->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* model, unsigned button, int action) {
    // Any negative action is stored as -1, leaving a single value for it; a button above 2 is
    // ignored.
    if (model && button <= 2) model->settings.mouse_binds[button] = action < 0 ? -1 : action;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* model, float s) {
    if (model && model->gyro_offered) model->settings.gyro_sensitivity = clampf(s, 0.25f, 4.0f);
}

const char* launcher_model_player_src_label(const LauncherModel* model, int p) {
    if (!model) return "None";
    const int i = clamp_player(p);
    const int source = model->settings.player_source[i];
    if (source < 1) return "None";
    // The test uses p as it was passed and not the clamped index, but any p at or below 0 clamps
    // to player 0, so both agree on who owns the mouse.
    if (source == 1) return model->mouse_offered && p <= 0 && model->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    // The label points into the model itself, so it is good only until that name or guid changes.
    if (model->pad_names[i][0] && strcmp(model->pad_names[i], "Gamepad") != 0) return model->pad_names[i];
    if (model->settings.gamepad_guid[i][0]) return model->settings.gamepad_guid[i];
    return "Gamepad";
}

void launcher_model_cycle_player_src(LauncherModel* model, int p) {
    if (!model) return;
    p = clamp_player(p);
    // The source goes 0, 1, 2 and back to 0. Unlike launcher_model_set_source, this keeps the
    // stored gamepad id, name and guid, so coming round to 2 finds the same device again.
    model->settings.player_source[p] = (model->settings.player_source[p] + 1) % 3;
    source_to_mode(model, p);
}

// ---- skip-launcher confirmation ----

void launcher_model_request_skip_toggle(LauncherModel* model) {
    if (!model) return;
    // Switching the skip off takes effect at once. Switching it on only opens the prompt, and the
    // setting changes when launcher_model_skip_confirm runs.
    if (model->settings.skip_launcher) model->settings.skip_launcher = 0;
    else model->skip_prompt = 1;
}

void launcher_model_skip_confirm(LauncherModel* model) {
    if (!model) return;
    model->settings.skip_launcher = 1;
    model->skip_prompt = 0;
}

void launcher_model_skip_cancel(LauncherModel* model) {
    if (model) model->skip_prompt = 0;
}

// ---- capture ----

void launcher_model_begin_capture(LauncherModel* model, int i) { launcher_model_begin_capture_slot(model, i, 0); }

void launcher_model_begin_capture_slot(LauncherModel* model, int i, int slot) {
    if (!model || i < 0 || i >= capture_bound(model)) return;
    start_capture(model, i, slot, false);
}

void launcher_model_begin_pad_capture(LauncherModel* model, int i) {
    if (!model) return;
    // An index outside the inputs, such as -1, is not an error while a capture runs: the wanted
    // input stays the same and only the device it is awaited from changes.
    if (i >= 0 && i < capture_bound(model)) start_capture(model, i, 0, true);
    else if (model->capture_active) model->capture_pad = 1;  // the running capture turns to the gamepad
}

void launcher_model_begin_map_all(LauncherModel* model) {
    if (!model || !is_psx(model)) return;
    // The map-all fields are set before the first capture starts, and this works because
    // start_capture does not clear them. The PSX row has 24 inputs, so every index in the order
    // table passes the starters' bound.
    model->map_all_active = 1;
    model->map_all_pad = 0;
    model->map_all_step = 0;
    const int p = clamp_player(model->player);
    if (is_gamepad_player(model, p)) launcher_model_begin_pad_capture(model, kPsxGamepadBindOrder[0]);
    else launcher_model_begin_capture(model, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* model) {
    if (!model || !model->map_all_active) return;
    model->map_all_step += 1;
    // After step 23, the last entry of the order table, the run and its capture both end. The
    // codes stored on the way stay in the settings.
    if (model->map_all_step > 23) {
        model->map_all_active = 0;
        model->map_all_pad = 0;
        model->capture_active = 0;
        model->capture_pad = 0;
        model->map_all_step = 0;
        return;
    }
    const int b = kPsxGamepadBindOrder[model->map_all_step];
    // The source is looked up again at each step, so a player who changes device during the run is
    // asked for the right kind of input from the next step on. Step 4, for instance, asks for
    // input 16, the left stick up.
    if (is_gamepad_player(model, clamp_player(model->player))) {
        model->map_all_pad = 1;
        launcher_model_begin_pad_capture(model, b);
    } else {
        model->map_all_pad = 0;
        launcher_model_begin_capture(model, b);
    }
}

void launcher_model_begin_assist_capture(LauncherModel* model, int i, int pad) {
    // Assist bindings exist only where the host takes bindings. The index counts assist actions
    // here, not pad inputs, and assist_capture tells store_captured which of the two it has.
    if (!model || !model->host_bindings || i < 0 || i >= model->assist_count) return;
    model->capture_active = 1;
    model->assist_capture = 1;
    model->hotkey_capture = 0;
    model->capture_pad = pad ? 1 : 0;
    model->capture_button = i;
    model->capture_second_slot = 0;
    model->capture_slot = 0;
}

// Ends a key, pad or assist capture and any map-all run around it. Codes already stored are kept,
// and hotkey and camera captures have their own cancel functions.
void launcher_model_cancel_capture(LauncherModel* model) {
    if (!model) return;
    model->capture_active = 0;
    model->assist_capture = 0;
    model->capture_pad = 0;
    model->map_all_active = 0;
    model->map_all_pad = 0;
    model->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* model, unsigned i) {
    if (!model || i > 15) return;
    // Clearing capture_active makes store_captured ignore what comes next, so the key meant for a
    // hotkey cannot land in a pad binding. The index bound matches the 16 hotkey names.
    model->capture_active = 0;
    model->camera_capture = 0;
    model->hotkey_capture = 1;
    model->hotkey_index = int32_t(i);
}

void launcher_model_cancel_hk_capture(LauncherModel* model) {
    if (model) model->hotkey_capture = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* model, unsigned i) {
    if (!model || i > 11) return;
    model->capture_active = 0;
    model->capture_pad = 0;
    model->hotkey_capture = 0;
    model->camera_capture = 1;
    model->camera_index = int32_t(i);
}

void launcher_model_cancel_camera_capture(LauncherModel* model) {
    if (model) model->camera_capture = 0;
}

void launcher_model_set_captured_key(LauncherModel* model, int key) { store_captured(model, key, false); }

void launcher_model_set_captured_pad(LauncherModel* model, int code) { store_captured(model, code, true); }

void launcher_model_reset_player_bindings(LauncherModel* model, int p) {
    if (!model || !model->host_bindings || !model->has_defaults) return;
    p = clamp_player(p);
    // Only this player's row is copied, keys and pad codes alike; the other players keep their
    // bindings.
    memcpy(model->settings.key_codes[p], model->defaults.key_codes[p], sizeof model->settings.key_codes[p]);
    memcpy(model->settings.pad_codes[p], model->defaults.pad_codes[p], sizeof model->settings.pad_codes[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* model) {
    if (!model || !model->host_bindings) return;
    // The whole arrays are restored, not just the first assist_count entries, so the default
    // arrays must be at least as large as the ones in the settings.
    memcpy(model->settings.shortcut_keys, model->assist_key_defaults, sizeof model->settings.shortcut_keys);
    memcpy(model->settings.shortcut_pads, model->assist_pad_defaults, sizeof model->settings.shortcut_pads);
}
