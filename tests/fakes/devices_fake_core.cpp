// Stand-ins for the cycle model's GTE timing helpers.
#include "core/cpu_state.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "fakes/devices_fakes.h"

uint64_t g_fake_cycle = 0;
uint32_t g_fake_gte_last_latency = 0;
uint32_t g_fake_gte_set_calls = 0;

namespace {
// Command latencies by opcode (a copy of the cycle model's table, for the tests only).
constexpr uint32_t kLatency[64] = {
    14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0,     // 0x00-0x0F
    7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 0, 16, 10, 0, 13, 0, // 0x10-0x1F
    29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0,     // 0x20-0x2F
    22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,     // 0x30-0x3F
};
void wait_ready(CPUState* cpu) {
    if (g_fake_cycle < cpu->gte_ready) g_fake_cycle = cpu->gte_ready;
}
}  // namespace

uint32_t psx_gte_cmd_latency(uint32_t command) { return kLatency[command & 0x3F]; }

uint64_t psx_gte_set(CPUState* cpu, uint32_t latency) {
    wait_ready(cpu);
    cpu->gte_ready = g_fake_cycle + latency;
    g_fake_gte_last_latency = latency;
    ++g_fake_gte_set_calls;
    return g_fake_cycle;
}

uint64_t psx_gte_stall(CPUState* cpu) {
    wait_ready(cpu);
    return g_fake_cycle;
}

void psx_gte_read(CPUState* cpu, uint32_t) { wait_ready(cpu); }

uint64_t psx_get_cycle_count() { return g_fake_cycle; }
void psx_devices_reschedule() {}  // no device service
uint64_t s_frame_count;

// Read by the diagnostics rings the serial port records into.
uint32_t g_psx_ram_store_hooks;
int g_dirty_interp_active;
// Core owns the PGXP switch the interpreter tests, the card-data watch and the registered CPU.
bool g_pgxp_active;
int g_card_data_watch_armed;
uint8_t g_card_data_watch_value;
CPUState* debug_cpu_ptr;
CoreTraceHooks g_core_trace;  // empty: the devices' trace notes record nothing
uint32_t overlay_loader_get_inprogress() { return 0; }
