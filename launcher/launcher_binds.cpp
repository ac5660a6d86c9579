/*
 * Routes each binding edit and each displayed binding text between the launcher model and the
 * store that serves the active console profile. store_of picks that store afresh from the profile
 * id on each call, and the public functions switch on the result. launcher_binds_load has to run
 * first, because it records the two file paths and initialises the store that later calls read and
 * write. An edit goes to the store first; the matching text rows in the model are then rewritten,
 * either from the code just given or by reading the store back. Player numbers are 1-based at the
 * interface and become 0-based for array indexes and for most stores.
 */
#include "launcher/launcher_binds.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/gb_binds.h"
#include "launcher/genesis_binds.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_binds_file.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_binds_keymap.h"
#include "launcher/launcher_model.h"
#include "launcher/n64_binds.h"
#include "launcher/nes_binds.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

// Null until launcher_binds_load runs; until then the path helpers below fall back to the default
// file names.
const char* g_launcher_config_path;
const char* g_launcher_keybinds_path;

namespace {

// Generic-store button id of each display row.
constexpr uint32_t kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Ten rows only: ids 2 and 3 are skipped, so row 6 edits id 4 where the twelve-row table above
// would give id 2.
constexpr uint32_t kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// Gb serves both the "gb" and "gbc" ids. Generic is the answer for a null model, a missing profile
// and an id that matches nothing.
enum class Store { Psx, N64, Nes, Genesis, Gb, Gba, Snes, Generic, Custom };

// Borrowed from the caller and not copied, so the struct must stay alive until another store or
// null replaces it.
const LauncherBindsStore* s_custom;

// Resolves the profile id to a store. The custom store is compared before the table, so one that
// names "psx" takes over from the real PS1 store everywhere, including in psx_profile.
Store store_of(const LauncherModel* m) {
    const char* id = m && m->profile ? m->profile->id : nullptr;
    if (!id) return Store::Generic;
    if (s_custom && s_custom->profile_id && std::strcmp(id, s_custom->profile_id) == 0) return Store::Custom;
    static constexpr std::pair<const char*, Store> kIds[] = {
        {"psx", Store::Psx}, {"n64", Store::N64}, {"nes", Store::Nes}, {"genesis", Store::Genesis},
        {"gb", Store::Gb},   {"gbc", Store::Gb},  {"gba", Store::Gba}, {"snes", Store::Snes},
    };
    for (const auto& [name, store] : kIds)
        if (std::strcmp(id, name) == 0) return store;
    return Store::Generic;
}

// The store's file: the keybinds path, else the profile's own file name.
const char* store_path(const char* fallback) {
    // With a keybinds path set, the five helpers below all return that same path; their own file
    // names count only when it is null or empty.
    return g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : fallback;
}
const char* psx_kb_path() { return store_path("keybinds.ini"); }
const char* n64_path() { return store_path("input.cfg"); }
const char* nes_path() { return store_path("keybinds.ini"); }
const char* genesis_path() { return store_path("settings.ini"); }
const char* gb_path() { return store_path("runtime_prefs.ini"); }

// The last valid number differs by store: 8 for PS1, N64 and custom, 2 for the others.
bool valid_player(int player, int last) { return player >= 1 && player <= last; }

// Taking the row as a reference to a 32-byte array makes the compiler reject a buffer of another
// size than launcher_key_code_label fills.
void set_row(char (&row)[32], uint32_t code) { launcher_key_code_label(code, row); }

// The N64 device a player edits: the shared gamepad mapping for a gamepad player.
uint32_t n64_device(const LauncherModel* m, int player) { return m->settings.player_source[player - 1] == 2 ? 1 : 0; }

// Rewrites all eight players, since one N64 edit can show up in the rows of several players that
// share a device.
void refresh_players(LauncherModel* m) {
    for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

// Display rows and config.ini use different orders, so each row looks its token up through the
// mapping: row 4 reads position 6, which is "B" by default. An empty token shows as "(unbound)".
void snes_rows(LauncherModel* m, int player) {
    const SnesOrder order = snes_gamepad_read(g_launcher_config_path, player - 1);
    for (int r = 0; r < kSnesOrderSize; ++r) {
        const char* token = order.token[snes_ui_to_gamepad_config(r)];
        const std::string label = token[0] ? snes_gamepad_label(token) : std::string("(unbound)");
        binds_copy_text(m->pad_input_names[player - 1][r], 32, label);
    }
}

}  // namespace

const char* psx_input_ini_path(void) {
    static char s_input_ini[1024];
    const char* kb = g_launcher_keybinds_path;
    const char* slash = kb ? std::strrchr(kb, '/') : nullptr;
    if (!slash) {
        binds_copy_text(s_input_ini, sizeof s_input_ini, "input.ini");
        return s_input_ini;
    }
    // The + 1 keeps the slash, so "cfg/keybinds.ini" gives the folder "cfg/" and the result
    // "cfg/input.ini".
    const std::string folder(kb, size_t(slash - kb) + 1);
    // The folder is cut to 1014 characters, which leaves room for the nine of "input.ini" and the
    // NUL in 1024 bytes, so the file name itself is never truncated.
    binds_copy_text(s_input_ini, sizeof s_input_ini, folder.substr(0, sizeof s_input_ini - 1 - 9) + "input.ini");
    return s_input_ini;
}

// Mouse buttons use codes 513 to 517, just above SDL's scancode range, so 513 becomes index 0,
// "Mouse1". Callers cast signed store values to unsigned: a -1 turns into a huge number, fails
// both range checks and reads "(unbound)".
void launcher_key_code_label(uint32_t code, char out[32]) {
    static constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    const char* text = "(unbound)";
    if (code >= 513 && code <= 517) {
        text = kMouseNames[code - 513];
    } else if (code != 0 && code < SDL_SCANCODE_COUNT) {
        // SDL returns an empty string for a scancode without a name; the text then stays
        // "(unbound)".
        const char* name = SDL_GetScancodeName(SDL_Scancode(code));
        if (name && *name) text = name;
    }
    binds_copy_text(out, 32, text);
}

// Only the last eight characters of a long GUID are kept, behind a UTF-8 ellipsis of three bytes.
// The result counts as usable in psx_usable_pad_name, so once it is stored a later hydration
// leaves it alone.
void psx_fallback_pad_label(const char* guid, char out[64]) {
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0) std::snprintf(out, 64, "Controller");
    else if (n < 8) std::snprintf(out, 64, "Controller %s", guid);
    else std::snprintf(out, 64, "Controller \xE2\x80\xA6%s", guid + n - 8);
}

// For an axis only the sign of `value` matters: -1 and -8000 both give '-', while 0 counts as '+'.
void genesis_pad_label(int kind, int index, int value, char out[32]) {
    if (kind == 1) {
        const char* name = SDL_GetGamepadStringForButton(SDL_GamepadButton(index));
        binds_copy_text(out, 32, name && *name ? name : "(unbound)");
    } else if (kind == 2) {
        const char* name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(index));
        std::snprintf(out, 32, "%s%c", name && *name ? name : "axis", value < 0 ? '-' : '+');
    } else {
        binds_copy_text(out, 32, "(unbound)");
    }
}

// N64 reports no gamepad column because a gamepad player's bindings fill the two ordinary key
// columns instead. A custom store asking for fewer than one key slot is given one, so callers can
// count on at least a single column. A null model gets the generic layout.
LauncherBindsLayout launcher_binds_layout(const LauncherModel* model) {
    switch (store_of(model)) {
    case Store::Psx: return {2, true};
    case Store::N64: return {2, false};
    case Store::Genesis:
    case Store::Snes: return {1, true};
    case Store::Custom: return {s_custom->layout.key_slots < 1 ? 1 : s_custom->layout.key_slots, s_custom->layout.pad_column};
    default: return {1, false};
    }
}

// Only swaps the pointer. The texts in the model keep their old content until a load or refresh
// runs.
void launcher_binds_use_store(const LauncherBindsStore* store) { s_custom = store; }

bool psx_usable_pad_name(const char* name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

// False while a custom store serves the PS1 id, which also turns off the name hydration below.
bool psx_profile(const LauncherModel* m) { return store_of(m) == Store::Psx; }

// The paths are recorded before the null check, so a call without a model still sets where the
// stores live. The store has to be initialised before refresh_players, which reads the rows from
// it.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path) {
    g_launcher_config_path = config_path;
    g_launcher_keybinds_path = keybinds_path;
    if (!model) return;
    switch (store_of(model)) {
    case Store::Psx:
        // PS1 keeps two files: keyboard bindings in the keybinds file and gamepad profiles, keyed
        // by GUID, in input.ini. Both are opened before the pad names are looked up.
        tui_psx_binds_init(psx_kb_path());
        tui_psx_pad_binds_init(psx_input_ini_path());
        launcher_binds_hydrate_psx_pad_names(model);
        break;
    case Store::N64: tui_n64_binds_init(n64_path()); break;
    case Store::Nes: {
        tui_nes_binds_init(nes_path());
        // Both start at 1, so the mouse and crosshair options stay on if the getter leaves them
        // untouched.
        int32_t mouse = 1, crosshair = 1;
        tui_nes_zapper_get(nes_path(), &mouse, &crosshair);
        model->zapper_mouse = mouse ? 1 : 0;
        model->zapper_crosshair = crosshair ? 1 : 0;
        break;
    }
    case Store::Genesis: tui_genesis_binds_init(genesis_path()); break;
    case Store::Gb: tui_gb_binds_init(gb_path()); break;
    case Store::Custom: break;
    // Gba, Snes and Generic share this store. It is initialised with null rather than with the
    // recorded keybinds path.
    default: tesselui_keybinds_init(nullptr); break;
    }
    refresh_players(model);
    if (store_of(model) == Store::Nes) launcher_binds_refresh_camera(model);
    // Hotkeys come from config.ini and do not depend on the profile, so they are loaded for each
    // of them.
    launcher_hotkeys_load(g_launcher_config_path, model->hotkey_names);
}

// Rereads the players' rows only; the stores are not initialised again, and camera and hotkey rows
// stay as they are.
void launcher_binds_refresh(LauncherModel* model) {
    if (model) refresh_players(model);
}

// Fills in missing names for pads the settings tie to players. The name remembered in input.ini is
// tried first, then a label built from the GUID, so such a player does not end up with an empty
// name or a bare "Gamepad".
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model) {
    if (!psx_profile(model)) return;
    for (int p = 0; p < 8; ++p) {
        const char* guid = model->settings.gamepad_guid[p];
        // Skips players whose source is not a gamepad (2), players without a GUID, and names that
        // already say something, so a good name is not overwritten.
        if (model->settings.player_source[p] != 2 || !guid[0] || psx_usable_pad_name(model->pad_names[p])) continue;
        tui_psx_pad_binds_name(psx_input_ini_path(), guid, model->pad_names[p], sizeof model->pad_names[p]);
        if (!psx_usable_pad_name(model->pad_names[p])) psx_fallback_pad_label(guid, model->pad_names[p]);
    }
}

// Copies one player's bindings from the active store into the model's text rows. Nothing is
// written to a store here, so it can be called after any edit or reset.
void reload_player_display(LauncherModel* model, int player) {
    if (!model || !valid_player(player, 8)) return;
    const int p = player - 1;
    switch (store_of(model)) {
    case Store::Psx:
        for (uint32_t i = 0; i < 24; ++i) {
            set_row(model->key_names[p][i], tui_psx_binds_get_slot(psx_kb_path(), uint32_t(p), i, 0));
            set_row(model->key_names_alt[p][i], tui_psx_binds_get_slot(psx_kb_path(), uint32_t(p), i, 1));
            // Pad labels are looked up by GUID, not by player number, so two players tied to the
            // same GUID show the same bindings.
            tui_psx_pad_binds_label(psx_input_ini_path(), model->settings.gamepad_guid[p], i, model->pad_input_names[p][i], 32);
        }
        break;
    case Store::Nes:
        for (uint32_t i = 0; i < kNesButtons; ++i)
            set_row(model->key_names[p][i], uint32_t(tui_nes_binds_get(nes_path(), uint32_t(p), i)));
        break;
    case Store::Genesis:
        for (uint32_t i = 0; i < kGenesisButtons; ++i) {
            int32_t kind = 0, index = 0, sign = 0;
            set_row(model->key_names[p][i], uint32_t(tui_genesis_binds_get_key(genesis_path(), uint32_t(p), i)));
            tui_genesis_binds_get_pad(genesis_path(), uint32_t(p), i, &kind, &index, &sign);
            genesis_pad_label(kind, index, sign, model->pad_input_names[p][i]);
        }
        break;
    case Store::Gb:
        // This store has one set of bindings, shown as player 1; the rows of other players are
        // left untouched.
        if (player != 1) break;
        for (uint32_t i = 0; i < kGbActions; ++i) set_row(model->key_names[0][i], uint32_t(tui_gb_binds_get(gb_path(), i)));
        break;
    case Store::N64:
        for (uint32_t i = 0; i < kN64Inputs; ++i)
            for (uint32_t slot = 0; slot < 2; ++slot) {
                // Set again for every slot, so a value from the previous slot cannot carry over if
                // the getter writes nothing.
                uint32_t kind = 0;
                int32_t code = -1;
                tui_n64_binds_get(n64_path(), n64_device(model, player), i, slot, &kind, &code);
                tui_n64_binds_label(kind, code, slot ? model->key_names_alt[p][i] : model->key_names[p][i], 32);
            }
        break;
    case Store::Custom: {
        const LauncherBindsLayout layout = launcher_binds_layout(model);
        for (int i = 0; i < 24; ++i) {
            // Starts empty, so a store without a gamepad column blanks the pad row instead of
            // leaving text from an earlier profile.
            char text[32] = "";
            // Slot 0 is the main key, 1 the alternative and -1 the gamepad binding. Without a text
            // callback the key rows keep their old content.
            if (s_custom->text) s_custom->text(player, i, 0, model->key_names[p][i]);
            if (layout.key_slots > 1 && s_custom->text) s_custom->text(player, i, 1, model->key_names_alt[p][i]);
            if (layout.pad_column && s_custom->text) s_custom->text(player, i, -1, text);
            binds_copy_text(model->pad_input_names[p][i], 32, text);
        }
        break;
    }
    case Store::Gba:
    case Store::Snes:
    case Store::Generic: {
        // Rows are filled for players 1 and 2 only; for 3 to 8 they stay as they were.
        if (player > 2) break;
        const bool gba = store_of(model) == Store::Gba;
        const uint32_t* ids = gba ? kGbaKbIndex : kKbIndexSnes;
        for (int r = 0; r < (gba ? 10 : 12); ++r)
            set_row(model->key_names[p][r], uint32_t(tesselui_keybinds_get_button(player, ids[r])));
        // Only the SNES profile adds gamepad rows, read from config.ini rather than from the
        // keyboard store.
        if (store_of(model) == Store::Snes) snes_rows(model, player);
        break;
    }
    }
}

// Binds a key in the first slot. N64, PS1 and custom stores are handed on to functions that do
// their own range checks; the rest are handled here for players 1 and 2. Each case checks its own
// input count and returns early when out of range, so the row at the end is only rewritten after a
// set.
void launcher_binds_set_button(LauncherModel* model, int player, int input, uint32_t code) {
    if (!model) return;
    const Store store = store_of(model);
    // Slot 0 and kind 1 mark the code as a key for the N64 store.
    if (store == Store::N64) return launcher_binds_set_field(model, player, input, 0, 1, int(code));
    if (store == Store::Psx || store == Store::Custom) return launcher_binds_set_button_slot(model, player, input, 0, code);
    if (!valid_player(player, 2) || input < 0) return;
    const uint32_t p = uint32_t(player - 1), i = uint32_t(input);
    switch (store) {
    case Store::Nes:
        if (i >= kNesButtons) return;
        tui_nes_binds_set(nes_path(), p, i, int32_t(code));
        break;
    case Store::Genesis:
        if (i >= kGenesisButtons) return;
        tui_genesis_binds_set_key(genesis_path(), p, i, int32_t(code));
        break;
    case Store::Gb:
        if (player != 1 || i >= kGbActions) return;
        tui_gb_binds_set(gb_path(), i, int32_t(code));
        break;
    case Store::Gba:
        if (i >= 10) return;
        tesselui_keybinds_set_button(player, kGbaKbIndex[i], int32_t(code));
        // Setting and saving are separate calls in this store, so each edit is followed by a save.
        tesselui_keybinds_save();
        break;
    default:
        if (i >= 12) return;
        tesselui_keybinds_set_button(player, kKbIndexSnes[i], int32_t(code));
        tesselui_keybinds_save();
        break;
    }
    // Shows the code just passed in without reading it back from the store.
    set_row(model->key_names[p][i], code);
}

// A null model is harmless: store_of maps it to Generic, so both the custom branch and the PS1
// check turn it away.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int input, int slot, uint32_t code) {
    if (store_of(model) == Store::Custom) {
        if (!valid_player(player, 8) || input < 0 || input > 23 || slot < 0 ||
            slot >= launcher_binds_layout(model).key_slots || !s_custom->set_key)
            return;
        s_custom->set_key(player, input, slot, code);
        // Rereads the whole player rather than one row, because the callback may have changed
        // other bindings too.
        return reload_player_display(model, player);
    }
    if (!psx_profile(model) || !valid_player(player, 8) || input < 0 || input > 23) return;
    const uint32_t p = uint32_t(player - 1), i = uint32_t(input);
    tui_psx_binds_set_slot(psx_kb_path(), p, i, slot, code);
    // The row shows what the store holds: the keyboard store keeps players 1..5 only.
    set_row(slot == 1 ? model->key_names_alt[p][i] : model->key_names[p][i], tui_psx_binds_get_slot(psx_kb_path(), p, i, slot));
}

// Takes the raw N64 binding, keyboard or gamepad, for inputs 0 to 17. Players with the same kind
// of source share one device, so editing player 1 can change the rows of player 3, and all players
// are refreshed.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code) {
    if (!model || store_of(model) != Store::N64 || !valid_player(player, 8) || input < 0 || input > 17) return;
    tui_n64_binds_set(n64_path(), n64_device(model, player), uint32_t(input), uint32_t(slot), uint32_t(kind), code);
    refresh_players(model);
}

// Profiles without a case here ignore the call; an N64 gamepad binding goes through
// launcher_binds_set_field instead.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int index, int value) {
    if (!model || !valid_player(player, 8) || input < 0) return;
    const int p = player - 1;
    switch (store_of(model)) {
    case Store::Custom:
        if (input > 23 || !launcher_binds_layout(model).pad_column || !s_custom->set_pad) return;
        s_custom->set_pad(player, input, kind, index, value);
        reload_player_display(model, player);
        break;
    case Store::Psx: {
        const char* guid = model->settings.gamepad_guid[p];
        // PS1 pad bindings are stored under the GUID, so a player without one has nowhere to keep
        // them.
        if (input > 23 || !guid[0]) return;
        tui_psx_pad_binds_set(psx_input_ini_path(), guid, uint32_t(input), kind, index, value);
        // Stores the pad's name beside its bindings, which is where hydration later finds it.
        tui_psx_pad_binds_remember(psx_input_ini_path(), guid, model->pad_names[p], -1);
        tui_psx_pad_binds_label(psx_input_ini_path(), guid, uint32_t(input), model->pad_input_names[p][input], 32);
        break;
    }
    case Store::Snes: {
        std::string token;
        if (player > 2 || input >= kSnesOrderSize) return;
        // An input the SNES format has no token for returns false, and both the file and the row
        // stay unchanged.
        if (snes_gamepad_set_button(g_launcher_config_path, p, input, kind, index, value, &token))
            binds_copy_text(model->pad_input_names[p][input], 32, snes_gamepad_label(token.c_str()));
        break;
    }
    case Store::Genesis:
        if (player > 2 || input >= int(kGenesisButtons)) return;
        tui_genesis_binds_set_pad(genesis_path(), uint32_t(p), uint32_t(input), kind, index, value);
        genesis_pad_label(kind, index, value, model->pad_input_names[p][input]);
        break;
    default: break;
    }
}

// Returns 1 only for an N64 player whose source is a gamepad: that player's bindings have to be
// captured from the pad and stored with launcher_binds_set_field.
int launcher_binds_wants_pad_capture(const LauncherModel* model, int player) {
    if (!model || store_of(model) != Store::N64 || !valid_player(player, 8)) return 0;
    return model->settings.player_source[player - 1] == 2;
}

// Restores the store's defaults for one player, then rereads the rows, because the default
// bindings are known only to the store.
void launcher_binds_reset_player(LauncherModel* model, int player) {
    if (!model) return;
    const Store store = store_of(model);
    if (store == Store::N64) {
        if (!valid_player(player, 8)) return;
        tui_n64_binds_reset_device(n64_path(), n64_device(model, player));
        // The reset covers a whole shared device, so the rows of all players on it change.
        refresh_players(model);
        return;
    }
    if (store == Store::Custom) {
        if (!valid_player(player, 8)) return;
        if (s_custom->reset) s_custom->reset(player);
        reload_player_display(model, player);
        return;
    }
    if (store == Store::Psx) {
        if (!valid_player(player, 8)) return;
        const char* guid = model->settings.gamepad_guid[player - 1];
        // With a GUID, that pad's profile is reset and the keyboard keys stay; without one, the
        // player's keyboard keys are reset.
        if (guid[0]) tui_psx_pad_binds_reset(psx_input_ini_path(), guid);
        else tui_psx_binds_reset(psx_kb_path(), uint32_t(player - 1));
        reload_player_display(model, player);
        return;
    }
    if (!valid_player(player, 2)) return;
    switch (store) {
    case Store::Nes: tui_nes_binds_reset(nes_path(), uint32_t(player - 1)); break;
    case Store::Genesis: tui_genesis_binds_reset(genesis_path(), uint32_t(player - 1)); break;
    case Store::Gb:
        if (player != 1) return;
        tui_gb_binds_reset(gb_path());
        break;
    case Store::Snes:
        // SNES bindings live in two places: keys in the keyboard store, saved explicitly, and the
        // gamepad list in config.ini.
        tesselui_keybinds_reset_player(player);
        tesselui_keybinds_save();
        snes_gamepad_reset(g_launcher_config_path, player - 1);
        break;
    default:
        tesselui_keybinds_reset_player(player);
        tesselui_keybinds_save();
        break;
    }
    reload_player_display(model, player);
}

// Camera keys belong to the NES store as a whole, not to a player, so there is one set of rows.
void launcher_binds_refresh_camera(LauncherModel* model) {
    if (!model || store_of(model) != Store::Nes) return;
    for (uint32_t c = 0; c < kNesCameraBinds; ++c) set_row(model->camera_names[c], uint32_t(tui_nes_camera_bind_get(nes_path(), c)));
}

void launcher_binds_set_camera(LauncherModel* model, int bind, uint32_t code) {
    if (!model || store_of(model) != Store::Nes || bind < 0 || bind >= int(kNesCameraBinds)) return;
    tui_nes_camera_bind_set(nes_path(), uint32_t(bind), int32_t(code));
    set_row(model->camera_names[bind], code);
}

void launcher_binds_reset_camera(LauncherModel* model) {
    if (!model || store_of(model) != Store::Nes) return;
    tui_nes_camera_bind_reset(nes_path());
    // Reads the defaults back from the store to fill the rows.
    launcher_binds_refresh_camera(model);
}

// Writes to the store only; without a model parameter, the zapper fields set in
// launcher_binds_load are left to the caller.
void launcher_binds_set_zapper(int mouse, int crosshair) { tui_nes_zapper_set(nes_path(), mouse, crosshair); }

// Works for any profile. launcher_hotkey_store writes config.ini and puts the new text straight
// into the model's row.
void launcher_binds_set_hotkey(LauncherModel* model, int index, int keycode, int modifiers) {
    if (!model || index < 0 || index >= kLauncherHotkeys) return;
    launcher_hotkey_store(g_launcher_config_path, index, keycode, modifiers, model->hotkey_names[index]);
}
