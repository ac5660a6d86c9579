#pragma once

// Called by the cycle service every 65,536 and every 1,048,576 cycles.
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void starvation_ring_reset();
