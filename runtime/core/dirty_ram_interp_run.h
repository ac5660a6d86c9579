#pragma once
#include <cstdint>

struct CPUState;

namespace dirty_interp {
// The interpreted run from entry_pc (kernel form below 64 KiB, chained form above); cpu->pc is
// 0xFFFFFFFF when the entry word itself is unsupported.
void run(CPUState* cpu, uint32_t entry_pc, uint32_t stop_pc);
void slice_reset_for_tests();
}  // namespace dirty_interp
