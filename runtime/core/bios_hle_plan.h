#pragma once
#include <cstdint>

// Start-up's decision of the BIOS high-level emulation tiers (flags are 0 or 1).
struct PsxBiosHlePlan {
    uint32_t call_hle;
    uint32_t call_hle_unavailable;   // asked for, but the image names no DeliverEvent anchor
    uint32_t boot_skip;
    uint32_t boot_skip_unavailable;  // wanted, but the image names no shell entry
};

// Inputs (non-zero = yes): kernel-call tier requested, keep intro, fast boot, the image has a
// DeliverEvent anchor, the image has a shell entry, the game's entry point is known.
PsxBiosHlePlan psx_bios_hle_plan(uint32_t hle_requested, uint32_t keep_intro, uint32_t fast_boot,
                                 uint32_t has_deliver_anchor, uint32_t has_shell_entry, uint32_t game_entry_known);
