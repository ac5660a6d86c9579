#pragma once

struct CPUState;

// Saves the machine state once to the capture path, when one has been set.
void boot_state_trigger_capture(CPUState* cpu);
