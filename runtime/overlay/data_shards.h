#pragma once
// Data shards: one run of a guest routine that computes data from memory, remembered by its key,
// its four argument registers and the exact bytes it read, and replayed (bytes written, registers
// left, cycles taken) when the routine is entered again with the same arguments over the same
// bytes. While a run is recorded the bus reports every byte read and written; I/O, a store made
// by DMA, a guest thread switch, too many bytes or re-entering the routine poison the recording.
#include <cstdint>

#include "core/overlay_ports.h"  // g_ds_recording: armed, the bus and generated code leave their fast paths

struct CPUState;

// Bus notes (a load about to happen, a CPU store), a store made while DMA runs, an I/O access and
// a guest thread switch. Each does nothing unless a recording runs and is not poisoned.
void ds_note_read(uint32_t address, int width);
void ds_note_write(uint32_t address, int width);
void ds_note_dma_write();
void ds_note_mmio();
void ds_note_thread_switch();

// Entry and return of a memoised routine: 1 when a shard was replayed (pc holds the return
// address and the routine must not run), 0 to run it (a recording may have been armed).
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);

void ds_set_enabled(int on);
// Files go to "<cache>/<game id>/datashards" when both are given (the folder is not created).
void ds_init(const char* cache_root, const char* game_id);
// The statistics as JSON object members without braces, truncated at size; the length written.
int ds_stats_json(char* buf, int size);

struct DataShardStats {
    uint64_t enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fails, bytes_replayed,
        cycles_credited;
    uint32_t last_key, last_poison_key, shards;
    uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};
const DataShardStats& ds_stats();
// Test support: forget the shards, statistics, folder and recording.
void ds_reset_for_tests();
