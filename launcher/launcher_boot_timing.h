#pragma once

// Prints "[boot-timing] +<since previous> ms  total <since first> ms  <label>" on stderr when
// PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) is set and does not begin with '0'.
void launcher_boot_timing_mark(const char* label);
