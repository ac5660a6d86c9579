/*
 * Handles guest calls into the BIOS on the host: event calls of the B table run natively, and the
 * shell can be skipped once at boot. psx_bios_hle_configure sets the switches and installs or
 * clears the hook; bios_hle_dispatch then receives call targets and returns 1 when the call is
 * done, or 0 to leave it to the BIOS. The event table stays in guest memory, so native and BIOS
 * code work on the same state. Calls on either route go into a ring that the accessors at the end
 * expose.
 */
#include "core/bios_hle.h"

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/trace_ring.h"

namespace {
int s_call_hle_on;
int s_boot_skip_on;
int s_shell_skipped;
uint32_t s_shell_entry;  // physical; 0 = the image names none

TraceRing<HleCallRecord, kHleRingSize> s_ring;
static_assert((kHleRingSize & (kHleRingSize - 1)) == 0);

// Kernel variables (KSEG1, as the BIOS reads them).
constexpr uint32_t kVarPcb = 0xA0000108;
constexpr uint32_t kVarEvcbBase = 0xA0000120, kVarEvcbSize = 0xA0000124;

// Event control block (28 bytes).
constexpr uint32_t kEvcbBytes = 28;
constexpr uint32_t kEvClass = 0, kEvStatus = 4, kEvSpec = 8, kEvMode = 12, kEvHandler = 16;
constexpr uint32_t kEvFree = 0, kEvDisabled = 0x1000, kEvEnabled = 0x2000, kEvReady = 0x4000;
constexpr uint32_t kEvModeCall = 0x1000, kEvModeReady = 0x2000;
constexpr uint32_t kEventHandleBase = 0xF1000000;

constexpr int kPhaseCompiled = 3;

// B-table function numbers (t1).
enum : uint32_t { kDeliverEvent = 7, kOpenEvent = 8, kCloseEvent = 9, kTestEvent = 11, kEnableEvent = 12,
                  kDisableEvent = 13 };

struct CallArgs {
    uint32_t a0, a1, a2, a3, ra;
};

// Follows two pointers: the kernel variable leads to the PCB, whose first word is the current TCB.
// The segment bits are stripped and replaced, so 0x80001234 is read at 0xA0001234. A PCB that is
// null or beyond the first 2 MB gives 0.
uint32_t current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read32(kVarPcb);
    if (pcb == 0 || (pcb & 0x1FFFFFFF) >= 0x200000) return 0;
    return cpu->read32(0xA0000000 | (pcb & 0x1FFFFFFF));
}

void hle_record(uint32_t vec, uint32_t fn, CPUState* cpu, const CallArgs& a, uint32_t v0, uint8_t route) {
    const uint32_t tcb = current_tcb(cpu);
    const uint8_t exc = psx_get_in_exception() != 0;
    const uint64_t now = psx_get_cycle_count();
    // Looks back over at most eight entries and folds a call that matches one of them in
    // everything but time. A game polling the same event in a loop thus raises one repeat count
    // instead of flushing the ring.
    const uint64_t newest = s_ring.seq < 8 ? s_ring.seq : 8;
    for (uint64_t k = 1; k <= newest; ++k) {
        HleCallRecord& r = s_ring.at(s_ring.seq - k);
        if (r.vec == vec && r.fn == fn && r.route == route && r.a0 == a.a0 && r.a1 == a.a1 && r.a2 == a.a2 &&
            r.a3 == a.a3 && r.ra == a.ra && r.v0 == v0 && r.tcb == tcb && r.exc == exc) {
            ++r.repeat;
            r.cycle_last = now;
            return;
        }
    }
    s_ring.push({s_ring.seq, now, now, vec, fn, a.a0, a.a1, a.a2, a.a3, a.ra, v0, 1, tcb, route, exc});
}

// A free slot stays free, so enabling or disabling an event that was closed cannot bring it back.
void hle_set_event_status(CPUState* cpu, uint32_t evcb, uint32_t status) {
    if (cpu->read32(evcb + kEvStatus) != kEvFree) cpu->write32(evcb + kEvStatus, status);
}

// Runs one event handler as a nested guest call that returns to the image's anchor.
void run_event_handler(CPUState* cpu, uint32_t handler, uint32_t anchor) {
    // The nested call needs its own return address and phase, and the interrupted call still needs
    // the old ones afterwards. Only these two are restored; other registers keep what the handler
    // left.
    const uint32_t saved_ra = cpu->r[31];
    const int saved_phase = g_exec_phase;
    cpu->r[31] = anchor;
    g_exec_phase = kPhaseCompiled;
    psx_dispatch_call(cpu, handler, anchor);
    g_exec_phase = saved_phase;
    cpu->r[31] = saved_ra;
}

// Performs B-table call fn on the event table; returns v0 and the cycles to charge.
uint32_t perform_event_call(CPUState* cpu, uint32_t fn, const CallArgs& a, uint32_t base, uint32_t slots,
                            uint32_t* cycles) {
    // Slot 2 lies at base + 56. A handle keeps its index in the low 16 bits, so 0xF1000003 means
    // slot 3 at base + 84.
    auto slot = [base](uint32_t i) { return base + kEvcbBytes * i; };
    const uint32_t handle_slot = slot(a.a0 & 0xFFFF);  // not checked against the slot count
    switch (fn) {
    case kDeliverEvent: {
        const uint32_t anchor = psx_bios_image.deliver_event_ret;
        // A handler may raise the bail flag, and the loop then stops before touching another slot.
        // Each slot is read afresh because a handler can also change the table.
        for (uint32_t i = 0; i < slots && !g_psx_call_bail; ++i) {
            const uint32_t ev = slot(i);
            if (cpu->read32(ev + kEvStatus) != kEvEnabled || cpu->read32(ev + kEvClass) != a.a0 ||
                cpu->read32(ev + kEvSpec) != a.a1)
                continue;
            const uint32_t mode = cpu->read32(ev + kEvMode);
            // Ready mode moves the event to kEvReady, so it is not delivered again until a test
            // re-enables it. Call mode leaves the status alone, and the event can fire on the next
            // delivery.
            if (mode == kEvModeReady) {
                cpu->write32(ev + kEvStatus, kEvReady);
            } else if (mode == kEvModeCall) {
                const uint32_t handler = cpu->read32(ev + kEvHandler);
                if (handler && anchor) run_event_handler(cpu, handler, anchor);
            }
        }
        *cycles = 12 * slots + 36;
        return 0;
    }
    case kOpenEvent:
        // The first free slot wins. The new event starts disabled and needs kEnableEvent before a
        // delivery can match it; a full table returns 0xFFFFFFFF.
        for (uint32_t i = 0; i < slots; ++i) {
            const uint32_t ev = slot(i);
            if (cpu->read32(ev + kEvStatus) != kEvFree) continue;
            cpu->write32(ev + kEvClass, a.a0);
            cpu->write32(ev + kEvSpec, a.a1);
            cpu->write32(ev + kEvMode, a.a2);
            cpu->write32(ev + kEvHandler, a.a3);
            cpu->write32(ev + kEvStatus, kEvDisabled);
            *cycles = 6 * i + 46;
            return kEventHandleBase | i;
        }
        *cycles = 6 * slots + 40;
        return 0xFFFFFFFF;
    case kCloseEvent:
        cpu->write32(handle_slot + kEvStatus, kEvFree);
        *cycles = 36;
        return 1;
    case kTestEvent:
        *cycles = 40;
        // A successful test consumes the event: it returns 1 once and puts the status back to
        // enabled, ready for the next delivery.
        if (cpu->read32(handle_slot + kEvStatus) != kEvReady) return 0;
        cpu->write32(handle_slot + kEvStatus, kEvEnabled);
        return 1;
    case kEnableEvent:
        hle_set_event_status(cpu, handle_slot, kEvEnabled);
        *cycles = 40;
        return 1;
    default:  // kDisableEvent
        hle_set_event_status(cpu, handle_slot, kEvDisabled);
        *cycles = 40;
        return 1;
    }
}

int b_table_call(CPUState* cpu, const CallArgs& a) {
    const uint32_t fn = cpu->r[9];
    if (!s_call_hle_on) {
        hle_record(0xB0, fn, cpu, a, 0, kHleRouteBios);
        return 0;
    }
    const uint32_t base = cpu->read32(kVarEvcbBase);
    // The kernel variable holds the table size in bytes, so 448 gives 16 slots.
    const uint32_t slots = cpu->read32(kVarEvcbSize) / kEvcbBytes;
    const bool event_call = fn == kDeliverEvent || fn == kOpenEvent || fn == kCloseEvent || fn == kTestEvent ||
                            fn == kEnableEvent || fn == kDisableEvent;
    // Until the guest has set up a table of plausible size, event calls go to the BIOS as well,
    // like the B-table functions not handled here.
    if (base == 0 || slots < 1 || slots > 4096 || !event_call) {
        hle_record(0xB0, fn, cpu, a, 0, kHleRouteBios);
        return 0;
    }
    uint32_t cycles = 0;
    const uint32_t v0 = perform_event_call(cpu, fn, a, base, slots, &cycles);
    cpu->r[2] = v0;
    psx_advance_cycles(cycles);
    // Recorded last because v0 is known only now. Calls made by a handler during delivery
    // therefore appear in the ring before the delivery itself.
    hle_record(0xB0, fn, cpu, a, v0, kHleRouteNative);
    return 1;
}
}  // namespace

void psx_bios_hle_configure(int call_hle, int boot_skip) {
    const bool anchor = psx_bios_image.deliver_event_ret != 0;
    s_shell_entry = psx_bios_image.shell_entry_phys & 0x1FFFFFFF;
    const bool shell = s_shell_entry != 0;
    // Native calls need the return anchor for event handlers, so without one they stay off even
    // when asked for. Boot skip depends only on the shell entry and can keep the hook installed by
    // itself.
    if (call_hle && anchor) {
        s_call_hle_on = 1;
        s_boot_skip_on = boot_skip && shell;
        g_psx_bios_hle_hook = bios_hle_dispatch;
    } else {
        s_call_hle_on = 0;
        s_boot_skip_on = boot_skip && shell;
        g_psx_bios_hle_hook = s_boot_skip_on ? bios_hle_dispatch : nullptr;
    }
    s_shell_skipped = 0;
}

int bios_hle_dispatch(CPUState* cpu, uint32_t target) {
    if (target > 0xC0 && target != s_shell_entry) return 0;  // the common case
    // Copied before anything runs, because an event handler can overwrite these registers and the
    // record must show the original arguments.
    const CallArgs args{cpu->r[4], cpu->r[5], cpu->r[6], cpu->r[7], cpu->r[31]};
    if (target == 0xB0) return b_table_call(cpu, args);
    if (target == 0xA0 || target == 0xC0) {
        hle_record(target, cpu->r[9], cpu, args, 0, kHleRouteBios);
        return 0;
    }
    // Happens at most once per configure, and only before the game has started. The nonzero test
    // keeps target 0 from matching an image that names no shell.
    if (target == s_shell_entry && s_shell_entry && s_boot_skip_on && !s_shell_skipped &&
        !fntrace_is_game_started()) {
        s_shell_skipped = 1;
        cpu->r[2] = 0;
        hle_record(s_shell_entry, 0, cpu, args, 0, kHleRouteShellSkipped);
        return 1;
    }
    return 0;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }

const char* psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

// Stays true after the shell was skipped, until the game starts.
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started(); }

uint64_t psx_hle_ring_seq() { return s_ring.seq; }

const HleCallRecord* psx_hle_ring_entry(uint64_t seq) {
    // Sequence numbers run from oldest() up to but not including seq; others give nullptr. The
    // pointer leads into the ring, so later records can overwrite what it shows.
    if (seq >= s_ring.seq || seq < s_ring.oldest()) return nullptr;
    return &s_ring.at(seq);
}
