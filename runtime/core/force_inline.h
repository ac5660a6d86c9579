#pragma once
// Forced inline, for the small helpers that every guest instruction, store or interrupt check
// runs: the compiled BIOS (-Og) and game (-O1 with fewer passes) inline no other small function.
#define KV_FORCE_INLINE inline __attribute__((always_inline))
