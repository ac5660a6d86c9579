#pragma once
// Stand-ins for everything the per-dispatch hook and the BIOS high-level emulation call:
// a flat 2 MiB guest RAM behind the CPU hooks and the bus reads, the cycle counter, and
// counters or logs for each neighbour call.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu_state.h"

struct BiosHleFake {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
    std::vector<std::string> writes;  // "addr=value" of every CPU-hook word store, in order
    int mod_calls, xlate_calls;
    int parity_armed;
    std::vector<std::vector<uint32_t>> parity_records;  // kind, pc, ra, sp, arg, read_fn(ctx, 0x108)
    std::vector<std::vector<uint32_t>> bail_records;    // site ra, site sp, wild pc, guest sp
    int baseline_clears, scratch_clears, cdrom_notices, captures;
    int text_image_registered;
    uint32_t in_exception;
    uint32_t mmio_reads;  // bus reads outside RAM
    struct Call {
        uint32_t pc, ret, ra_seen;
        int phase_seen;
    };
    std::vector<Call> calls;  // psx_dispatch_call
    std::function<void(CPUState*)> call_body;
};
extern BiosHleFake g_hle_fake;

// Fresh RAM and logs, cycle count 0, CPU hooks on the fake RAM.
void bios_hle_fake_reset(CPUState& cpu);
uint32_t bios_hle_fake_word(uint32_t addr);
void bios_hle_fake_set_word(uint32_t addr, uint32_t value);
