#pragma once
// Game options persistence: RAM variables that game_options.toml names keep the player's values
// across runs. The values file is read at start-up, its values replace the game's initialising
// constants, and the current values are written back at exit.
#include <cstddef>
#include <cstdint>

constexpr int kGameOptionsMax = 32;

// The values file and the option table as parallel arrays (the minimums and maximums may be
// null); at most 32 options are kept. Reads the values file.
void game_options_configure(const char* values_path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
// Called by generated code at each initialising store of an option: the value to store.
uint32_t psx_game_option_store(uint32_t address, uint32_t value);
// Writes the values file now (registered as an exit handler).
void game_options_save_now();
// The state as JSON for the debug server; returns the length written plus 2.
int game_options_debug_json(char* buffer, size_t size);
