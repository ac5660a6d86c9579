#pragma once
#include <cstdint>

// Load/store lockstep trace.
extern int g_ls_mode;            // 0 off, 1 record, 2 replay
extern int g_ls_replay_active;
extern int g_ls_suppress_record;

uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
void ls_write_hook(uint32_t addr, int width, uint32_t value);
