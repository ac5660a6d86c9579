// The interpreter's counters, last-stop records and per-entry PC table.
#include "core/dirty_ram_interp_debug.h"

namespace {
constexpr uint32_t kPcTableSize = 1u << 18, kProbes = 128;
DirtyRamPcEntry s_pc_table[kPcTableSize];

// The entry for offset, claiming a free slot when claim is set; null when absent or the probe
// run is full.
DirtyRamPcEntry* pc_slot(uint32_t offset, bool claim) {
    const uint32_t home = (offset * 0x9E3779B1u) & (kPcTableSize - 1);
    for (uint32_t i = 0; i < kProbes; ++i) {
        DirtyRamPcEntry& e = s_pc_table[(home + i) & (kPcTableSize - 1)];
        if (e.offset == offset) return &e;
        if (e.offset == 0) {
            if (!claim) return nullptr;
            e.offset = offset;
            return &e;
        }
    }
    return nullptr;
}
}  // namespace

DirtyRamInterpStats g_dirty_interp_stats;

void dirty_ram_pc_table_note(uint32_t offset, bool fresh) {
    if (DirtyRamPcEntry* e = pc_slot(offset, true)) {
        ++e->entries;
        if (fresh) ++e->fresh;
    }
}

void dirty_ram_pc_table_add_insns(uint32_t offset, uint64_t n) {
    if (DirtyRamPcEntry* e = pc_slot(offset, false)) e->insns += n;
}

const DirtyRamPcEntry* dirty_ram_pc_table_find(uint32_t offset) { return pc_slot(offset, false); }
