/*
 * Records the loads and stores of one run into a fixed trace, then feeds the loads back to a
 * second run and checks its stores against the trace. g_ls_mode steers the hooks: they append in
 * mode 1, compare in mode 2 and otherwise pass through. A shadow goes through record begin and
 * end, then replay begin and end, and g_shadow_owner makes each end refuse a phase that was not
 * begun.
 */
#include "core/ls_shadow.h"

#include <cstring>

#include "core/ls_trace.h"

int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;

namespace ls_trace {
Entry g_trace[kSize];
uint32_t g_n, g_idx;
int g_overflow, g_replay_done;
uint32_t g_cur_pc;
int g_mismatch;
uint32_t g_m_kind, g_m_pc, g_m_addr, g_m_exp, g_m_act;
int g_shadow_owner, g_block_recording, g_func_active, g_func_saw_exception;

void clear() {
    g_n = g_idx = 0;
    g_overflow = g_mismatch = 0;
    g_m_kind = 0;
}

void replay_begin() {
    g_idx = 0;
    g_mismatch = 0;
    g_m_kind = 0;
    g_replay_done = 0;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
}
}  // namespace ls_trace

using namespace ls_trace;

namespace {
int s_shadow_saw_exception;

void append(uint8_t kind, int size, uint32_t addr, uint32_t value) {
    // A full trace drops the access and marks the overflow, which makes the record end return 0
    // and the replay begin refuse.
    if (g_n >= kSize) {
        g_overflow = 1;
        return;
    }
    g_trace[g_n++] = {kind, static_cast<uint8_t>(size), addr, value};
}

void note_mismatch(uint32_t kind, uint32_t addr, uint32_t expected, uint32_t actual) {
    // Only the first mismatch is kept, as it shows where the runs part.
    if (g_mismatch) return;
    g_mismatch = 1;
    g_m_kind = kind;
    g_m_pc = g_cur_pc;
    g_m_addr = addr;
    g_m_exp = expected;
    g_m_act = actual;
}
}  // namespace

// ---- trace hooks ----

uint32_t ls_read_hook(uint32_t addr, int size, uint32_t value) {
    if (g_ls_mode == 1) {
        append(0, size, addr, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (g_idx >= g_n) {
        g_replay_done = 1;
        return 0;
    }
    const Entry& e = g_trace[g_idx];
    if (e.kind == 0 && e.size == size && e.addr == addr) {
        ++g_idx;
        return e.value;
    }
    // Also reached when only kind or size differs, so both addresses may be equal. The expected
    // field gets the replaying run's address and the actual field the recorded one. g_idx stays
    // put, so the next access meets the same entry.
    note_mismatch(kMismatchReadAddr, addr, addr, e.addr);
    return 0;
}

void ls_write_hook(uint32_t addr, int size, uint32_t value) {
    if (g_ls_mode == 1) {
        append(1, size, addr, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (g_idx >= g_n) {
        g_replay_done = 1;
        return;
    }
    const Entry& e = g_trace[g_idx];
    if (e.kind == 1 && e.size == size && e.addr == addr) {
        // A wrong value still uses up the entry, so later accesses stay lined up with the trace.
        if (e.value != value) note_mismatch(kMismatchWriteValue, addr, value, e.value);
        ++g_idx;
        return;
    }
    note_mismatch(kMismatchWriteAddr, addr, addr, e.addr);
}

void ls_suppress_begin() { ++g_ls_suppress_record; }
void ls_suppress_end() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}
uint32_t ls_trace_size() { return g_n; }
int ls_trace_overflowed() { return g_overflow; }

// ---- shard shadow ----

int ls_shadow_record_begin() {
    if (g_shadow_owner || g_ls_mode || g_ls_replay_active || g_func_active || g_block_recording) return 0;
    clear();
    g_replay_done = 0;
    s_shadow_saw_exception = 0;
    g_shadow_owner = 1;
    g_ls_mode = 1;
    return 1;
}

int ls_shadow_record_end(uint32_t* trace_ops, int* saw_exception) {
    if (g_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    g_shadow_owner = 0;
    if (trace_ops) *trace_ops = g_n;
    if (saw_exception) *saw_exception = s_shadow_saw_exception;
    return g_overflow ? 0 : 1;
}

int ls_shadow_replay_begin() {
    // A trace cut short by overflow cannot be replayed to its end. Replaying leaves the entries
    // and g_n alone, so one recording can be replayed again.
    if (g_shadow_owner || g_ls_mode || g_ls_replay_active || g_overflow) return 0;
    g_idx = 0;
    g_mismatch = 0;
    g_m_kind = 0;
    g_replay_done = 0;
    g_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return 1;
}

int ls_shadow_replay_end(uint32_t* replay_ops, uint32_t* mismatch_kind, uint32_t* pc, uint32_t* addr,
                         uint32_t* expected, uint32_t* actual) {
    if (g_shadow_owner != 2) return 0;
    // The replay must use up the trace exactly: with 10 recorded accesses, stopping after 8 fails,
    // and so does trying an 11th, both with mismatch kind 0.
    const int ok = !g_mismatch && !g_replay_done && g_idx == g_n;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_shadow_owner = 0;
    if (replay_ops) *replay_ops = g_idx;
    // When the kind is 0, the pc, address and values below may be left from an earlier mismatch.
    if (mismatch_kind) *mismatch_kind = g_m_kind;
    if (pc) *pc = g_m_pc;
    if (addr) *addr = g_m_addr;
    if (expected) *expected = g_m_exp;
    if (actual) *actual = g_m_act;
    return ok;
}

void ls_shadow_abort() {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_shadow_owner = 0;
    s_shadow_saw_exception = 0;
}

void ls_shadow_note_exception() {
    if (g_shadow_owner == 1) s_shadow_saw_exception = 1;
    if (g_func_active) g_func_saw_exception = 1;
}



void ls_shadow_reset_for_tests() {
    clear();
    g_replay_done = 0;
    g_ls_mode = g_ls_replay_active = g_ls_suppress_record = 0;
    g_shadow_owner = g_block_recording = g_func_active = g_func_saw_exception = 0;
    s_shadow_saw_exception = 0;
}
