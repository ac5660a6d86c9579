#pragma once
// The NES profile's binds store: keyboard keys of two players, the light-gun options and twelve
// camera keys, in a keybinds.ini that the store changes one key at a time (launcher_ini_kv_write),
// so every other line of the file stays.
#include <cstdint>

constexpr uint32_t kNesPlayers = 2;
constexpr uint32_t kNesButtons = 8;
constexpr uint32_t kNesCameraBinds = 12;

void tui_nes_binds_init(const char* path);
int32_t tui_nes_binds_get(const char* path, uint32_t player, uint32_t button);
void tui_nes_binds_set(const char* path, uint32_t player, uint32_t button, int32_t code);
void tui_nes_binds_reset(const char* path, uint32_t player);
void tui_nes_zapper_get(const char* path, int32_t* mouse, int32_t* crosshair);
// Stores and writes both flags without loading the store first.
void tui_nes_zapper_set(const char* path, int32_t mouse, int32_t crosshair);
int32_t tui_nes_camera_bind_get(const char* path, uint32_t index);
void tui_nes_camera_bind_set(const char* path, uint32_t index, int32_t code);
void tui_nes_camera_bind_reset(const char* path);

// The scancode of a key text: SDL's names, then a few of the store's own; 0 when unknown.
int32_t nes_kb_name_to_scancode(const char* name);
// SDL's name of the scancode, or "None".
const char* nes_kb_key_text(int32_t code);
