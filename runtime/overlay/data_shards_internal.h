#pragma once
// State of the data-shard recorder shared by the bus notes (data_shards.cpp) and the entry,
// return, replay and files (data_shard_store.cpp). Emulation thread only.
#include <cstdint>

#include "overlay/data_shards.h"

namespace ds {

constexpr uint32_t kSpace = 0x200400;      // RAM 2 MiB, then the 1 KiB scratchpad
constexpr uint32_t kScratchIndex = 0x200000;
constexpr int kPages = 513;                // page 512: the scratchpad (1024 indices)
constexpr uint32_t kBudget = 0x400000;
enum Reason { kMmio, kDma, kThread, kBudget_, kStale };

extern int s_enabled, s_poisoned;
extern uint32_t s_armed_key, s_armed_sp, s_armed_ra, s_armed_args[4];
extern CPUState* s_armed_cpu;
extern uint64_t s_armed_cycle;
extern uint8_t *s_read, *s_write, *s_first;  // one byte per index, allocated on the first arm
extern uint8_t s_page_touched[kPages];
extern uint16_t s_touched[kPages];
extern int s_ntouched;
extern uint32_t s_touched_bytes;
extern DataShardStats s_stats;
extern char s_folder[1024];

void poison(Reason r);
// The byte at an index now (RAM or scratchpad).
uint8_t byte_at(uint32_t index);
// Clears the flags of the touched pages and empties the list.
void clear_touched();
void store_reset();

}  // namespace ds
