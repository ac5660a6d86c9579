/*
 * Keeps the recording half of a one-shot watch on RAM stores. Arming stores the byte value with
 * the card state, index and slot, then raises the flag and a bit in the shared store hook mask.
 * The first matching store copies that context into a ring entry and disarms. Arming again before
 * a match replaces the earlier value and context.
 */
#include "debug/card_data_writes.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"


namespace {
uint16_t s_state;
uint8_t s_idx, s_slot;
CardDataWriteEntry s_ring[kCardDataWritesRing];
uint32_t s_head;
uint64_t s_seq;

void set_armed(int on) {
    g_card_data_watch_armed = on;
    if (on)
        g_psx_ram_store_hooks |= kRamStoreHookCardData;
    else
        g_psx_ram_store_hooks &= ~kRamStoreHookCardData;
}
}  // namespace

void card_data_writes_arm(uint8_t value, int card_state, int data_index, int slot) {
    g_card_data_watch_value = value;
    s_state = static_cast<uint16_t>(card_state);
    s_idx = static_cast<uint8_t>(data_index);
    s_slot = static_cast<uint8_t>(slot);
    set_armed(1);
}

int card_data_writes_catch(uint32_t off, uint32_t value, int width) {
    if (!g_card_data_watch_armed || (value & 0xFF) != g_card_data_watch_value) return 0;
    CardDataWriteEntry& e = s_ring[s_head];
    e = {};
    e.seq = s_seq++;
    e.cycle = psx_get_cycle_count();
    e.addr = off;
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.value = value;
    e.state = s_state;
    e.idx = s_idx;
    e.width = static_cast<uint8_t>(width);
    e.slot = s_slot;
    // Disarming here makes the watch one-shot: later stores of the same value record nothing until
    // the next arm.
    set_armed(0);
    // Slot 4095 is followed by 0, so old entries are overwritten while s_seq keeps counting.
    s_head = (s_head + 1) % kCardDataWritesRing;
    return 1;
}

uint32_t card_data_writes_get(const CardDataWriteEntry** ring, uint64_t* total, uint32_t* head) {
    if (ring) *ring = s_ring;
    if (total) *total = s_seq;
    if (head) *head = s_head;
    return static_cast<uint32_t>(s_seq < kCardDataWritesRing ? s_seq : kCardDataWritesRing);
}

void card_data_writes_reset() {
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
    s_seq = 0;
    set_armed(0);
}
