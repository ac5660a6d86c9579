#pragma once
// Diagnostics as core reaches them: the event and audio rings, the starvation watchdog, the debug
// server's traces and pause, the crash trace's exit poll, dispatch ring and records, and the
// card-data watch. The diagnostics library fills the entries when it registers; an empty entry
// records nothing. The watch flags core tests inline live here too, so that a quiet store stays a
// load and a branch.
#include <cstdint>

struct CPUState;

struct CoreTraceHooks {
    void (*event)(int kind, uint8_t detail, uint32_t aux) = nullptr;  // the event ring
    void (*audio_event)(int kind, uint32_t a, uint32_t b) = nullptr;
    void (*starvation_check)() = nullptr;
    void (*starvation_pc_sample)() = nullptr;
    void (*dispatch)(uint32_t key) = nullptr;
    void (*mmio_read)(uint32_t phys, uint32_t value, int width) = nullptr;
    void (*mmio_write)(uint32_t phys, uint32_t value, int width) = nullptr;
    void (*write_check)(uint32_t off, uint32_t old_value, uint32_t new_value, int width) = nullptr;
    void (*ram_read_watch)(uint32_t off, uint32_t value) = nullptr;
    void (*server_poll)() = nullptr;
    void (*server_wait_if_paused)() = nullptr;
    void (*exit_poll)() = nullptr;
    uint64_t (*dispatch_seq)() = nullptr;
    uint32_t (*dispatch_ring)(uint64_t seq) = nullptr;
    void (*unknown_dispatch)(uint32_t target, uint32_t offset, uint32_t ra, uint32_t a0, uint32_t a1) = nullptr;
    void (*crash_dump)(const char* reason) = nullptr;
    int (*card_write_caught)(uint32_t off, uint32_t value, int width) = nullptr;
    void (*fatal)(const char* reason) = nullptr;  // does not return
    // Thread saves/restores/switches and exception-context restores.
    void (*thread_event)(uint32_t kind, const CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) = nullptr;
    void (*restore_event)(uint32_t kind, uint32_t target_pc, uint32_t jmp) = nullptr;
    // Each control transfer's target, while g_transfer_watch_armed is set.
    int (*transfer_watch)(uint32_t target, const CPUState* cpu) = nullptr;
    // Entry of a function the function trace is armed for.
    void (*call_entry)(const CPUState* cpu, uint32_t func) = nullptr;
    // Around each dispatcher step, while a recorder asks for them: the enter hook's token goes
    // back to the exit hook (null exit: the step is not bracketed).
    uint64_t (*step_enter)(const CPUState* cpu, uint32_t target) = nullptr;
    void (*step_exit)(const CPUState* cpu, uint32_t target, uint64_t token) = nullptr;
};
extern CoreTraceHooks g_core_trace;

// Watches armed by diagnostics: guest RAM word reads, and the next RAM write of a byte the card sent.
extern int g_ram_read_watch_active;
extern int g_card_data_watch_armed;
extern uint8_t g_card_data_watch_value;
// Set while a client has a break or cycle watch on control transfers: the interpreter tests only this.
extern int g_transfer_watch_armed;
// The machine's CPU state as start-up registers it (null until then).
extern CPUState* debug_cpu_ptr;

inline void psx_trace_event(int kind, uint8_t detail, uint32_t aux = 0) {
    if (g_core_trace.event) g_core_trace.event(kind, detail, aux);
}
inline void psx_trace_audio(int kind, uint32_t a, uint32_t b) {
    if (g_core_trace.audio_event) g_core_trace.audio_event(kind, a, b);
}
inline void psx_trace_server_poll() {
    if (g_core_trace.server_poll) g_core_trace.server_poll();
}
inline void psx_trace_thread(uint32_t kind, const CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
    if (g_core_trace.thread_event) g_core_trace.thread_event(kind, cpu, a, b, c);
}
inline void psx_trace_restore(uint32_t kind, uint32_t target_pc, uint32_t jmp) {
    if (g_core_trace.restore_event) g_core_trace.restore_event(kind, target_pc, jmp);
}
inline void psx_trace_call_entry(const CPUState* cpu, uint32_t func) {
    if (g_core_trace.call_entry) g_core_trace.call_entry(cpu, func);
}
inline void psx_trace_transfer(uint32_t target, const CPUState* cpu) {
    if (__builtin_expect(g_transfer_watch_armed != 0, 0) && g_core_trace.transfer_watch) g_core_trace.transfer_watch(target, cpu);
}
// A fatal guest fault stops the run through the registered handler (the crash report); without
// one the reason goes to stderr and the process ends with status 1.
[[noreturn]] void psx_fatal(const char* reason);
