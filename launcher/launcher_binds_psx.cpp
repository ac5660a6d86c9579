// PS1 gamepad sources: each gamepad player is tied to one pad by its SDL GUID and has a profile
// in input.ini (name, whether the user chose it, deadzone, mapping). Synchronising keeps the ties
// in step with the connected and remembered pads every frame; launch preparation writes every
// gamepad player's profile once more so the runtime finds it.
#include <cstring>

#include "launcher/launcher_binds_file.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

namespace {

// The path is asked for again on each use, so nothing here holds on to it between calls.
const char* input_ini() { return psx_input_ini_path(); }

// Another gamepad player already holds this GUID.
bool guid_taken(const LauncherModel* m, const char* guid, int for_player) {
    // All eight players are searched, not just the visible ones. Only source 2 counts, so a GUID
    // left behind on a player with another source does not block the pad.
    for (int k = 0; k < 8; ++k)
        if (k != for_player && m->settings.player_source[k] == 2 && m->settings.gamepad_guid[k][0] &&
            std::strcmp(m->settings.gamepad_guid[k], guid) == 0)
            return true;
    return false;
}

// Returns a pointer into the caller's array, valid only as long as that array, or null when the
// pad is not connected. Pads without a GUID are skipped, so an empty `guid` matches nothing.
const LauncherPadInfo* connected_pad(const LauncherPadInfo* pads, int count, const char* guid) {
    for (int i = 0; pads && i < count; ++i)
        if (pads[i].guid[0] && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

void tie_pad(LauncherModel* m, int p, const LauncherPadInfo& pad) {
    launcher_model_set_source(m, p, 2, int(pad.instance_id), pad.name, pad.guid);
}

// A gamepad player without a GUID takes a free connected pad, else a remembered one.
void tie_free_pad(LauncherModel* m, int i, const LauncherPadInfo* pads, int count) {
    if (pads && count > 0) {
        for (int k = 0; k < count; ++k)
            if (pads[k].guid[0] && !guid_taken(m, pads[k].guid, i)) return tie_pad(m, i, pads[k]);
        // With every connected pad taken, the first one is shared: one pad and two gamepad players
        // end with both on pads[0].
        return tie_pad(m, i, pads[0]);
    }
    // Remembered pads are tried only when nothing is connected. They are not shared: if all are
    // taken, the player stays without a GUID and the next synchronisation tries again.
    const int known = tui_psx_pad_binds_known_count(input_ini());
    for (int k = 0; k < known; ++k) {
        char guid[40] = {}, name[64] = {};
        if (!tui_psx_pad_binds_known_at(input_ini(), k, guid, sizeof guid, name, sizeof name)) continue;
        if (guid[0] && guid_taken(m, guid, i)) continue;
        if (!psx_usable_pad_name(name)) {
            if (guid[0]) psx_fallback_pad_label(guid, name);
            else binds_copy_text(name, sizeof name, "Controller");
        }
        // Instance id 0 is no valid SDL joystick; refresh_tied_pad puts in the real id once a pad
        // with this GUID is connected.
        launcher_model_set_source(m, i, 2, 0, name, guid);
        return;
    }
}

// Expects a non-empty GUID. For a connected pad, a name the user chose comes before the name the
// pad reports; for an absent one, the stored name comes before the shown one, and a label made
// from the GUID is the last resort.
void refresh_tied_pad(LauncherModel* m, int i, const LauncherPadInfo* pads, int count) {
    const char* guid = m->settings.gamepad_guid[i];
    char* shown = m->pad_names[i];
    if (const LauncherPadInfo* pad = connected_pad(pads, count, guid)) {
        m->pad_ids[i] = int32_t(pad->instance_id);
        if (tui_psx_pad_binds_name_is_custom(input_ini(), guid)) {
            char stored[64] = {};
            tui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
            if (stored[0]) binds_copy_text(shown, 64, stored);
        } else if (psx_usable_pad_name(pad->name) && std::strcmp(pad->name, shown) != 0) {
            // Runs only while the reported name differs from the shown one. Once they agree, later
            // frames skip the write to input.ini.
            binds_copy_text(shown, 64, pad->name);
            tui_psx_pad_binds_remember(input_ini(), guid, pad->name, -1);
        }
        return;
    }
    char stored[64] = {};
    tui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
    if (psx_usable_pad_name(stored)) binds_copy_text(shown, 64, stored);
    else if (!psx_usable_pad_name(shown)) psx_fallback_pad_label(guid, shown);
    // Drops the old instance id, which SDL does not give to the pad again when it is plugged back
    // in.
    m->pad_ids[i] = 0;
}

// Keeps a percentage within 0..100: -5 becomes 0 and 130 becomes 100.
int clamp_deadzone(int d) { return d < 0 ? 0 : d > 100 ? 100 : d; }

// A profile command's player (1..8) with a tied gamepad; -1 otherwise.
int tied_player_index(const LauncherModel* m, int player) {
    // The GUID alone is tested, not the source. A caller that needs the player to be on the
    // gamepad right now must check player_source itself.
    if (!psx_profile(m) || player < 1 || player > 8 || !m->settings.gamepad_guid[player - 1][0]) return -1;
    return player - 1;
}

}  // namespace

void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int count) {
    if (!psx_profile(model)) return;
    const int visible = launcher_model_visible_player_count(model);
    for (int i = 0; i < visible; ++i) {
        if (model->settings.player_source[i] != 2) continue;
        if (!model->settings.gamepad_guid[i][0]) tie_free_pad(model, i, pads, count);
        // Tests the GUID again instead of using an else, because tie_free_pad may just have filled
        // it; the new tie then gets its id and name in the same frame.
        if (model->settings.gamepad_guid[i][0]) refresh_tied_pad(model, i, pads, count);
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int count) {
    if (!psx_profile(model)) return;
    // Goes through all eight players, whereas the synchronisation stops at the visible ones.
    for (int b = 0; b < 8; ++b) {
        if (model->settings.player_source[b] != 2) continue;
        if (!model->settings.gamepad_guid[b][0] && pads && count > 0) {
            const LauncherPadInfo* pick = &pads[0];
            // Looks for the first pad that no earlier player holds; player 0 takes pads[0]
            // directly. With pads A and B and players 0 and 1 both untied, player 0 gets A, then
            // player 1 finds A used and takes B. If all are used, pads[0] remains the pick.
            for (int k = 0; b > 0 && k < count; ++k) {
                bool used = false;
                for (int e = 0; e < b && !used; ++e)
                    used = model->settings.player_source[e] == 2 && model->settings.gamepad_guid[e][0] &&
                           std::strcmp(model->settings.gamepad_guid[e], pads[k].guid) == 0;
                if (!used) {
                    pick = &pads[k];
                    break;
                }
            }
            tie_pad(model, b, *pick);
        }
        const char* guid = model->settings.gamepad_guid[b];
        // Profiles are keyed by GUID, so a player still without one has nothing to save.
        if (!guid[0]) continue;
        const int custom = tui_psx_pad_binds_name_is_custom(input_ini(), guid);
        char name[64] = {};
        // A chosen name is read back from input.ini and saved unchanged, so launching never
        // replaces it with the name the pad reports.
        if (custom) {
            tui_psx_pad_binds_name(input_ini(), guid, name, sizeof name);
            if (!name[0]) psx_fallback_pad_label(guid, name);
        } else {
            if (psx_usable_pad_name(model->pad_names[b])) binds_copy_text(name, sizeof name, model->pad_names[b]);
            else psx_fallback_pad_label(guid, name);
            // Comes after the shown name and the GUID label on purpose: the name reported by a
            // connected pad overrides both.
            const LauncherPadInfo* pad = connected_pad(pads, count, guid);
            if (pad && pad->name[0]) {
                binds_copy_text(name, sizeof name, pad->name);
                binds_copy_text(model->pad_names[b], sizeof model->pad_names[b], pad->name);
                model->pad_ids[b] = int32_t(pad->instance_id);
            }
        }
        tui_psx_pad_binds_save_profile(input_ini(), guid, name, custom, clamp_deadzone(model->settings.deadzone_pct[b]));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index) {
    if (!psx_profile(model)) return;
    // This index counts from 0 and is clamped, while the commands below take a player from 1 to 8
    // and ignore values outside that range.
    const int i = player_index < 0 ? 0 : player_index > 7 ? 7 : player_index;
    const char* guid = model->settings.gamepad_guid[i];
    if (model->settings.player_source[i] != 2 || !guid[0]) return;
    char stored[64] = {};
    tui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
    if (psx_usable_pad_name(stored)) binds_copy_text(model->pad_names[i], sizeof model->pad_names[i], stored);
    model->settings.deadzone_pct[i] = tui_psx_pad_binds_deadzone(input_ini(), guid);
    reload_player_display(model, i + 1);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name) {
    const int i = tied_player_index(model, player);
    if (i < 0 || !name || !name[0]) return;
    // The file and the model are both changed, so the new name shows without waiting for the next
    // synchronisation.
    tui_psx_pad_binds_rename(input_ini(), model->settings.gamepad_guid[i], name);
    binds_copy_text(model->pad_names[i], sizeof model->pad_names[i], name);
}

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player) {
    const int i = tied_player_index(model, player);
    if (i < 0 || model->settings.player_source[i] != 2) return;
    const char* guid = model->settings.gamepad_guid[i];
    char name[64] = {};
    if (psx_usable_pad_name(model->pad_names[i])) binds_copy_text(name, sizeof name, model->pad_names[i]);
    else psx_fallback_pad_label(guid, name);
    // Passes on the custom flag as stored, so saving a deadzone does not turn a reported name into
    // a chosen one or the other way round.
    tui_psx_pad_binds_save_profile(input_ini(), guid, name, tui_psx_pad_binds_name_is_custom(input_ini(), guid),
                                   clamp_deadzone(model->settings.deadzone_pct[i]));
    binds_copy_text(model->pad_names[i], sizeof model->pad_names[i], name);
    reload_player_display(model, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* model, int player) {
    if (!psx_profile(model) || player < 1 || player > 8) return;
    tui_psx_binds_save(g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini");
    reload_player_display(model, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player) {
    const int i = tied_player_index(model, player);
    if (i < 0) return;
    // A copy is needed: the loop below resets the source of the very player this GUID belongs to,
    // and still has to compare the remaining players with it.
    char guid[40];
    binds_copy_text(guid, sizeof guid, model->settings.gamepad_guid[i]);
    tui_psx_pad_binds_delete(input_ini(), guid);
    // Several players can share one pad, so each gamepad player with this GUID is moved to source
    // 1, not only the one named by the command.
    for (int k = 0; k < 8; ++k)
        if (model->settings.player_source[k] == 2 && std::strcmp(model->settings.gamepad_guid[k], guid) == 0)
            launcher_model_set_source(model, k, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(model);
}

int launcher_binds_psx_known_count(void) { return tui_psx_pad_binds_known_count(input_ini()); }

int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size) {
    return tui_psx_pad_binds_known_at(input_ini(), index, guid, guid_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !guid[0]) return 0;
    return tui_psx_pad_binds_name_is_custom(input_ini(), guid) != 0;
}
