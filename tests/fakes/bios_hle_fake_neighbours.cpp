/*
 * Surrounds the dispatch hook and the BIOS emulation with a small observable machine. Inputs and
 * records share g_hle_fake: a test resets, sets the answers it wants there, runs the code, then
 * reads the counters and lists. Guest memory is reached two ways, through the CPU pointers and
 * through psx_read_word, and both end in the same RAM vector. bios_hle_fake_reset must come first,
 * because it connects the CPU pointers and g_fntrace_hooks to the functions here.
 */
#include "fakes/bios_hle_fake_neighbours.h"

#include <cstdio>
#include <cstring>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/traps.h"
#include "devices/cdrom.h"
#include "host_frame.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"
#include "state/boot_state.h"

BiosHleFake g_hle_fake;

// Cycle model: only the counter the inline advance touches.
uint64_t psx_cycle_count;
uint32_t g_psx_cyc_batch, g_psx_cyc_batch_limit;
int g_ls_replay_active, g_event_step_conservative, psx_in_device_service;
// No cycle count gets past the largest value, so device service does not fall due. The reset does
// not restore it.
uint64_t psx_next_service_cycle = ~0ull;
void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }
void psx_devices_service_to_now() {}
// Cycles still waiting in the batch count as elapsed: 100 counted plus 7 batched gives 107.
uint64_t psx_get_cycle_count() { return psx_cycle_count + g_psx_cyc_batch; }

// Dispatcher state the hooks read or set.
PsxBiosImage psx_bios_image;
uint64_t g_psx_bail_flattened;
uint32_t g_debug_current_func_addr;
int g_psx_call_bail;
int (*g_psx_bios_hle_hook)(CPUState*, uint32_t);
// The entry is recorded before call_body runs, so ra_seen and phase_seen hold the state at the
// call. pc is cleared last, which discards any pc that call_body leaves behind.
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    g_hle_fake.calls.push_back({pc, ret, cpu->r[31], g_exec_phase});
    if (g_hle_fake.call_body) g_hle_fake.call_body(cpu);
    cpu->pc = 0;
}

RelaxedWord<int> g_exec_phase;
extern int g_insn_log_frozen;  // defined with the hook
uint64_t s_frame_count;

namespace {
uint8_t* at(uint32_t addr) { return &g_hle_fake.ram[addr & 0x1FFFFF]; }
// Accepts the first 8 MiB, which at() folds onto the 2 MiB vector: 0x80200010 counts as RAM and
// reads ram[0x10], while 0x1F801070 does not.
bool in_ram(uint32_t addr) { return (addr & 0x1FFFFFFF) < 0x800000; }
}  // namespace

uint32_t bios_hle_fake_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, at(addr), 4);
    return v;
}
void bios_hle_fake_set_word(uint32_t addr, uint32_t value) { std::memcpy(at(addr), &value, 4); }

void bios_hle_fake_reset(CPUState& cpu) {
    // Replaces the whole record, including call_body and the settable answers, so tests must set
    // those after the reset.
    g_hle_fake = BiosHleFake{};
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_call_bail = 0;
    g_exec_phase = 0;
    g_insn_log_frozen = 0;
    s_frame_count = 0;
    g_fntrace_hooks = {mod_runtime_on_dispatch, text_xlate_on_dispatch, cdrom_notify_game_started,
                       boot_state_trigger_capture};
    std::memset(&cpu, 0, sizeof cpu);
    // Reads leave no trace and skip the RAM check, so through this pointer an I/O address wraps
    // into RAM without raising mmio_reads.
    cpu.read32 = [](uint32_t a) { return bios_hle_fake_word(a); };
    cpu.write32 = [](uint32_t a, uint32_t v) {
        char line[32];
        // Hex without padding: storing 0x1F at 0x80000100 gives "80000100=1F".
        std::snprintf(line, sizeof line, "%X=%X", a, v);
        g_hle_fake.writes.emplace_back(line);
        bios_hle_fake_set_word(a, v);
    };
}

uint32_t psx_read_word(uint32_t addr) {
    if (!in_ram(addr)) {
        ++g_hle_fake.mmio_reads;
        return 0;
    }
    return bios_hle_fake_word(addr);
}
// Clears the bytes directly, so the 16 zeroed bytes do not show up in writes.
void memory_clear_low_boot_scratch() {
    ++g_hle_fake.scratch_clears;
    std::memset(g_hle_fake.ram.data(), 0, 16);
}

void mod_runtime_on_dispatch(uint32_t) { ++g_hle_fake.mod_calls; }
void text_xlate_on_dispatch(CPUState*, uint32_t) { ++g_hle_fake.xlate_calls; }

int parity_trace_is_armed() { return g_hle_fake.parity_armed; }
// Calls read_fn during the record, so the last element proves that the reader and ctx passed in
// fetch the word at 0x108.
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t arg, ParityReadFn read_fn,
                         void* ctx) {
    g_hle_fake.parity_records.push_back({kind, pc, ra, sp, arg, read_fn(ctx, 0x108)});
}

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    g_hle_fake.bail_records.push_back({site_ra, site_sp, wild_pc, guest_sp});
}

void dirty_ram_clear_image_baseline() { ++g_hle_fake.baseline_clears; }
int dirty_ram_text_image_registered() { return g_hle_fake.text_image_registered; }
void cdrom_notify_game_started() { ++g_hle_fake.cdrom_notices; }
void boot_state_trigger_capture(CPUState*) { ++g_hle_fake.captures; }
uint32_t psx_get_in_exception() { return g_hle_fake.in_exception; }
