#pragma once
#include <cstdint>

struct CPUState;

// BIOS high-level emulation: the kernel-call tier (B-table event calls done natively on the
// BIOS's own event blocks), the boot skip (the first shell call returns at once) and a ring of
// recent A/B/C-table calls. Main thread only.

// One BIOS call seen by the hook; repeats of an identical call fold into one record.
struct HleCallRecord {
    uint64_t seq;
    uint64_t cycle;       // first occurrence
    uint64_t cycle_last;  // last repeat
    uint32_t vec;         // 0xA0, 0xB0, 0xC0 or the shell entry
    uint32_t fn;          // function number from t1; 0 for the shell
    uint32_t a0, a1, a2, a3, ra;
    uint32_t v0;  // result when handled, else 0
    uint32_t repeat;
    uint32_t tcb;   // current BIOS thread
    uint8_t route;  // HleRoute
    uint8_t exc;    // inside an exception handler
};

enum HleRoute : uint8_t { kHleRouteBios = 0, kHleRouteNative = 1, kHleRouteShellSkipped = 2 };

constexpr uint32_t kHleRingSize = 16384;

void psx_bios_hle_configure(int call_hle, int boot_skip);
// The dispatcher's hook: 1 when the call at physical address target was performed here.
int bios_hle_dispatch(CPUState* cpu, uint32_t target);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
const char* psx_bios_hle_backend_name();
int psx_bios_hle_boot_turbo_active();

uint64_t psx_hle_ring_seq();
// Null unless seq is among the newest kHleRingSize records written.
const HleCallRecord* psx_hle_ring_entry(uint64_t seq);
