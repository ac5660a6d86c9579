#pragma once
// The binds front end: the launcher's one entry to the binding stores. It remembers where the
// binding files live, picks the store of the active console profile, keeps the binding texts the
// controller view draws (in the model) and carries every edit into the store and back into the
// texts. Only the PS1 profile is live in this program; the other profiles' rows and edits work
// all the same. Main thread only.
#include <stddef.h>
#include <stdint.h>

struct LauncherModel;
struct LauncherPadInfo;

// config.ini and keybinds.ini as the game info names them: pointers kept for the whole run (null
// or empty: the default file names in the working folder).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;

// The PS1 gamepad file: input.ini beside keybinds.ini, or "input.ini" when the keybinds path has
// no folder. One static buffer, rebuilt on every call.
const char* psx_input_ini_path(void);
// The text of a key binding: "(unbound)", "Mouse1".."Mouse5" or SDL's scancode name, in 32 bytes.
void launcher_key_code_label(uint32_t code, char out[32]);
// "Controller", "Controller <guid>" or "Controller …<last 8>" into 64 bytes.
void psx_fallback_pad_label(const char* guid, char out[64]);
// SDL's mapping name of a Genesis gamepad binding ("a", "leftx-"), "(unbound)" for none.
void genesis_pad_label(int kind, int index, int value, char out[32]);

// How the active profile's store keeps a player's input: the key bindings per input (1 or more)
// and whether it keeps a gamepad binding beside them.
struct LauncherBindsLayout {
    int key_slots;
    bool pad_column;
};
LauncherBindsLayout launcher_binds_layout(const LauncherModel* model);

// A store of the caller's own serving the profile whose id it names, in place of that profile's
// store (a test seam for the consoles this program never runs); null puts the real one back.
// Players are numbered 1..8; slot -1 is the gamepad binding.
struct LauncherBindsStore {
    const char* profile_id;
    LauncherBindsLayout layout;
    void (*text)(int player, int input, int slot, char out[32]);
    void (*set_key)(int player, int input, int slot, uint32_t code);
    void (*set_pad)(int player, int input, int kind, int index, int value);
    void (*reset)(int player);
};
void launcher_binds_use_store(const LauncherBindsStore* store);

// Loads the profile's stores and fills every binding text and the hotkey rows.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
// Players are numbered 1..8; inputs and rows from 0.
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int input, uint32_t code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int input, int slot, uint32_t code);
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int code);
// kind 1: SDL gamepad button `index`; kind 2: SDL gamepad axis `index` in the direction of `value`.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int input, int kind, int index, int value);
int launcher_binds_wants_pad_capture(const LauncherModel* model, int player);
void launcher_binds_reset_player(LauncherModel* model, int player);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int bind, uint32_t code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_set_zapper(int mouse, int crosshair);
// Hotkey `index` (0..15) as the key with its modifiers, written into config.ini [KeyMap].
void launcher_binds_set_hotkey(LauncherModel* model, int index, int keycode, int modifiers);

// PS1 gamepads (launcher_binds_psx.cpp): ties of gamepad players to connected or remembered pads
// by GUID, the per-pad profiles in input.ini, and the launch preparation.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPadInfo* pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPadInfo* pads, int count);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
