#pragma once
#include <cstdint>

#include "core/trace_ring.h"

struct CPUState;

using PsxCompiledFn = void (*)(CPUState*);

// One row of a backend's sorted dispatch table.
struct DispatchEntry {
    uint32_t key;
    PsxCompiledFn fn;
};

// The BIOS image record a backend was generated from.
struct PsxBiosImage {
    uint32_t kbless_ram_lo;      // first RAM address of the kernel copy
    uint32_t kbless_ram_hi;      // end (exclusive) of the kernel copy
    uint32_t kbless_rom_off;     // ROM offset the kernel is copied from
    uint32_t shell_entry_phys;   // RAM address where the BIOS enters the shell; 0 = unknown
    uint32_t deliver_event_ret;  // return address for HLE event callbacks; 0 = none
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char* sha256;
    const char* image_id;
    int bundled;
};

struct PsxBiosKernelBody {
    uint32_t entry;
    uint32_t body_start;
    uint32_t body_end;
};

using PsxDispatchFn = void (*)(CPUState*, uint32_t pc);
using PsxDispatchCallFn = void (*)(CPUState*, uint32_t pc, uint32_t ret);

struct PsxBiosBackend {
    const PsxBiosImage* image;
    PsxDispatchFn dispatch;
    PsxDispatchCallFn dispatch_call;
    const PsxBiosKernelBody* kernel_bodies;
    uint32_t kernel_body_count;
};

// The game's compiled main-executable text, registered by a product build's generated unit.
struct PsxGameCode {
    const DispatchEntry* rows;  // sorted by key (the RAM offset of the code location)
    const uint32_t* bodies;     // per row: RAM offset and length of the compiled body holding it
    uint32_t count;
    uint32_t text_lo, text_hi;  // RAM offsets of the text the code was compiled from
    const char* exe_name;
};
extern const PsxGameCode* g_psx_game_code;  // null without game code
extern uint64_t g_psx_game_dispatches;      // compiled game functions run
void psx_game_code_register(const PsxGameCode* code);

// Registry (defined next to the linked backends) and the active backend.
extern const PsxBiosBackend* const psx_bios_registry[];
extern const uint32_t psx_bios_registry_count;
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
extern const PsxBiosKernelBody* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;

// Dispatcher state (main thread only).
extern int g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_flattened, g_psx_bail_resolved;
extern uint64_t g_dispatch_static_hits;
extern uint32_t g_debug_current_func_addr;
// The last 64 compiled functions entered (entry i in slot i mod 64) and the running count.
extern TraceRing<uint32_t, 64, uint32_t> g_psx_recent_fn;
extern int (*g_psx_bios_hle_hook)(CPUState*, uint32_t phys);
extern int g_psx_cps_mode;

// Physical address under which compiled code for pc is listed.
uint32_t psx_dispatch_key(uint32_t pc);

void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

// The dispatcher loop over one backend's table; a backend's two entries call it
// with ret = 0 (plain dispatch) or the expected return address (call dispatch).
void psx_dispatch_table_run(CPUState* cpu, uint32_t pc, uint32_t ret, const DispatchEntry* table, uint32_t count);
// Binary search of a sorted table; null when the key is not listed.
PsxCompiledFn psx_dispatch_table_find(const DispatchEntry* table, uint32_t count, uint32_t key);

const PsxBiosBackend* psx_bios_find(const char* name);
const PsxBiosBackend* psx_bios_bundled();
int psx_bios_has_selectable();
int psx_bios_activate(const PsxBiosBackend* backend);
void psx_cps_mark_bios_ctor();

// Stepping-interpreter interface: present, empty.
void interp_init();
int interp_step();
int interp_run();
int interp_hit_breakpoint();
int interp_break_add();
int interp_break_remove();
void interp_break_clear_all();
void interp_trace_enable();
int interp_trace_count();
int interp_trace_get();
