// The interpreter's counters, last-stop records, last-record logs and per-entry PC table.
#include "core/dirty_ram_interp_debug.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

namespace {
constexpr uint32_t kPcTableSize = kDirtyRamPcTableSize, kProbes = 128;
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
int g_dirty_log_arm;
uint32_t g_insn_freeze_addr, g_insn_freeze_nth = 1, g_insn_freeze_count;

void dirty_ram_logs_arm(int mask) { g_dirty_log_arm |= mask; }
void dirty_ram_logs_disarm(int mask) { g_dirty_log_arm &= ~mask; }

namespace {
uint32_t frame32() { return static_cast<uint32_t>(s_frame_count); }

// The current BIOS thread's TCB: the word at 0x108 points to the process block whose first word
// is it. Read from RAM only, so a stray pointer touches no device.
uint32_t current_tcb() {
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return 0;
    uint32_t pcb, tcb;
    std::memcpy(&pcb, ram + 0x108, 4);
    if (pcb == 0 || (pcb & 0x1FFFFFFF) >= kRamSize - 3) return 0;
    std::memcpy(&tcb, ram + (pcb & 0x1FFFFFFF), 4);
    return tcb;
}
}  // namespace

void dirty_ram_log_dispatch(uint32_t pc) {
    if (g_insn_freeze_addr == 0 || (pc & 0x1FFFFFFF) != g_insn_freeze_addr) return;
    if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

void dirty_ram_log_block(const CPUState* cpu, uint32_t pc) {
    if (!(g_dirty_log_arm & kDirtyLogBlock)) return;
    const uint32_t* r = cpu->r;
    DirtyRamInterpStats& s = g_dirty_interp_stats;
    s.block_log = {s.block_log_seq++, pc, r[31], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[29], frame32()};
}

void dirty_ram_log_word(const CPUState* cpu, uint32_t pc, uint32_t insn, int res, uint32_t next, uint32_t s0) {
    const uint32_t* r = cpu->r;
    DirtyRamInterpStats& s = g_dirty_interp_stats;
    const uint32_t target = res ? cpu->pc : 0;
    if (res) s.flow_log = {s.flow_log_seq++, pc, target, r[31], r[4], r[5], r[6], r[7], r[29], frame32()};
    if (g_insn_log_frozen) return;
    DirtyRamInsnLogRecord& e = s.insn_log;
    e.seq = s.insn_log_seq++;
    e.pc = pc;
    e.insn = insn;
    e.next_pc = res ? target : next;
    e.target = target;
    e.before_s0 = s0;
    e.after_s0 = r[16];
    e.sp = r[29];
    e.ra = r[31];
    e.v0 = r[2];
    e.v1 = r[3];
    e.a0 = r[4];
    e.a1 = r[5];
    e.a2 = r[6];
    e.a3 = r[7];
    e.t0 = r[8];
    e.t1 = r[9];
    e.t2 = r[10];
    e.at = r[1];
    e.k0 = r[26];
    e.k1 = r[27];
    e.current_tcb = current_tcb();
    e.task_ptr = e.task_mode = e.task_submode = 0;  // a game's own task block: unknown here
    e.frame = frame32();
    e.transferred = res ? 1 : 0;
}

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
const DirtyRamPcEntry* dirty_ram_pc_table_slots() { return s_pc_table; }
