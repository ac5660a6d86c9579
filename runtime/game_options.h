#pragma once
#include <cstdint>

// Game options persistence: the option table of game_options.toml and its values file.
void game_options_configure(const char* values_path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums, int count);
// Writes the values file now (registered as an exit handler).
void game_options_save_now();
