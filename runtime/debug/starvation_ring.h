#pragma once
#include <cstdint>

// The starvation ring and its watchdog: called from the serial port, the cycle service, the
// frontend and start-up, and empty in this build.
struct StarvationRecord {
    uint64_t seq, cycle;
    uint32_t kind, byte, value, ctrl, stat, shift_active;
};

void starvation_ring_record(int kind, uint32_t byte, uint32_t value, uint32_t ctrl, uint32_t stat, int shift_active);
void starvation_watchdog_heartbeat();
// Called by the cycle service every 65,536 and every 1,048,576 cycles.
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void starvation_ring_reset();
void starvation_ring_dump();
uint64_t starvation_ring_total();                            // 0
int starvation_ring_get(uint64_t seq, StarvationRecord* out);  // 0: no entry, out unchanged
