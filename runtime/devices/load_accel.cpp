/*
 * Answers a guest call to the vsync query natively, replaying its register, memory and timing
 * effects on the CPU state and then setting the PC to the return address. The entry point first
 * tests the enable flag, the argument, the precise-mode flag and two guest pointers; if one fails
 * it returns 0 before any guest register has been written, so the caller can still run the routine
 * itself. Once accepted, the call may first move the guest clock forward, and only then are the
 * counter and stack touched, so the result reflects the later time. Configuration, site lists and
 * statistics are globals shared by all callers.
 */
#include "devices/load_accel.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "devices/cdrom.h"

namespace {

constexpr uint32_t kGpustatAddr = 0x1F801814, kTimer1ValueAddr = 0x1F801110;
constexpr uint32_t kUpperHalf = 0x80090000;  // lui of the routine's data addresses
// The lower bound follows from event_horizon(), which looks for another target when the nearest
// event is 64 cycles away or less. The upper one is about 35 ms at the console's 33.8688 MHz.
constexpr uint32_t kMinHorizon = 65, kMaxHorizon = 1200000;
constexpr int kMaxSites = 48;
enum Reg : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };

uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;

// A small append-only set searched linearly. The instances are globals, so count starts at 0
// without a constructor.
struct SiteList {
    uint32_t addr[kMaxSites];
    int count;
    bool has(uint32_t a) const {
        for (int i = 0; i < count; ++i)
            if (addr[i] == a) return true;
        return false;
    }
    void add(uint32_t a) {
        if (a && count < kMaxSites && !has(a)) addr[count++] = a;
    }
};
SiteList s_horizon_sites, s_extra_horizon_sites;

// An accepted or refused call adds one to s_calls and one to exactly one of the next four, so
// s_calls is their sum. A PC rejected by psx_vsync_query_hle_try() is not counted.
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

// Jumps the clock to the next device event while a CD load waits on this call.
void event_horizon(const CPUState* cpu) {
    const uint32_t ra = cpu->r[RA];
    // An address in both lists counts as class 1, so the extra-site switch does not affect it.
    // Class 0 is an unlisted caller, which gets past the test below only with s_horizon_any set.
    const int cls = s_horizon_sites.has(ra) ? 1 : s_extra_horizon_sites.has(ra) ? 2 : 0;
    if (!s_horizon_enabled || !cdrom_load_in_progress()) return;
    if (!(s_horizon_any || cls == 1 || (cls == 2 && s_extra_horizon_enabled))) return;
    uint32_t h = cycles_to_next_event();
    // An event this close is not worth a jump, so the time to the CD interrupt is tried instead.
    // With h = 30 the CD figure replaces it, and if that is also below 65 the clock stays where it
    // is.
    if (h <= 64) h = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (h < kMinHorizon || h > kMaxHorizon) return;
    psx_advance_cycles(h);  // flushes the batch and services what falls due, as compiled code does
    // Hits are filed by list, not by the switch that let them through: an unlisted caller admitted
    // by s_horizon_any lands in the plain counters.
    if (cls == 2) {
        ++s_extra_horizon_hits;
        s_extra_horizon_cycles += h;
    } else {
        ++s_horizon_hits;
        s_horizon_cycles += h;
    }
}

inline uint32_t load(CPUState* cpu, uint32_t addr, uint32_t reg, uint32_t mask) {
    return psx_cyc_load_word(cpu, addr, reg, mask);
}

inline void store(CPUState* cpu, uint32_t pc, uint32_t addr, uint32_t value) {
    // Set before the write, so that anything looking at it during the write sees the guest PC of
    // this store.
    g_debug_last_store_pc = pc;
    cpu->write32(addr, value);
}

}  // namespace

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t f, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    ++s_calls;
    if (!s_enabled || cpu->r[A0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // The replay below charges for reads of these two fixed hardware addresses, so the guest's own
    // pointers must really hold them. Before the game has filled them in, or with another layout,
    // the call goes back to the routine.
    if (cpu->read32(gpustat_ptr_addr) != kGpustatAddr || cpu->read32(timer1_ptr_addr) != kTimer1ValueAddr) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    // Must come before the replay: the counter is loaded further down, and has to be read after
    // the jump for the caller to see what the jump brought about.
    event_horizon(cpu);

    uint32_t* r = cpu->r;
    // Each group from here on starts with the fetch of one 16-byte block of the routine. The path
    // runs from f to f + 64 and then goes straight to the exit code at f + 304.
    psx_icache_fetch(cpu, f);
    psx_cyc_step(cpu, 0x4);
    r[V0] = kUpperHalf;
    r[V0] = load(cpu, gpustat_ptr_addr, V0, 0x4);
    psx_cyc_step(cpu, 0x8);
    r[V1] = kUpperHalf;
    r[V1] = load(cpu, timer1_ptr_addr, V1, 0x8);

    psx_icache_fetch(cpu, f + 16);
    psx_cyc_step(cpu, 0x20000000);
    r[SP] -= 32;
    // The mask has one bit per register the instruction uses: 0xA0000000 is bits 31 and 29, RA and
    // SP, for the store of RA relative to SP. The order of steps and accesses sets the cycle at
    // which each access happens.
    psx_cyc_step(cpu, 0xA0000000);
    store(cpu, f + 20, r[SP] + 24, r[RA]);
    psx_cyc_step(cpu, 0x20020000);
    store(cpu, f + 24, r[SP] + 20, r[S1]);
    psx_cyc_step(cpu, 0x20010000);
    store(cpu, f + 28, r[SP] + 16, r[S0]);

    // GPUSTAT and the root counter are timed but not read.
    psx_icache_fetch(cpu, f + 32);
    psx_cyc_load_word_timing_only(cpu, kGpustatAddr, S0, 0x4);
    // The zeros here and in V0 stand for the values not read. They do not reach the caller: S0 and
    // S1 are reloaded from the stack, and V0 is replaced by the counter.
    r[S0] = 0;
    psx_cyc_load_word_timing_only(cpu, kTimer1ValueAddr, V0, 0x8);
    r[V0] = 0;
    psx_cyc_step(cpu, 0x8);
    r[V1] = kUpperHalf;
    r[V1] = load(cpu, timer1_cache_addr, V1, 0x8);

    psx_icache_fetch(cpu, f + 48);
    psx_cyc_step(cpu, 0x1);
    psx_cyc_step(cpu, 0xC);
    r[V0] = r[V0] - r[V1];
    psx_cyc_step(cpu, 0x10);
    psx_cyc_step(cpu, 0x20004);
    r[S1] = r[V0] & 0xFFFF;

    // Checked before the counter load, so a counter update made during the check is part of the
    // value returned.
    psx_irq_check_at(cpu, f + 64);
    psx_icache_fetch(cpu, f + 64);
    psx_cyc_step(cpu, 0x4);
    r[V0] = kUpperHalf;
    // This is the result. V0 is not written again before the return.
    r[V0] = load(cpu, counter_addr, V0, 0x4);
    psx_cyc_step(cpu, 0x0);
    psx_cyc_step(cpu, 0x1);

    psx_irq_check_at(cpu, f + 304);
    psx_icache_fetch(cpu, f + 304);
    // The return address and saved registers come back from guest memory, not from host copies, so
    // the exit uses what the stack holds at this moment.
    r[RA] = load(cpu, r[SP] + 24, RA, 0x20000000);
    r[S1] = load(cpu, r[SP] + 20, S1, 0x20000000);
    r[S0] = load(cpu, r[SP] + 16, S0, 0x20000000);
    psx_cyc_step(cpu, 0x20000000);
    r[SP] += 32;

    psx_icache_fetch(cpu, f + 320);
    // The jump through RA (bit 31), followed by its delay slot, which is charged as a step of its
    // own.
    psx_cyc_step(cpu, 0x80000001);
    psx_cyc_step(cpu, 0x1);
    psx_irq_check_at(cpu, r[RA]);
    cpu->pc = r[RA];
    return 1;
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    // A configured address of 0 means no routine is set, so a PC of 0 cannot match by accident.
    if (!s_cfg_func || pc != s_cfg_func) return 0;
    return psx_vsync_query_hle_enter(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr,
                                     s_cfg_timer1_cache);
}

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

void psx_vsync_query_hle_set_enabled(int flag) { s_enabled = flag != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int flag) { s_horizon_enabled = flag != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { s_extra_horizon_enabled = flag != 0; }
void psx_vsync_query_hle_set_horizon_any(int flag) { s_horizon_any = flag != 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) { s_horizon_sites.add(address); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address) { s_extra_horizon_sites.add(address); }

void psx_vsync_query_hle_stats_json(char* buf, size_t size) {
    if (!buf || !size) return;
    // Output that does not fit is cut off but still terminated. The casts are needed because
    // uint64_t is not unsigned long long on every platform, while %llu demands it.
    std::snprintf(buf, size,
                  "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,"
                  "\"calls\":%llu,\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,"
                  "\"fallback_layout\":%llu,\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,"
                  "\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
                  s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any,
                  (unsigned long long)s_calls, (unsigned long long)s_handled, (unsigned long long)s_fallback_mode,
                  (unsigned long long)s_fallback_diagnostic, (unsigned long long)s_fallback_layout,
                  unsigned(s_horizon_sites.count), (unsigned long long)s_horizon_hits,
                  (unsigned long long)s_horizon_cycles, unsigned(s_extra_horizon_sites.count),
                  (unsigned long long)s_extra_horizon_hits, (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
