/*
 * Carries out guest system calls, stops the run on fatal guest faults and works out what to do
 * with jump targets that nothing else could run. The fault handlers each format a message from the
 * CPU state and hand it to trap_crash, which saves it to a file and then ends the run through
 * psx_fatal. The other paths report through cpu->pc: it is either a new guest address or 0, and
 * g_pc0_reason is set on some of the paths that clear it.
 */
#include "core/traps.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/mips_ops.h"
#include "core/psx_bios_backend.h"
#include "core/psx_env.h"
#include "core/psx_scheduler.h"
#include "host_file.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"

uint32_t g_pc0_reason;
uint64_t g_sentinel_reach_traps;
uint32_t g_sentinel_reach_async;
uint32_t g_async_rfe_resume_pc;

namespace {
// -1 until the first unresolved target asks the environment; the answer is then kept for the rest
// of the run.
int s_fail_fast = -1;

[[noreturn]] void misaligned_dispatch_report(CPUState* cpu, uint32_t target, uint32_t offset) {
    static char text[16384];
    int n = std::snprintf(text, sizeof text,
                          "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                          "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                          "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                          "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                          "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                          target, target & ~3u, offset, cpu->pc, cpu->r[31], cpu->r[25], cpu->r[2], cpu->r[4],
                          cpu->r[5], cpu->r[6], cpu->r[7], cpu->cop0[COP0_EPC], cpu->cop0[COP0_SR],
                          cpu->cop0[COP0_CAUSE]);
    // Without the sequence hook seq stays 0, so the loop below never calls dispatch_ring. With seq
    // = 100 the tail lists records 68 to 99, oldest first.
    const uint64_t seq = g_core_trace.dispatch_seq ? g_core_trace.dispatch_seq() : 0;
    const int tail = seq < 32 ? static_cast<int>(seq) : 32;
    n += std::snprintf(text + n, sizeof text - n, "\n  dispatch_tail (last %d of %llu):\n", tail,
                       static_cast<unsigned long long>(seq));
    // The limits on n leave room for one more line: 48 bytes here, against the 21 that a line
    // takes. snprintf returns the length it wanted, so an n past the end would make the remaining
    // size wrap round.
    for (int i = 0; i < tail && n < 16336; ++i)
        n += std::snprintf(text + n, sizeof text - n, "    [%3d] 0x%08X\n", i,
                           g_core_trace.dispatch_ring(seq - tail + i));
    // Looks for places in RAM that hold the bad pointer, as given and rounded down to a word. Only
    // aligned words are compared, and each search stops after 16 matches.
    for (uint32_t value : {target, target & ~3u}) {
        if (n >= 16319) break;
        n += std::snprintf(text + n, sizeof text - n, "\n  RAM scan for 0x%08X:\n", value);
        int found = 0;
        const uint8_t* ram = memory_get_ram_ptr();
        for (uint32_t off = 0; off < kRamSize && found < 16 && n < 16319; off += 4) {
            uint32_t w;
            std::memcpy(&w, ram + off, 4);
            if (w != value) continue;
            n += std::snprintf(text + n, sizeof text - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
            ++found;
        }
        if (!found && n < 16319) n += std::snprintf(text + n, sizeof text - n, "    (not found in 2MB PSX RAM)\n");
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
    trap_crash(text);
}
}  // namespace

// Neither 0 nor the sentinel stands for guest code to run, so both are refused.
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != kPsxExceptionSentinel; }

void trap_crash(const char* message) {
    // Replaced whole (never half-written) and always in the current folder, not through a link.
    std::string text = message ? message : "";
    text += '\n';
    KestrovanV4::host_write_file_atomic_nofollow("psx_crash.txt", text);
    psx_fatal(message);
}

// The call number is in $a0. Calls 1 to 3 are carried out here without running the guest's
// exception handler; other numbers are raised as a guest exception.
int psx_syscall(CPUState* cpu) {
    uint32_t& sr = cpu->cop0[COP0_SR];
    switch (cpu->r[4]) {
    case 1:  // EnterCriticalSection
        // The old interrupt-enable bit must be read before it is cleared: SR = 0x401 returns 1 and
        // leaves 0x400.
        cpu->r[2] = sr & 1;
        sr &= ~1u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        // Sets the current interrupt enable (bit 0) and the mask bit of the hardware interrupt
        // line (bit 10), both of which an interrupt needs to get through.
        sr |= 0x401;
        cpu->r[2] = 0;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 3:  // ChangeThread
        psx_trace_thread(psx_get_in_exception() ? 24u : 20u, cpu, 0, cpu->r[5], cpu->pc);
        return psx_sched_change_thread(cpu);
    default:
        break;
    }
    // A zero word at the RAM exception vector is taken to mean that no handler is installed, so
    // the run stops with the call number.
    if (cpu->read32(0x80000080) == 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", cpu->r[4], cpu->pc);
        trap_crash(msg);
    }
    cpu->cop0[COP0_EPC] = cpu->pc;
    // ExcCode sits in bits 2 to 6, so 0x20 is code 8, a system call. The other Cause bits, such as
    // pending interrupts, are kept.
    cpu->cop0[COP0_CAUSE] = (cpu->cop0[COP0_CAUSE] & ~0x7Cu) | 0x20;
    sr = mips_sr_exception_push(sr);
    // SR bit 22 (BEV) selects the exception vector in ROM instead of the one in RAM.
    psx_dispatch(cpu, (sr & 0x400000) ? 0xBFC00180 : 0x80000080);
    return 1;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFF);
    trap_crash(msg);
}

void psx_arith_overflow(CPUState* cpu) {
    char msg[48];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
    char msg[1024];
    int n = std::snprintf(msg, sizeof msg,
                          "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                          "  Callback table at 0x800DFEE0:",
                          address, pc, cpu->r[31], cpu->r[2], cpu->r[4], cpu->r[25], 1);
    // Prints the eleven words from 0x800DFEE0 to 0x800DFF08; the mask printed after them is the
    // next word. Testing n first keeps the remaining size from wrapping once the text has been cut
    // off.
    for (uint32_t i = 0; i <= 10 && n < static_cast<int>(sizeof msg); ++i)
        n += std::snprintf(msg + n, sizeof msg - n, " [%d]=0x%08X", static_cast<int>(i),
                           cpu->read32(0x800DFEE0 + 4 * i));
    if (n < static_cast<int>(sizeof msg))
        std::snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      cpu->read32(0x800DFF0C), cpu->r[16], cpu->r[17], cpu->r[18]);
    trap_crash(msg);
}

// Tries the targets with a fixed meaning first, then decodes short guest stubs that only jump
// elsewhere, and reports whatever is left. A recognised stub is not executed: cpu->pc is set
// straight to its destination.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t offset) {
    if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    // Within an exception, reaching the sentinel ends the exception. Outside one it is counted,
    // and the target goes on through the tests below.
    if (target == kPsxExceptionSentinel) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
    }
    if (offset == 0xE10) {
        cpu->pc = 0;
        return;
    }
    // Must come before the instruction reads, which take the target as a word address.
    if (target & 3) misaligned_dispatch_report(cpu, target, offset);

    const uint32_t w0 = cpu->read32(target), w1 = cpu->read32(target + 4), w2 = cpu->read32(target + 8);
    const uint32_t op0 = w0 >> 26;
    if (op0 == 2) {  // j
        // The 26-bit field counts words inside the current 256 MB region: 0x08004000 found at
        // 0x80020000 leads to 0x80010000.
        cpu->pc = (target & 0xF0000000u) | ((w0 & 0x03FFFFFF) << 2);
        return;
    }
    if (op0 == 0 && (w0 & 0x3F) == 8) {  // jr
        cpu->pc = cpu->r[(w0 >> 21) & 31];
        return;
    }
    // The usual shape of a BIOS call. For 0x240A00A0, 0x01400008, 0x24090044 the pc becomes 0xA0
    // and $t1 becomes 0x44, since the load in the delay slot takes effect before the jump lands.
    if (op0 == 9 && ((w0 >> 21) & 31) == 0) {  // li rt; jr rt; [li]
        const uint32_t rt = (w0 >> 16) & 31;
        if ((w1 & 0xFC1FFFFF) == 8 && ((w1 >> 21) & 31) == rt) {
            if (w2 >= 0x24000000 && w2 <= 0x241FFFFF) {
                const uint32_t rt2 = (w2 >> 16) & 31;
                // Register 0 is hardwired to zero and must not be written.
                if (rt2) cpu->r[rt2] = sext16(w2);
            }
            cpu->pc = sext16(w0);
            return;
        }
    }
    if (op0 == 15) {  // lui s; addiu/ori s, s
        const uint32_t s = (w0 >> 16) & 31;
        const uint32_t op1 = w1 >> 26;
        const bool same_regs = ((w1 >> 21) & 31) == s && ((w1 >> 16) & 31) == s;
        if (same_regs && (op1 == 9 || op1 == 13)) {
            // addiu sign-extends its low half and ori does not: lui 0x8002 with 0x8000 gives
            // 0x80018000 for addiu but 0x80028000 for ori.
            const uint32_t addr = op1 == 9 ? (w0 << 16) + sext16(w1) : (w0 << 16) | (w1 & 0xFFFF);
            if ((w2 & 0xFC1FFFFF) == 8) {
                if (((w2 >> 21) & 31) == s) {
                    cpu->pc = addr;
                    return;
                }
                // jr of another register: not a stub
            } else if ((w2 & 0xFC0007FF) == 0x80) {
                // A jump through a table: scale index x by 4 into t, add it to s, load s, jump to
                // s. The registers must agree in every step, or the code is not treated as a stub.
                const uint32_t t = (w2 >> 11) & 31, x = (w2 >> 16) & 31;
                const uint32_t w3 = cpu->read32(target + 12), w4 = cpu->read32(target + 16);
                const uint32_t w5 = cpu->read32(target + 20);
                // A nop may fill the load delay slot, in which case the jr is one word further on.
                const uint32_t w6 = w5 == 0 ? cpu->read32(target + 24) : w5;
                const bool add = (w3 & 0xFC0007FE) == 0x20 && ((w3 >> 21) & 31) == s && ((w3 >> 11) & 31) == s &&
                                 ((w3 >> 16) & 31) == t;
                const bool lw = (w4 >> 16) == ((0x8C000000u | (s << 21) | (s << 16)) >> 16);
                const bool jr = (w6 & 0xFC1FFFFF) == 8 && ((w6 >> 21) & 31) == s;
                if (add && lw && jr) {
                    // With the table at 0x80020000 and an index of 3, the new pc is the word at
                    // 0x8002000C.
                    cpu->pc = cpu->read32(addr + 4 * cpu->r[x]);
                    return;
                }
            }
        }
    }

    // Recorded before the fail-fast test, so that the target is noted in both modes.
    if (g_core_trace.unknown_dispatch) g_core_trace.unknown_dispatch(target, offset, cpu->r[31], cpu->r[4], cpu->r[5]);
    if (s_fail_fast < 0) s_fail_fast = psx_env_default_on("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    if (s_fail_fast) {
        if (g_core_trace.crash_dump) g_core_trace.crash_dump("fail_fast_unknown_dispatch");
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
                      "see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                      "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                      "instead)\n",
                      target, offset, cpu->r[31], cpu->r[4], cpu->r[5]);
        trap_crash(msg);
    }
    // With fail-fast off the run carries on, and the target ends the same way as a jump to 0.
    g_pc0_reason = 4;
    cpu->pc = 0;
}

uint32_t traps_parity_rw(CPUState* cpu, uint32_t address) { return cpu->read32(address); }
