#include "core/ls_shadow.h"

// Placeholder until the lockstep shadow lands: never recording or replaying.
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;

uint32_t ls_read_hook(uint32_t, int, uint32_t value) { return value; }
void ls_write_hook(uint32_t, int, uint32_t) {}
