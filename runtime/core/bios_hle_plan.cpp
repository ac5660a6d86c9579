#include "core/bios_hle_plan.h"

PsxBiosHlePlan psx_bios_hle_plan(uint32_t hle_requested, uint32_t keep_intro, uint32_t fast_boot,
                                 uint32_t has_deliver_anchor, uint32_t has_shell_entry, uint32_t game_entry_known) {
    const bool h = hle_requested, k = keep_intro, f = fast_boot;
    const bool d = has_deliver_anchor, s = has_shell_entry, g = game_entry_known;
    PsxBiosHlePlan plan{};
    plan.call_hle = h && d;
    plan.call_hle_unavailable = h && !d;
    // Skipping the shell only makes sense when something (the game) is known to follow it.
    if (((h && !k) || f) && g) {
        plan.boot_skip = s;
        plan.boot_skip_unavailable = !s;
    }
    return plan;
}
