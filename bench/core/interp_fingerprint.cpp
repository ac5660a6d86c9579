// Fingerprint of the interpreter over every guest program: final cycles, RAM hash, CPU state,
// counters. Two builds that must behave alike print identical lines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "harness/guest_harness.h"

namespace {

// Each byte is xored in before the multiply, so the result depends on byte order as well as
// content. Passing an earlier result as h carries the hash on as if the regions lay end to end; an
// n of 0 returns h unchanged.
uint64_t fnv(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

void run(const char* name, const char* sched) {
    // Set around this one run only, so that a later program with a null sched does not inherit it.
    if (sched) setenv("PSX_HLE_SCHEDULER", sched, 1);
    static CPUState cpu;
    // The state is static, so it is cleared to keep the previous program's registers out of this
    // one's hashes.
    std::memset(static_cast<void*>(&cpu), 0, sizeof cpu);
    // Both counters run on across programs, so the line prints differences from these values; gen
    // is printed as it stands.
    const uint64_t insns0 = g_dirty_interp_stats.insns_run, stores0 = g_guest_store_count;
    const GuestRun r = guest_harness_run_exe_cpu(guest_harness_exe_path(name), 200'000'000, &cpu);
    if (sched) unsetenv("PSX_HLE_SCHEDULER");
    // The hash takes the registers in a fixed order. The pc and the timing fields stay out of it
    // and are printed separately, so a mismatch there shows directly.
    uint64_t h = fnv(cpu.r, sizeof cpu.r);
    h = fnv(&cpu.hi, 4, h);
    h = fnv(&cpu.lo, 4, h);
    h = fnv(cpu.cop0, sizeof cpu.cop0, h);
    h = fnv(cpu.gte_data, sizeof cpu.gte_data, h);
    h = fnv(cpu.gte_ctrl, sizeof cpu.gte_ctrl, h);
    std::printf("%-10s %-2s l%d d%d r%d cyc=%" PRIu64 " ram=%016" PRIx64 " cpu=%016" PRIx64
                " pc=%08x md=%" PRIu64 " gte=%" PRIu64 " di=%u llr=%u plr=%u pld=%u rd=%016" PRIx64
                " insns=%" PRIu64 " stores=%" PRIu64 " gen=%u exec=%016" PRIx64 "\n",
                name, sched ? sched : "-", r.loaded, r.done, r.returned, r.cycles, fnv(memory_get_ram_ptr(), kRamSize),
                h, cpu.pc, cpu.muldiv_ready, cpu.gte_ready, cpu.delay_index, cpu.last_load_reg,
                cpu.pending_load_reg, cpu.pending_load_delay, fnv(cpu.reg_delay, sizeof cpu.reg_delay),
                g_dirty_interp_stats.insns_run - insns0, g_guest_store_count - stores0, g_dirty_ram_code_gen,
                fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap,
                    fnv(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {  // one program only (profiling)
        run(argv[1], argc > 2 ? argv[2] : nullptr);
        return 0;
    }
    const char* progs[] = {"hello", "cpu_ops", "exc_align", "irq_timer", "dma_ot", "loop_bench", "gte_ops", "gpu_scene"};
    for (const char* p : progs) run(p, nullptr);
    // The same program under both values of the variable; the second column tells the two lines
    // apart.
    run("threads", "1");
    run("threads", "0");
    return 0;
}
