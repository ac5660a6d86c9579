/*
 * Records what generated BIOS code asks of its runtime, so a test can compare the sequence with an
 * expected one. Loads arrive through the psx_cyc_load_* functions and stores through pointers held
 * in the CPUState, yet both append to g_log, so one list holds the order of fetches, cycle steps,
 * memory accesses and traps. Memory is real behind the log: a stored value can be loaded back.
 * Call reset() before running any code, since it installs the store pointers and empties the log.
 */
#include "fakes/bios_fake_runtime.h"

#include <cstdio>
#include <cstring>

#include "bios/bios_codegen.h"
#include "bios/openbios_backend.h"

int g_psx_cyc_bb_defer;
uint32_t g_psx_last_fn_entry;
uint32_t g_debug_last_store_pc;

namespace bios_fake {

std::vector<std::string> g_log;
std::vector<uint8_t> g_ram(2 * 1024 * 1024);
std::vector<uint8_t> g_rom(512 * 1024);
int g_syscall_result;

namespace {
// All three values are always passed; snprintf ignores those the format has no conversion for, so
// one helper serves lines with one to three numbers. Text beyond 95 characters is cut.
std::string fmt(const char* f, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// The mask folds the cached and uncached segments onto one physical address: 0xBFC00100 becomes
// 0x1FC00100 and lands on g_rom[0x100]. Whatever is not ROM wraps at 2 MiB, so 0x80200004 is
// g_ram[4], and I/O addresses fall into RAM too.
uint8_t* at(uint32_t address) {
    uint32_t phys = address & 0x1FFFFFFF;
    if (phys >= 0x1FC00000 && phys < 0x1FC80000) return &g_rom[phys - 0x1FC00000];
    return &g_ram[phys & 0x1FFFFF];
}

void write_n(uint32_t address, uint32_t value, int n) { std::memcpy(at(address), &value, n); }
// Starting from zero makes byte and halfword reads come back zero-extended on a little-endian
// host; no sign extension happens here.
uint32_t read_n(uint32_t address, int n) {
    uint32_t v = 0;
    std::memcpy(&v, at(address), n);
    return v;
}
}  // namespace

uint32_t read32(uint32_t address) { return read_n(address, 4); }

// Leaves g_rom alone, so ROM contents a test has placed survive from one case to the next. The
// memset also nulls the function pointers in the CPUState, so the store hooks must be assigned
// after it.
void reset(CPUState& cpu) {
    g_log.clear();
    std::fill(g_ram.begin(), g_ram.end(), 0);
    g_syscall_result = 0;
    g_psx_cyc_bb_defer = 0;
    std::memset(&cpu, 0, sizeof cpu);
    // Register numbers run from 0 to 31, so 32 matches none of them; the 0 left by the memset
    // would name r0 instead.
    cpu.pending_load_reg = 32;
    cpu.write32 = [](uint32_t a, uint32_t v) {
        // The pc is read at the moment of the store, so the line is right only if the code under
        // test sets g_debug_last_store_pc before it calls the hook.
        g_log.push_back(fmt("write32 %08X %08X pc=%08X", a, v, g_debug_last_store_pc));
        write_n(a, v, 4);
    };
    cpu.write16 = [](uint32_t a, uint32_t v) {
        g_log.push_back(fmt("write16 %08X %04X pc=%08X", a, v & 0xFFFF, g_debug_last_store_pc));
        write_n(a, v, 2);
    };
    cpu.write8 = [](uint32_t a, uint32_t v) {
        g_log.push_back(fmt("write8 %08X %02X pc=%08X", a, v & 0xFF, g_debug_last_store_pc));
        write_n(a, v, 1);
    };
}

}  // namespace bios_fake

using namespace bios_fake;

void psx_icache_fetch(CPUState*, uint32_t pc) { g_log.push_back(fmt("fetch %08X", pc)); }
void psx_cyc_step(CPUState*, uint32_t regs) { g_log.push_back(fmt("step %X", regs)); }
// With n = 0 the line is identical to the one psx_cyc_step writes, so both ways of charging one
// step compare equal. For first = 4 and n = 3 it reads "step 4 +3".
void psx_cyc_step_run(CPUState*, uint32_t first, uint32_t n) {
    g_log.push_back(n ? fmt("step %X +%u", first, n) : fmt("step %X", first));
}
uint32_t psx_cyc_load_word(CPUState*, uint32_t a, uint32_t rt, uint32_t regs) {
    g_log.push_back(fmt("load32 %08X rt=%u mask=%X", a, rt, regs));
    return read_n(a, 4);
}
uint32_t psx_cyc_load_half(CPUState*, uint32_t a, uint32_t rt, uint32_t regs) {
    g_log.push_back(fmt("load16 %08X rt=%u mask=%X", a, rt, regs));
    return read_n(a, 2);
}
uint32_t psx_cyc_load_byte(CPUState*, uint32_t a, uint32_t rt, uint32_t regs) {
    g_log.push_back(fmt("load8 %08X rt=%u mask=%X", a, rt, regs));
    return read_n(a, 1);
}
void psx_cyc_batch_flush() { g_log.push_back("flush"); }
void psx_cyc_bb_defer_end() {
    g_log.push_back("exit");
    // Stops at zero, so an exit without an open deferral is still logged but cannot drive the
    // counter negative.
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
}
void psx_muldiv_set(CPUState*, uint32_t latency) { g_log.push_back(fmt("muldiv_set %u", latency)); }
void psx_muldiv_stall(CPUState*) { g_log.push_back("muldiv_stall"); }
// The two latencies are constant and differ, so a muldiv_set line fed from them shows which
// function was asked, whatever the operand.
uint32_t psx_mult_latency_s(uint32_t) { return 9; }
uint32_t psx_mult_latency_u(uint32_t) { return 8; }
void psx_check_interrupts_at(CPUState*, uint32_t pc) { g_log.push_back(fmt("check %08X", pc)); }
uint32_t psx_rfe_mark_escape() {
    g_log.push_back("rfe_escape");
    return 0;
}
void psx_restore_state_escape() { g_log.push_back("restore_escape"); }
void psx_unaligned_access(CPUState*, uint32_t a, uint32_t pc) { g_log.push_back(fmt("unaligned %08X pc=%08X", a, pc)); }
// reset() puts the answer back to 0, so a test that needs another result must set it after the
// reset.
int psx_syscall(CPUState* cpu) {
    g_log.push_back(fmt("syscall pc=%08X", cpu->pc));
    return g_syscall_result;
}
void psx_break(CPUState*, uint32_t code, uint32_t pc) { g_log.push_back(fmt("break %05X pc=%08X", code, pc)); }
void psx_arith_overflow(CPUState* cpu) { g_log.push_back(fmt("overflow pc=%08X", cpu->pc)); }
void psx_unknown_dispatch(CPUState*, uint32_t a, uint32_t key) { g_log.push_back(fmt("unknown %08X key=%08X", a, key)); }

// The tables name the backend's dispatch entries; these tests call functions directly.
void OpenBIOS_psx_dispatch(CPUState*, uint32_t) {}
void OpenBIOS_psx_dispatch_call(CPUState*, uint32_t, uint32_t) {}
