#pragma once
#include <cstdint>

struct CPUState;

// 4 KiB instruction cache: one tag per cached word, slot (pc >> 2) & 0x3FF.
// A tag holds the word's full guest address; 1 (empty) and bit 1 (unloaded word) always miss.
extern uint32_t g_psx_icache_tv[1024];
extern int g_psx_icache_active;  // PSX_ICACHE: -1 unread, 0 off, 1 on

void psx_icache_reset();
// Snapshot of the 1024 tags (4096 bytes, little-endian words).
uint32_t psx_icache_snapshot_bytes();
void psx_icache_snapshot_write(uint8_t* buf);
int psx_icache_snapshot_read(const uint8_t* buf, uint32_t size);
int psx_icache_enabled();
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);

// The fetch check: a hit is one load and one compare.
inline void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    if (g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc) return;
    psx_icache_fetch_miss(cpu, pc);
}

// Shadow protocol of the native-shard shadow runner.
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
