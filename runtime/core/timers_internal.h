#pragma once
// State shared by the root counters (timers.cpp) and their diagnostics (timers_debug.cpp). Only
// these two files include it.
#include <cstdint>

namespace timers_state {
struct RootCounter {
    uint16_t value;   // 0x1F801100 + 16n  current count
    uint32_t mode;    // 0x1F801104 + 16n  mode
    uint16_t target;  // 0x1F801108 + 16n  target
    uint32_t toggle;  // toggle-mode phase
};
extern RootCounter s_timer[3];
}  // namespace timers_state
