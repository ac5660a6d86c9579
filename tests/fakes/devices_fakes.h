#pragma once
#include <cstdint>

// Knobs and records of the core and GPU fakes that the device tests link.

// Core: a guest clock that only the GTE timing helpers move.
extern uint64_t g_fake_cycle;
extern uint32_t g_fake_gte_last_latency;  // latency of the last psx_gte_set
extern uint32_t g_fake_gte_set_calls;

// GPU widescreen answers and what the GTE told it.
extern int g_fake_ws_native_43;
extern int g_fake_ws_precise_nclip;       // gpu_ws_precise_nclip_enabled
extern int g_fake_ws_precise_nclip_cfg;   // precise NCLIP configured (feeds the PGXP decision)
extern int g_fake_ws_projected;           // sum of psx_ws_note_gte_project counts
extern int g_fake_ws_native_43_queries;

void fake_devices_reset();

// Serial-port tests: the interrupt controller, guest words and the debug globals.
extern uint32_t g_fake_irq_raises[11];  // psx_irq_raise calls per source
void fake_guest_word_set(uint32_t address, uint32_t value);
void fake_bus_reset();  // I_STAT, I_MASK, raise counts and guest words to 0
