/*
 * Fills an array of 32 entries once after a reset and ignores further records, so the earliest
 * reads stay. The destination arrives by a separate call that patches the newest entry, so it has
 * to come before the next read is recorded.
 */
#include "debug/card_read_summary.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"

namespace {
CardReadSummaryEntry s_entries[kCardReadSummaryMax];
uint32_t s_count;
uint64_t s_seq;
}  // namespace

void card_read_summary_record(int slot, uint8_t command, uint16_t sector, uint8_t checksum, int data_index,
                              const uint8_t* data) {
    if (s_count >= kCardReadSummaryMax) return;
    CardReadSummaryEntry& e = s_entries[s_count++];
    e = {};
    e.seq = s_seq++;
    e.cycle = psx_get_cycle_count();
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.sector = sector;
    e.slot = static_cast<uint8_t>(slot);
    e.cmd = command;
    e.checksum = checksum;
    e.data_idx = static_cast<uint8_t>(data_index);
    // Copies 16 bytes, so a non-null data must hold that many; with null the head stays zero.
    if (data) std::memcpy(e.head, data, sizeof e.head);
}

uint32_t card_read_summary_get(const CardReadSummaryEntry** out) {
    if (out) *out = s_entries;
    return s_count;
}

void card_read_summary_reset() {
    std::memset(s_entries, 0, sizeof s_entries);
    s_count = 0;
    s_seq = 0;
}

void card_read_summary_set_dest(uint32_t dest) {
    if (s_count) s_entries[s_count - 1].dest = dest;
}
