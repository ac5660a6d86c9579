#pragma once
#include <cstdint>

struct CPUState;

// Guest threads (BIOS TCBs), the scheduler loop and its escapes.
struct SchedEscape {
    uint32_t code;  // 0/1 run the current TCB, 2 resume at pc, 3 return, 4 lobby, 5 fatal
    uint32_t tcb;
    uint32_t pc;
};
extern SchedEscape g_sched_escape;
extern int g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;

// BiosTcb layout (192-byte slots in guest memory).
constexpr uint32_t kTcbSize = 192;
constexpr uint32_t kTcbInUse = 0x4000;
constexpr uint32_t kTcbInactive = 0x1000;
constexpr uint32_t kTcbRegs = 8;  // r i at +8 + 4 i
constexpr uint32_t kTcbPc = 136, kTcbHi = 140, kTcbLo = 144, kTcbSr = 148, kTcbCause = 152;

struct SchedEscapeRecord {
    uint32_t seq, frame, code, tcb_a, tcb_b, zero, pc, ra, sp;
};
struct ThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t op;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
extern SchedEscapeRecord g_sched_escape_ring[256];
extern uint32_t g_sched_escape_seq;
extern ThreadCtxRecord g_thread_ctx_ring[256];
extern uint32_t g_thread_ctx_ring_seq;

// Thread context.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
// ChangeThread (SYSCALL a0 = 3): 0 continue after the syscall, 1 control left.
int psx_sched_change_thread(CPUState* cpu);

// Scheduler.
void psx_scheduler_run(CPUState* cpu);
[[noreturn]] void psx_scheduler_escape(uint32_t code, uint32_t tcb, uint32_t pc);
void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled();
uint32_t psx_fiber_stack_kb();
// Tests: forget the cached scheduler choice and stack size, drop host-thread records.
void psx_scheduler_reset_for_tests();
