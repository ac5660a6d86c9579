#pragma once
// The PS1 gamepad mapping store: which SDL gamepad source drives each of the 24 pad inputs, as one
// global mapping and one profile per remembered gamepad (by SDL GUID: mapping, display name,
// whether the user chose it, stick deadzone), kept in input.ini. The store rewrites only the
// sections it owns ([mapping], [mapping.<guid>], [gamepads]); every other section of the file,
// the runtime's [controller] included, is kept.
#include <cstdint>

constexpr int kPsxPadMaxProfiles = 16;

// Forgets what was loaded and loads the file again (a null path means "input.ini").
void tui_psx_pad_binds_init(const char* path);
// Finds or creates the GUID's profile; a usable name is stored (not over a user's name), a
// deadzone of 0 or more is stored capped at 100.
void tui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void tui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void tui_psx_pad_binds_rename(const char* path, const char* guid, const char* name);
void tui_psx_pad_binds_delete(const char* path, const char* guid);
// kind 1: SDL gamepad button `code`; kind 2: SDL gamepad axis `code` in the direction's sign;
// any other kind disables the input for that pad.
void tui_psx_pad_binds_set(const char* path, const char* guid, uint32_t input, int kind, int code, int direction);
void tui_psx_pad_binds_reset(const char* path, const char* guid);
void tui_psx_pad_binds_label(const char* path, const char* guid, uint32_t input, char* buffer, int size);
int tui_psx_pad_binds_known_count(const char* path);
int tui_psx_pad_binds_known_at(const char* path, int i, char* guid, int guid_size, char* name, int name_size);
void tui_psx_pad_binds_name(const char* path, const char* guid, char* buffer, int size);
int tui_psx_pad_binds_name_is_custom(const char* path, const char* guid);
int tui_psx_pad_binds_deadzone(const char* path, const char* guid);
