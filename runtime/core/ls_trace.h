#pragma once
// State shared by the load/store trace, the shard shadow and the lockstep checkers.
#include <cstdint>

namespace ls_trace {

struct Entry {
    uint8_t kind;  // 0 read, 1 write
    uint8_t size;
    uint32_t addr, value;
};
constexpr uint32_t kSize = 65536;
enum : uint32_t { kMismatchReadAddr = 1, kMismatchWriteAddr = 2, kMismatchWriteValue = 3 };

extern Entry g_trace[kSize];
extern uint32_t g_n, g_idx;  // recorded, replay position
extern int g_overflow, g_replay_done;
extern uint32_t g_cur_pc;  // instruction being replayed
extern int g_mismatch;     // the first mismatch of a replay
extern uint32_t g_m_kind, g_m_pc, g_m_addr, g_m_exp, g_m_act;
// Owners that exclude each other.
extern int g_shadow_owner;   // 0 none, 1 recording, 2 replaying
extern int g_block_recording;
extern int g_func_active;
extern int g_func_saw_exception;  // an exception was taken during a function lockstep

void clear();
void replay_begin();  // position, mismatch and replay-done cleared; replay mode on

}  // namespace ls_trace
