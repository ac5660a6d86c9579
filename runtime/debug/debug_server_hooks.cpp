// The entry points the rest of the runtime calls, the debug server's state and the parts with no
// neighbours (forced input, trace-range lists, dispatch ring). Until the server starts every hook
// returns after one pointer test; debug_server_init attaches the recorders.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/trace_hooks.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/starvation_ring.h"

// Forwards runtime events through two tables of function pointers, g_core_trace and g_dbg_hooks,
// and holds the globals that recorders and command handlers share. An empty slot makes its hook do
// nothing, or return 0 where a result is expected. The dispatch ring, the last function entry and
// the forced input need no table and are kept here directly. Forced input is used up by reading
// it: each call for the buttons spends one frame of a timed route step or timed override.
DebugRings g_dbg;
bool g_dbg_recording;
Watchpoint g_dbg_watch[8];
SnapshotWindow g_dbg_snap[4];
DebugInput g_dbg_input;
DirtyBreak g_dbg_break;
CycWatch g_dbg_cyc;
int64_t g_dbg_rec_frame = -1;
uint32_t g_dbg_rec_count, g_dbg_rec_overflow;
AccessRecord* g_dbg_rec_buf;
uint32_t g_dbg_rwatch_lo, g_dbg_rwatch_hi;

DebugServerHooks g_dbg_hooks;
DebugServerStatus g_dbg_status;

namespace {
// Relaxed order is enough because the value stands alone: a reader on another thread may get a
// slightly old entry, and must not infer anything about other memory from it.
std::atomic<uint32_t> s_last_fn_entry{0};
uint32_t s_dispatch_ring[65536];
// Counts the keys recorded so far, so the next slot is this modulo 65536 and the newest key is at
// count - 1. At 70000 the ring holds entries 4464 to 69999.
uint64_t s_dispatch_seq;
int s_fmv_quiet;
// -1 means the environment has not been read yet.
int s_fmv_quiet_switch = -1;
}  // namespace

// The recording hooks by their own names. The bus and the dispatcher call the same recorders
// through core's trace table, which the server fills when it starts; until then these do nothing.
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, int width) {
    if (g_core_trace.write_check) g_core_trace.write_check(addr, old_value, new_value, width);
}
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, int width) {
    if (g_core_trace.mmio_write) g_core_trace.mmio_write(phys, value, width);
}
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, int width) {
    if (g_core_trace.mmio_read) g_core_trace.mmio_read(phys, value, width);
}
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value) {
    if (g_core_trace.ram_read_watch) g_core_trace.ram_read_watch(off, value);
}
void debug_server_log_thread_event(uint32_t kind, const CPUState* cpu, uint32_t a, uint32_t b, uint32_t c) {
    if (g_core_trace.thread_event) g_core_trace.thread_event(kind, cpu, a, b, c);
}
void debug_server_log_restore_event(uint32_t kind, uint32_t target_pc, uint32_t jmp) {
    if (g_core_trace.restore_event) g_core_trace.restore_event(kind, target_pc, jmp);
}
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu) {
    return g_core_trace.transfer_watch ? g_core_trace.transfer_watch(target, cpu) : 0;
}
void debug_server_record_frame() {
    if (g_dbg_hooks.record_frame) g_dbg_hooks.record_frame();
}

void debug_server_trace_dispatch(uint32_t key) {
    if (g_dbg_recording) s_dispatch_ring[s_dispatch_seq++ % 65536] = key;
}
uint64_t crash_trace_dispatch_seq_get() { return s_dispatch_seq; }
// The caller keeps seq within the last 65536 below the count; an older number gives the newer key
// that has since taken its slot.
uint32_t crash_trace_dispatch_ring_get(uint64_t seq) { return s_dispatch_ring[seq % 65536]; }

void debug_server_poll() {
    // Comes before the hook test, so the watchdog gets its heartbeat even when no server is
    // attached.
    starvation_watchdog_heartbeat();
    if (g_dbg_hooks.poll) g_dbg_hooks.poll();
}
void debug_server_shutdown() {
    if (g_dbg_hooks.shutdown) g_dbg_hooks.shutdown();
}
void debug_server_get_status(int* listening, int* port, int* err) {
    if (listening) *listening = g_dbg_status.listen_fd.load() >= 0 ? 1 : 0;
    if (port) *port = g_dbg_status.port;
    if (err) *err = g_dbg_status.listen_err;
}
int debug_server_is_connected() { return g_dbg_status.client_fd.load(std::memory_order_relaxed) >= 0 ? 1 : 0; }
// Judged by the filled poll slot alone, so it can be 1 while nothing is listening.
int debug_server_started() { return g_dbg_hooks.poll ? 1 : 0; }
uint64_t debug_server_get_tcp_stall_ms() { return g_dbg_status.tcp_stall_ms.load(std::memory_order_relaxed); }
uint32_t debug_server_get_tcp_drops() { return g_dbg_status.event_drops.load(std::memory_order_relaxed); }

void debug_server_log_call_entry_fn(uint32_t func) { s_last_fn_entry.store(func, std::memory_order_relaxed); }
uint32_t debug_server_last_fn_entry() { return s_last_fn_entry.load(std::memory_order_relaxed); }

const char* thread_kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
    }
}

const char* restore_kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

// --- CPU binding ----------------------------------------------------------------------------------
void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
// Register 31 is the MIPS return address and 29, below, the stack pointer. A 0 can also mean that
// no CPU is bound.
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }
void debug_server_wait_if_paused() {}

namespace {
bool env_on_unless_zero(const char* name) {
    const char* v = std::getenv(name);
    // Only the first character counts: unset, empty or "off" leaves the switch on, while "0" or
    // "01" turns it off.
    return !(v && v[0] == '0');
}
}  // namespace

int debug_server_set_fmv_quiet(int on) {
    // Read at the first call and kept; later changes to the environment have no effect.
    if (s_fmv_quiet_switch < 0) s_fmv_quiet_switch = env_on_unless_zero("PSX_DEBUG_FMV_QUIET") ? 1 : 0;
    s_fmv_quiet = on && s_fmv_quiet_switch;
    return s_fmv_quiet;
}
int debug_server_fmv_quiet() { return s_fmv_quiet; }

// --- Forced input ---------------------------------------------------------------------------------
int debug_server_get_input_override() {
    DebugInput& in = g_dbg_input;
    if (in.route_active && in.route_index < in.route_count) {
        const int buttons = in.route[in.route_index].buttons;
        // A step whose count is 0 is never counted down and so holds its buttons until the route
        // is changed from outside.
        if (in.route_remaining != 0 && --in.route_remaining == 0) {
            if (++in.route_index < in.route_count)
                in.route_remaining = in.route[in.route_index].frames;
            else
                in.route_active = 0;
        }
        return buttons;
    }
    const int v = in.override_buttons;
    // The call that takes frames from 1 to 0 still returns the buttons; the next one gets -1, no
    // override. With frames already 0 the override has no time limit.
    if (v >= 0 && in.frames > 0 && --in.frames == 0) in.override_buttons = -1;
    return v;
}

int debug_server_get_axis_override(uint8_t out[4]) {
    if (!g_dbg_input.axis_override) return 0;
    std::memcpy(out, g_dbg_input.axes, 4);
    return 1;
}
int debug_server_turbo_enabled() { return g_dbg_input.turbo ? 1 : 0; }

// --- Trace-range lists ----------------------------------------------------------------------------
int psx_debug_parse_trace_ranges(const char* text, WtraceRange* ranges, int max) {
    if (!text || !ranges || max < 0) return -1;
    auto ws = [](const char*& p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    };
    auto number = [&](const char*& p, uint32_t* out) {
        ws(p);
        // strtoull would accept a sign and negate in unsigned arithmetic: "-18446744073709551615"
        // would come out as 1.
        if (*p == '-' || *p == '+') return false;
        // strtoull sets errno on overflow but never clears it, so an old ERANGE would reject a
        // good number.
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
        *out = uint32_t(v);
        p = end;
        ws(p);
        return true;
    };
    const char* p = text;
    ws(p);
    if (!*p) return 0;
    int n = 0;
    for (;;) {
        uint32_t lo, hi;
        if (!number(p, &lo) || *p != ',') return -1;
        ++p;
        if (!number(p, &hi)) return -1;
        // Drops the top three address bits, so 0x80010000 becomes 0x00010000. The order test comes
        // after this: 0,0x20000000 masks to 0,0 and is refused.
        lo &= 0x1FFFFFFF;
        hi &= 0x1FFFFFFF;
        if (lo >= hi) return -1;
        if (n >= max) return -2;
        ranges[n++] = {lo, hi};
        if (!*p) return n;
        if (*p != ';') return -1;
        ++p;
        ws(p);
        // A semicolon must be followed by another pair, so "1,2;" is malformed.
        if (!*p) return -1;
    }
}

// The call-entry profile: the fixed empty object.
int ce_profile_json(char* buf, int size) {
    // With a size of 0 snprintf writes nothing and only measures, which lets a null buf through.
    const int n = std::snprintf(buf, buf && size > 0 ? size_t(size) : 0,
                                "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                                "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                                0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    // n leaves out the NUL, so size must be at least n + 1; otherwise the text was cut and 0 is
    // returned.
    if (!buf || size <= n) return 0;
    return n;
}
