#pragma once
#include <cstdint>

// Root counters 0-2 at 0x1F801100-0x1F80112F (value +0, mode +4, target +8).

// Mode register bits.
enum : uint32_t {
    TIMER_MODE_SYNC = 0x0007,        // stored, never acted on
    TIMER_MODE_RESET_TARGET = 0x0008,
    TIMER_MODE_IRQ_TARGET = 0x0010,
    TIMER_MODE_IRQ_WRAP = 0x0020,
    TIMER_MODE_REPEAT = 0x0040,
    TIMER_MODE_TOGGLE = 0x0080,
    TIMER_MODE_CLOCK0 = 0x0100,
    TIMER_MODE_CLOCK1 = 0x0200,
    TIMER_MODE_IRQ_N = 0x0400,       // 0 = interrupt requested
    TIMER_MODE_HIT_TARGET = 0x0800,  // cleared by reading the mode
    TIMER_MODE_HIT_WRAP = 0x1000,    // cleared by reading the mode
};

extern uint64_t g_timer_irq_fired[3];

void timers_init();
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t mask);
void timers_get_snapshot(uint16_t* value, uint32_t* mode, uint16_t* target, uint32_t* toggle, uint32_t* remainder);
void timers_set_snapshot(const uint16_t* value, const uint32_t* mode, const uint16_t* target, const uint32_t* toggle,
                         const uint32_t* remainder);
// Device snapshot (48 bytes): value (u16 x3), mode (u32 x3), target (u16 x3), toggle (u32 x3),
// divider remainder (u32 x3).
uint32_t timers_snapshot_bytes();
void timers_snapshot_write(uint8_t* buf);
int timers_snapshot_read(const uint8_t* buf, uint32_t size);
void timers_get_debug(int counter, uint32_t* value, uint32_t* target, uint32_t* mode, uint64_t* fired);
void timers_tick(int cycles);
