#include "core/psx_bios_backend.h"

#include <cstring>
#include <vector>

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_ws.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/traps.h"
#include "core/trace_hooks.h"

const PsxBiosBackend* psx_bios_active;
PsxBiosImage psx_bios_image;
const PsxBiosKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;

int g_psx_dispatch_depth;
int g_psx_call_bail;
uint64_t g_psx_bail_first, g_psx_bail_flattened, g_psx_bail_resolved;
uint64_t g_dispatch_static_hits;
uint32_t g_debug_current_func_addr;
TraceRing<uint32_t, 64, uint32_t> g_psx_recent_fn;
int (*g_psx_bios_hle_hook)(CPUState*, uint32_t);
int g_psx_cps_mode;
const PsxGameCode* g_psx_game_code;
uint64_t g_psx_game_dispatches;

namespace {
constexpr uint32_t kShellRamLo = 0x30000, kShellRamEnd = 0x43D44;  // shell's RAM copy
constexpr uint32_t kShellToImage = 0x1FBDA500;                     // RAM key + this = image key
constexpr uint32_t kKernelImageLo = 0x1FC1E4D4, kKernelImageHi = 0x1FC22B73;
constexpr uint32_t kKernelImageToRam = 0x1FC1DFD4;
constexpr uint32_t kKernelRamLo = 0x500, kKernelRamHi = 0x4B9F;

constexpr uint32_t kLuiR8 = 0x3C080000, kAddiuR8R8 = 0x25080000, kJrR8 = 0x01000008;

inline bool in_scratchpad(uint32_t a) { return a >= 0x1F800000 && a <= 0x1F8003FF; }
inline bool same29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFF) == 0; }

// The BIOS vector trampolines at 0xA0, 0xB0, 0xC0: LUI r8 / ADDIU r8,r8 / JR r8 / NOP run in place.
bool run_vector_trampoline(CPUState* cpu, uint32_t pc) {
    uint32_t a = pc & 0x1FFFFFFF;
    uint32_t w0 = cpu->read32(a), w1 = cpu->read32(a + 4), w2 = cpu->read32(a + 8), w3 = cpu->read32(a + 12);
    if ((w0 & 0xFFFF0000) != kLuiR8 || (w1 & 0xFFFF0000) != kAddiuR8R8 || w2 != kJrR8 || w3 != 0) return false;
    psx_icache_fetch(cpu, pc);
    psx_cyc_step(cpu, 0x100);
    psx_cyc_step(cpu, 0x100);
    psx_cyc_step(cpu, 0x100);
    psx_cyc_step(cpu, 0);
    cpu->r[8] = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
    cpu->pc = cpu->r[8];
    return true;
}

// Compiled game code carries no widescreen tests: a body holding a word one may apply to (the
// interpreter's own pre-filter) runs interpreted while widescreen tests are live.
bool game_body_has_ws_test(const uint32_t* body) {
    const uint32_t end = body[0] + body[1];
    for (uint32_t a = body[0] & 0x1FFFFC; a < end && a < 0x200000; a += 4) {
        uint32_t insn;
        std::memcpy(&insn, g_psx_ram + a, 4);
        if (ws_interp_candidate(0x80000000u | a, insn)) return true;
    }
    return false;
}

// Compiled game code for a RAM pc once the game has started, while its text still holds the bytes
// it was compiled from. A text location without usable compiled code is declared RAM code, so
// that the interpreter runs it instead.
// The registered code by text word (a dispatch looks its row up at every function entry and
// return, too often for a search of the table): the row's function and the body that holds it side
// by side, so that a lookup reads one slot.
struct GameSlot {
    PsxCompiledFn fn;   // null where no row starts
    uint32_t body[2];   // RAM offset and length of the compiled body holding the row
};
std::vector<GameSlot> s_game_slots;

void index_game_rows(const PsxGameCode* g) {
    s_game_slots.clear();
    if (!g || g->text_hi <= g->text_lo) return;
    s_game_slots.assign((g->text_hi - g->text_lo + 3) / 4, GameSlot{});
    for (uint32_t n = 0; n < g->count; ++n) {
        const uint32_t key = g->rows[n].key;
        if (key - g->text_lo >= g->text_hi - g->text_lo || (key & 3) != 0) continue;
        s_game_slots[(key - g->text_lo) / 4] = {g->rows[n].fn, {g->bodies[2 * n], g->bodies[2 * n + 1]}};
    }
}

bool run_game_code(CPUState* cpu, uint32_t pc) {
    const PsxGameCode& g = *g_psx_game_code;
    const uint32_t off = pc & 0x1FFFFF;
    if (off - g.text_lo >= g.text_hi - g.text_lo || !fntrace_is_game_started()) return false;
    const GameSlot* slot = (off & 3) ? nullptr : &s_game_slots[(off - g.text_lo) / 4];
    if (!slot || !slot->fn || !dirty_ram_text_native_ok_ranges(slot->body, 1) ||
        (__builtin_expect(g_ws_interp_on, 0) && game_body_has_ws_test(slot->body))) {
        if (!dirty_ram_is_dirty(off)) dirty_ram_mark_executable_range(off & ~3u, 4);
        return false;
    }
    g_debug_current_func_addr = off;
    g_psx_recent_fn.push(off);
    if (g_core_trace.dispatch) g_core_trace.dispatch(off);
    slot->fn(cpu);
    ++g_psx_game_dispatches;
    return true;
}

void dispatch_step(CPUState* cpu, uint32_t pc, uint32_t ret, const DispatchEntry* table, uint32_t count) {
    fntrace_record(cpu, pc);
    cpu->pc = 0;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, pc & 0x1FFFFFFF)) {
        cpu->pc = cpu->r[31];
        return;
    }
    if (g_psx_game_code && (pc & 0x1F800000) == 0 && run_game_code(cpu, pc)) return;
    uint32_t key;
    if ((pc & 0x1FFFFFEF) == 0xA0 || (pc & 0x1FFFFFFF) == 0xC0) {
        if (run_vector_trampoline(cpu, pc)) return;
        key = pc & 0x1FFFFF;
    } else {
        key = psx_dispatch_key(pc);
    }
    PsxCompiledFn fn = psx_dispatch_table_find(table, count, key);
    if (fn && key >= kKernelRamLo && key <= kKernelRamHi && !psx_kernel_bless_dispatchable(key)) fn = nullptr;
    // The shell's RAM copy runs compiled only while RAM still holds the shell there.
    if (fn && (pc & 0x1F800000) == 0 && key - (kShellRamLo + kShellToImage) < kShellRamEnd - kShellRamLo &&
        !dirty_ram_shell_native_ok(pc & 0x1FFFFF))
        fn = nullptr;
    if (fn) {
        g_debug_current_func_addr = key;
        g_psx_recent_fn.push(key);
        if (g_core_trace.dispatch) g_core_trace.dispatch(key);
        fn(cpu);
        ++g_dispatch_static_hits;
        return;
    }
    // A refused kernel entry named by its ROM-image address runs from its RAM copy, which is
    // what the bless compared and what the interpreter can execute.
    const bool kernel_key = key >= kKernelRamLo && key <= kKernelRamHi;
    const uint32_t run_pc = (kernel_key && (pc & 0x1F800000) != 0) ? key : pc;
    if (!dirty_ram_dispatch(cpu, run_pc, ret)) psx_unknown_dispatch(cpu, pc, key);
}
}  // namespace

uint32_t psx_dispatch_key(uint32_t pc) {
    if ((pc & 0x1F800000) == 0) {
        uint32_t key = pc & 0x1FFFFF;
        if (key >= kShellRamLo && key < kShellRamEnd) key += kShellToImage;
        return key;
    }
    uint32_t key = pc & 0x1FFFFFFF;
    if (key >= kKernelImageLo && key <= kKernelImageHi) key -= kKernelImageToRam;
    return key;
}

PsxCompiledFn psx_dispatch_table_find(const DispatchEntry* table, uint32_t count, uint32_t key) {
    if (!table || count == 0) return nullptr;
    // Halving search without data-dependent branches: about a dozen probes for the BIOS table.
    const DispatchEntry* base = table;
    uint32_t n = count;
    while (n > 1) {
        uint32_t half = n / 2;
        base = base[half].key <= key ? base + half : base;
        n -= half;
    }
    return base->key == key ? base->fn : nullptr;
}

void psx_dispatch_table_run(CPUState* cpu, uint32_t pc, uint32_t ret, const DispatchEntry* table, uint32_t count) {
    const int level = g_psx_dispatch_depth++;
    const uint32_t entry_sp = cpu->r[29];

    auto finish = [&]() {
        cpu->pc = 0;
        --g_psx_dispatch_depth;
        if (level == 0) {
            psx_check_interrupts_at(cpu, ret);
            if (same29(cpu->pc, ret)) cpu->pc = 0;
        }
    };

    for (;;) {
        if (__builtin_expect(g_core_trace.step_enter != nullptr, 0)) {
            const uint64_t token = g_core_trace.step_enter(cpu, pc);
            dispatch_step(cpu, pc, ret, table, count);
            if (g_core_trace.step_exit) g_core_trace.step_exit(cpu, pc, token);
        } else {
            dispatch_step(cpu, pc, ret, table, count);
        }
        psx_rfe_escape_check(cpu);
        uint32_t next = cpu->pc;

        if (g_psx_call_bail) {
            if (ret && same29(next, ret) && cpu->r[29] == entry_sp) {
                ++g_psx_bail_resolved;
                g_psx_call_bail = 0;
                finish();
                return;
            }
            if (level) {
                --g_psx_dispatch_depth;
                return;  // the flag stays set for the level below
            }
            ++g_psx_bail_flattened;
            g_psx_call_bail = 0;
            pc = next;
            continue;
        }
        if (next == 0 && ret == 0) {
            --g_psx_dispatch_depth;
            if (level == 0) psx_check_interrupts(cpu);
            return;
        }
        if (next == 0) {
            next = cpu->r[31];
            if (cpu->r[29] == entry_sp && same29(ret, next)) {
                finish();
                return;
            }
            ++g_psx_bail_first;
            g_psx_call_bail = 1;
            cpu->pc = next;
            if (level == 0) {
                ++g_psx_bail_flattened;
                g_psx_call_bail = 0;
                pc = next;
                continue;
            }
            --g_psx_dispatch_depth;
            return;
        }
        if (ret == 0 || next != ret) {
            pc = next;
            continue;
        }
        // Back at ret: ours unless the same address was reached at another stack depth.
        const bool switched_stack = in_scratchpad(entry_sp) != in_scratchpad(cpu->r[29]);
        if ((switched_stack && same29(cpu->r[31], ret)) || cpu->r[29] == entry_sp) {
            finish();
            return;
        }
        pc = next;
    }
}

namespace {
int game_address_in_text(uint32_t pc) {
    const PsxGameCode* g = g_psx_game_code;
    return g && (pc & 0x1F800000) == 0 && (pc & 0x1FFFFF) - g->text_lo < g->text_hi - g->text_lo;
}
int game_text_native_ok(uint32_t pc) {
    const uint32_t range[2] = {pc & 0x1FFFFC, 4};
    return game_address_in_text(pc) && dirty_ram_text_native_ok_ranges(range, 1);
}
int game_text_native_ok_full(uint32_t) {
    const PsxGameCode* g = g_psx_game_code;
    if (!g) return 0;
    const uint32_t range[2] = {g->text_lo, g->text_hi - g->text_lo};
    return dirty_ram_text_native_ok_ranges(range, 1);
}
}  // namespace

void psx_game_code_register(const PsxGameCode* code) {
    index_game_rows(code);
    g_psx_game_code = code;
    fntrace_set_game_code_linked(code != nullptr);
    g_psx_game_text_queries[0] = code ? game_address_in_text : nullptr;
    g_psx_game_text_queries[1] = code ? game_text_native_ok : nullptr;
    g_psx_game_text_queries[2] = code ? game_text_native_ok_full : nullptr;
}

void psx_dispatch(CPUState* cpu, uint32_t pc) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(cpu, pc, ret);
}

int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}

void psx_cps_mark_bios_ctor() { g_psx_cps_mode = 1; }
