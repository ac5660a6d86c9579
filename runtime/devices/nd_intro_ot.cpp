/*
 * Keeps the most recent accepted table address, overall and per tag, and hands one back by a fixed
 * order of preference. A tagged note therefore outlives later untagged ones, and nothing here
 * clears a noted address.
 */
#include "devices/nd_intro_ot.h"

namespace {

constexpr uint32_t kTagCode = 0x45444F43, kTagGlow = 0x574F4C47, kTagBox = 0x5F584F42;

uint32_t s_wood_batch_ot;       // the last batch table noted
uint32_t s_wood_batch_ot_code;  // ... under each tag
uint32_t s_wood_batch_ot_glow;
uint32_t s_wood_batch_ot_box;
uint32_t s_sibling_ot_hint;

// 0x800F7FFC is the highest address that passes, since the three above it fail the alignment mask.
bool accepted(uint32_t a) { return a >= 0x800F0000u && a <= 0x800F7FFFu && (a & 3) == 0; }

}  // namespace

void psx_nd_note_wood_batch_ot(uint32_t address) {
    if (accepted(address)) s_wood_batch_ot = address;
}

void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
    if (!accepted(address)) return;
    s_wood_batch_ot = address;
    switch (tag) {
    case kTagCode: s_wood_batch_ot_code = address; break;
    case kTagGlow: s_wood_batch_ot_glow = address; break;
    case kTagBox: s_wood_batch_ot_box = address; break;
    default: break;
    }
}

// Which note came last does not matter among the tags; the shared value is reached only while all
// three tagged ones are 0.
uint32_t psx_nd_wood_batch_ot() {
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_nd_note_sibling_ot_hint(uint32_t address) {
    if (accepted(address)) s_sibling_ot_hint = address;
}

uint32_t psx_nd_sibling_ot_hint() { return s_sibling_ot_hint; }
