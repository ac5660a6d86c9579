#pragma once
// The Genesis profile's binds store: keys and gamepad bindings of two players in the [input.p1]
// and [input.p2] sections of settings.ini. A change rewrites the lines of that player's section
// in place; every other line of the file stays.
#include <cstdint>

constexpr uint32_t kGenesisPlayers = 2;
constexpr uint32_t kGenesisButtons = 12;

struct GenesisPadBinding {
    int32_t kind;   // 0 none, 1 SDL gamepad button, 2 SDL gamepad axis
    int32_t index;  // button or axis number
    int32_t sign;   // -1 or +1 for an axis, 0 otherwise
};

void tui_genesis_binds_init(const char* path);
int32_t tui_genesis_binds_get_key(const char* path, uint32_t player, uint32_t button);
void tui_genesis_binds_get_pad(const char* path, uint32_t player, uint32_t button, int32_t* kind, int32_t* index, int32_t* sign);
void tui_genesis_binds_set_key(const char* path, uint32_t player, uint32_t button, int32_t code);
void tui_genesis_binds_set_pad(const char* path, uint32_t player, uint32_t button, int32_t kind, int32_t index, int32_t value);
void tui_genesis_binds_reset(const char* path, uint32_t player);
