/*
 * Reacts to each guest dispatch: it passes the target to the mod and translation hooks, logs it,
 * and latches the moment the game takes over from the BIOS. fntrace_record drives all of this in a
 * fixed order, with the game-start check before the function ring so that start-up work is done by
 * the time the target is logged there. The tail ring takes each dispatch and the stack ring only
 * jumps of the stack pointer, while the large function ring stays idle until targets are armed by
 * address, by -1 or through the environment. Game start fires once and can fire again only after
 * fntrace_set_game_range sets a new entry.
 */
#include "core/fntrace.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/trace_hooks.h"
#include "core/traps.h"

// The freeze flag of the interpreter's instruction log (dirty_ram_interp_debug.h), kept beside the
// dispatcher, which sets it too.
int g_insn_log_frozen;

TraceRing<DispatchTailRecord, kDispTailSize> g_disp_tail;
TraceRing<SpDomainRecord, kSpDomainRingSize> g_spdom_ring;
TraceRing<FnTraceRecord, kFnTraceRingSize> g_fntrace_ring;
FntraceHooks g_fntrace_hooks;

// x & (x - 1) drops the lowest set bit, so a power of two gives 0: 512 & 511 = 0, while 500 & 499
// = 496 would stop the build.
static_assert((kDispTailSize & (kDispTailSize - 1)) == 0);
static_assert((kSpDomainRingSize & (kSpDomainRingSize - 1)) == 0);
static_assert((kFnTraceRingSize & (kFnTraceRingSize - 1)) == 0);

namespace {
int s_game_started;
uint32_t s_game_entry_phys;  // 0 = no entry known, no game start ever
int s_game_code_linked;

// Stack pointer that opened the current 64 KiB domain, not that of the previous dispatch; 0 until
// the first one is seen.
uint32_t s_spdom_prev_sp;
// Last value seen of the flattened-bail counter. Several bails between two dispatches therefore
// give one record.
uint64_t s_last_flat;

uint32_t s_arm_targets[kFnTraceMaxArmed];
int s_arm_count;
int s_arm_record_all;
int s_env_all = -1;  // PSX_FNTRACE_ALL, read at the first dispatch

inline uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// The current BIOS thread: word at 0x108 points to the process block whose first word is
// the TCB. Only RAM is read, so a stray pointer cannot touch a device register.
uint32_t current_tcb() {
    const uint32_t pcb = psx_read_word(0x108);
    if (pcb == 0 || (pcb & 0x1FFFFFFF) >= kRamSize) return 0;
    return psx_read_word(pcb & 0x1FFFFFFF);
}

// The first stack pointer has no predecessor, so it is only remembered. The ring's seq is read
// before the push, which gives the record its own sequence number.
void record_sp_domain(uint32_t target, uint32_t ra, uint32_t sp) {
    if (s_spdom_prev_sp != 0) {
        g_spdom_ring.push(
            {g_spdom_ring.seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, target, ra, current_tcb(), frame_now()});
    }
    s_spdom_prev_sp = sp;
}

// The flag goes up first, so a hook that asks already sees the game as started. The capture hook
// comes last, after the scratch clear and the CD-ROM hook have made their changes.
void game_started(CPUState* cpu) {
    s_game_started = 1;
    // Without compiled game code its pages must stay dirty: clean pages would make every
    // game PC an unknown dispatch instead of interpreted code.
    if (s_game_code_linked) dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    if (g_fntrace_hooks.game_started_cdrom) g_fntrace_hooks.game_started_cdrom();
    if (g_fntrace_hooks.game_started_capture) g_fntrace_hooks.game_started_capture(cpu);
}

bool armed_target(uint32_t target) {
    for (int i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }
}  // namespace

void fntrace_record(CPUState* cpu, uint32_t target) {
    // Read before any hook runs, so the rings show the values the dispatch arrived with.
    const uint32_t ra = cpu->r[31], sp = cpu->r[29];
    if (g_fntrace_hooks.mod_dispatch) g_fntrace_hooks.mod_dispatch(target);

    g_disp_tail.push({psx_get_cycle_count(), target, ra, sp});

    // True when the upper 16 bits differ. 0x801FFF00 to 0x801FFE80 gives 0x180 and stays in the
    // domain; 0x801FFF00 to 0x8000E000 gives 0x1F1F00 and is recorded.
    if ((sp ^ s_spdom_prev_sp) > 0xFFFF) record_sp_domain(target, ra, sp);

    if (g_fntrace_hooks.xlate_dispatch) g_fntrace_hooks.xlate_dispatch(cpu, target);

    if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_rw_cb, cpu);

    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }

    fntrace_maybe_mark_game_started(cpu, target);

    // The old flag is kept because a target at physical 0x00 to 0x3F freezes the log here, yet
    // that dispatch itself may still be recorded as the last one.
    const int was_frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0) == 0) g_insn_log_frozen = 1;

    if (s_env_all < 0) s_env_all = psx_env_flag("PSX_FNTRACE_ALL");
    // With nothing armed the work ends here, before the list search. PSX_FNTRACE_ALL outranks
    // arming: fntrace_arm(0) does not switch it off.
    if (was_frozen || !(s_env_all | s_arm_record_all | s_arm_count)) return;
    if (!s_env_all && !s_arm_record_all && !armed_target(target)) return;
    g_fntrace_ring.push({frame_now(), target, ra, cpu->r[4], cpu->r[5], cpu->r[6], cpu->r[7], cpu->r[19], sp});
    psx_trace_call_entry(cpu, target);
}

// Dropping the top three bits makes 0x80010000 and 0xA0010000 the same entry, 0x00010000. An entry
// of 0 turns automatic detection off.
void fntrace_set_game_range(uint32_t entry_pc) {
    s_game_started = 0;
    s_game_entry_phys = entry_pc & 0x1FFFFFFF;
}

int fntrace_is_game_started() { return s_game_started; }
int fntrace_game_start_awaited() { return s_game_entry_phys != 0 && !s_game_started; }

void fntrace_set_game_code_linked(int linked) { s_game_code_linked = linked != 0; }

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (s_game_started || s_game_entry_phys == 0) return;
    // Besides the entry itself, a dispatch into registered game text that may run natively counts
    // as the start. The text queries are asked only once an image is registered.
    if ((pc & 0x1FFFFFFF) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(pc) && psx_game_text_native_ok(pc)))
        game_started(cpu);
}

// Works without a known entry, unlike the automatic check.
void fntrace_mark_game_started(CPUState* cpu) {
    if (!s_game_started) game_started(cpu);
}

// Duplicates and targets beyond the 32nd are dropped silently. Addresses are compared with their
// segment bits, so arming 0x80010000 does not catch 0xA0010000. Arming -1 keeps the address list,
// and 0 clears both.
void fntrace_arm(int target) {
    if (target == 0) {
        s_arm_count = 0;
        s_arm_record_all = 0;
        return;
    }
    if (target == -1) {
        s_arm_record_all = 1;
        return;
    }
    const uint32_t t = static_cast<uint32_t>(target);
    if (armed_target(t) || s_arm_count >= kFnTraceMaxArmed) return;
    s_arm_targets[s_arm_count++] = t;
}

void fntrace_arm_clear() { fntrace_arm(0); }
int fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t i) { return i < static_cast<uint32_t>(s_arm_count) ? s_arm_targets[i] : 0; }

void fntrace_arm_from_env(const char* name) {
    const char* p = name ? std::getenv(name) : nullptr;
    if (!p) return;
    while (*p) {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        // Setting bit 0x20 folds letters to lower case. The tests stop at the first failure, so a
        // short token is not read past its terminator, and "allow" is not taken for "all".
        const bool all = (p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l' &&
                         (p[3] == '\0' || is_separator(p[3]));
        if (all) {
            fntrace_arm(-1);
            p += 3;
            continue;
        }
        const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
        // A digit is required so that strtoull is sure to consume something.
        if (*digits >= '0' && *digits <= '9') {
            char* end = nullptr;
            // Base 0 accepts 0x80010000 as hex and reads 010 as octal 8. "-1" wraps to all ones
            // and becomes -1, record everything; a "0" token clears what earlier tokens armed.
            const unsigned long long v = std::strtoull(p, &end, 0);
            fntrace_arm(static_cast<int>(static_cast<uint32_t>(v)));
            p = end;
        }
        while (*p && !is_separator(*p)) ++p;  // the rest of a token that is no number
    }
}

// Only the sequence restarts; armed targets stay armed.
void fntrace_clear() { g_fntrace_ring.seq = 0; }

uint32_t parity_rw_cb(void* cpu, uint32_t addr) { return static_cast<CPUState*>(cpu)->read32(addr); }
uint32_t parity_host_frame() { return frame_now(); }
uint64_t parity_host_cycle() { return psx_get_cycle_count(); }

int (*g_psx_game_text_queries[3])(uint32_t pc);
int psx_game_address_in_text(uint32_t pc) { return g_psx_game_text_queries[0] ? g_psx_game_text_queries[0](pc) : 0; }
int psx_game_text_native_ok(uint32_t pc) { return g_psx_game_text_queries[1] ? g_psx_game_text_queries[1](pc) : 0; }
int psx_game_text_native_ok_full() { return g_psx_game_text_queries[2] ? g_psx_game_text_queries[2](0) : 0; }
