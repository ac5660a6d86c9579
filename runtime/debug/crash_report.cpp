/*
 * Builds a JSON report of the guest and host state in one static buffer and writes it to the
 * current folder after a fatal signal, on an explicit dump or at normal exit. build_report calls
 * one function per section, and the larger producers first fill static stage buffers of their own.
 * Fatal signals write the report inside the handler and then end the process. Soft-exit signals
 * only set a flag and wake a watcher thread through a pipe; either the run or that thread then
 * claims the exit, and the exit handler writes the report.
 */
#include "debug/crash_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_game_code_summary.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server.h"
#include "debug/diag_text.h"
#include "debug/freeze_heartbeat.h"
#include "host_file.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_loader.h"

namespace {

constexpr const char* kReportName = "psx_last_run_report.json";
// 8 MiB set aside statically, so the text needs no heap or large stack when it is built inside a
// signal handler.
constexpr size_t kReportCap = 8u << 20;
constexpr size_t kReasonField = 384, kDegradedField = 640;

// Static because g_psx_fatal_reason may point here after the text is built.
char s_signal_reason[64];
char s_report[kReportCap];
char s_stage_re954[8192];
char s_stage_stack[24576];
char s_stage_xprobe[1 << 20];
char s_stage_ce[49152];

// ---- report ----

// The bytes a peek reads: scratchpad, else RAM below 0x1F800000 (every segment), else nothing.
const uint8_t* peek_source(uint32_t addr, uint32_t want, uint32_t* len) {
    *len = 0;
    // Dropping the top three bits folds the segments together, and the unsigned subtraction turns
    // lower addresses into huge offsets, so one compare tests both ends. 0x9F800010 gives 0x10 and
    // passes; 0x80165000 gives 0xE0965000 and fails.
    const uint32_t sp_off = (addr & 0x1FFFFFFF) - 0x1F800000u;
    if (sp_off < kScratchpadSize) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return nullptr;
        *len = want < kScratchpadSize - sp_off ? want : kScratchpadSize - sp_off;
        return sp + sp_off;
    }
    // Accepts the low 8 MiB of a segment; the 2 MiB mask below folds its mirrors together, so
    // 0x00265000 reads offset 0x65000. A peek near the end of RAM is cut short instead of
    // wrapping.
    if ((addr & 0x1F800000) == 0) {
        const uint8_t* ram = memory_get_ram_ptr();
        if (!ram) return nullptr;
        const uint32_t off = addr & 0x1FFFFF;
        *len = want < kRamSize - off ? want : kRamSize - off;
        return ram + off;
    }
    return nullptr;
}

}  // namespace

// The address is printed as asked, not folded. One outside both regions still gives a well-formed
// object, with len 0 and empty hex.
void diag_ram_peek(DiagText& t, uint32_t addr, uint32_t want) {
    uint32_t len = 0;
    const uint8_t* p = peek_source(addr, want, &len);
    t.s("{\"addr\":").hex8q(addr).s(",\"len\":").u(len).s(",\"hex\":\"");
    if (p) t.hex_bytes(p, len);
    t.s("\"}");
}

// Recovers the callee from a return address. A MIPS jal returns past its delay slot, so the call
// sits at ra - 8; opcode 2 (j) or 3 (jal) carries a 26-bit word index that is joined to the top
// four address bits. With ra 0x80010008 and the word 0x0C005000 there, the target is 0x80014000. A
// call through a register has no target in its word and gives the empty object.
void diag_ram_peek_jal_target(DiagText& t, uint32_t ra) {
    uint32_t target = 0;
    if (ra >= 8) {
        uint32_t len = 0;
        const uint8_t* p = peek_source(ra - 8, 4, &len);
        if (p && len == 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            const uint32_t op = w >> 26;
            if (op == 2 || op == 3) target = ((w & 0x03FFFFFF) << 2) | ((ra - 8) & 0xF0000000u);
        }
    }
    if (target)
        diag_ram_peek(t, target, 64);
    else
        t.s("{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
}

namespace {

// A member of a "lines" object: four blanks, key, value text added by the caller.
DiagText& line(DiagText& t, const char* key) { return t.s("    \"").s(key).s("\": "); }

// The key is the full literal up to the value, with indentation, quotes and colon, unlike the bare
// key that line() takes. A null text becomes an empty string.
void put_escaped_member(DiagText& t, const char* key, const char* text) {
    char esc[kDegradedField];
    diag_json_escape(text ? text : "", esc, kDegradedField - 2, true);
    t.s(key).s("\"").s(esc).s("\"");
}

void put_interp_unsupported(DiagText& t) {
    t.s("  \"interp_unsupported\": {\n");
    line(t, "midblock_count").u(g_dirty_interp_stats.unsupported_midblock).s(",\n");
    line(t, "pc").hex8q(g_dirty_interp_stats.last_unsupported.pc).s(",\n");
    line(t, "insn").hex8q(g_dirty_interp_stats.last_unsupported.insn).s(",\n");
    const char* why = g_dirty_interp_stats.last_unsupported.reason;
    put_escaped_member(t, "    \"reason\": ", why ? why : "(none)");
    t.s(",\n");
    line(t, "block_entry").hex8q(g_dirty_interp_stats.last_unsupported.entry).s(",\n");
    line(t, "entry_ra").hex8q(g_dirty_interp_stats.last_unsupported.entry_ra).s(",\n");
    line(t, "entry_sp").hex8q(g_dirty_interp_stats.last_unsupported.entry_sp).s(",\n");
    line(t, "insns_into_block").u(g_dirty_interp_stats.last_unsupported.insns).s("\n  },\n");
    t.commit();
}

void put_cpu(DiagText& t, const CPUState* cpu) {
    if (!cpu) {
        t.s("  \"cpu\": null,\n");
        t.commit();
        return;
    }
    const uint32_t sr = cpu->cop0[COP0_SR];
    t.s("  \"cpu\": {\n");
    line(t, "pc").hex8q(cpu->pc).s(",\n");
    line(t, "hi").hex8q(cpu->hi).s(",\n");
    line(t, "lo").hex8q(cpu->lo).s(",\n");
    line(t, "sr").hex8q(sr).s(",\n");
    line(t, "cause").hex8q(cpu->cop0[COP0_CAUSE]).s(",\n");
    line(t, "epc").hex8q(cpu->cop0[COP0_EPC]).s(",\n");
    // Bit 0 of SR is the current interrupt enable and bit 10 the mask of the line the
    // PlayStation's interrupt controller drives; with either at 0 the guest takes no hardware
    // interrupt. An SR of 0x401 prints 1 for both.
    line(t, "iec").u(sr & 1).s(",\n");
    line(t, "im2").u((sr >> 10) & 1).s(",\n");
    line(t, "gpr").s("[");
    for (int r = 0; r < 32; ++r) (r ? t.s(",") : t).hex8q(cpu->r[r]);
    t.s("]\n  },\n");
    t.commit();
}

void put_ram_peeks(DiagText& t, const CPUState* cpu) {
    // Rounded down to a word boundary. Without a CPU both are 0, so these two peeks show the start
    // of RAM and the jal target is empty.
    const uint32_t ra = cpu ? cpu->r[31] & ~3u : 0;
    const uint32_t s0 = cpu ? cpu->r[16] & ~3u : 0;
    t.s("  \"ram_peeks\": {\"ra\":");
    // Starting 32 bytes early shows eight instructions before the return address, the call among
    // them, and eight from it on. The test keeps a small ra from wrapping below zero.
    diag_ram_peek(t, ra >= 32 ? ra - 32 : ra, 64);
    t.s(",\"s0\":");
    diag_ram_peek(t, s0 >= 16 ? s0 - 16 : s0, 48);
    t.s(",\"jal_target\":");
    diag_ram_peek_jal_target(t, ra);
    t.s(",\"overlay_80165000\":");
    diag_ram_peek(t, 0x80165000, 64);
    t.s(",\"scratchpad\":");
    diag_ram_peek(t, 0x1F800000, kScratchpadSize);
    t.s("},\n");
    t.commit();
}

void put_overlay_loader(DiagText& t) {
    int active = 0, valid = 0, checked = 0, file_found = 0;
    uint32_t last_crc = 0, loads = 0, invalidations = 0, revalidations = 0;
    uint64_t stale = 0, native = 0, interp = 0;
    overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &file_found);
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    // A null hook counts as not resimulating. loads_allowed below is derived from these two and is
    // 1 only when both are 0.
    const int frozen = overlay_loader_load_frozen(), resim = g_psx_session_hooks.resimulating ? g_psx_session_hooks.resimulating() : 0;
    t.s("  \"overlay_loader\": {\n");
    line(t, "inprogress").hex8q(overlay_loader_get_inprogress()).s(",\n");
    line(t, "load_freeze").i(frozen).s(",\n");
    line(t, "resimulating").i(resim).s(",\n");
    line(t, "loads_allowed").i(!frozen && !resim).s(",\n");
    line(t, "active").i(active).s(",\n");
    line(t, "valid_count").i(valid).s(",\n");
    line(t, "registered").i(overlay_loader_registered_count()).s(",\n");
    line(t, "regions_checked").i(checked).s(",\n");
    line(t, "last_crc").hex8q(last_crc).s(",\n");
    line(t, "last_file_found").i(file_found).s(",\n");
    line(t, "loads").u(loads).s(",\n");
    line(t, "invalidations").u(invalidations).s(",\n");
    line(t, "revalidations").u(revalidations).s(",\n");
    line(t, "stale_blocked").u(stale).s(",\n");
    line(t, "disp_native").u(native).s(",\n");
    line(t, "disp_interp").u(interp).s("\n  },\n");
    t.commit();
}

// Where the guest ran: the compiled game code this executable carries and the dispatch counters
// as they stand, with the compiled game code's share of all dispatches.
void put_game_code(DiagText& t) {
    const PsxGameCodeSummary game = psx_game_code_summary();
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    const uint64_t compiled = g_psx_game_dispatches, bios = g_dispatch_static_hits,
                   interpreted = g_dirty_interp_stats.window_dispatches;
    // The divisor of the share below, which is reported as 0 while nothing has been dispatched.
    // With 750 compiled out of 1000 the share reads 7500.
    const uint64_t all = compiled + bios + interpreted + native;
    t.s("  \"game_code\": {\n");
    line(t, "compiled").u(game.exe_name ? 1 : 0).s(",\n");
    put_escaped_member(t, "    \"exe\": ", game.exe_name ? game.exe_name : "");
    t.s(",\n");
    line(t, "functions").u(game.functions).s(",\n");
    line(t, "dispatch_rows").u(game.rows).s(",\n");
    line(t, "dispatches_compiled_game").u(compiled).s(",\n");
    line(t, "dispatches_compiled_bios").u(bios).s(",\n");
    line(t, "dispatches_interpreted").u(interpreted).s(",\n");
    line(t, "dispatches_native_shards").u(native).s(",\n");
    // per ten thousand, so the share reads without a float formatter
    line(t, "compiled_game_share_per_10000").u(all ? compiled * 10000 / all : 0).s("\n  },\n");
    t.commit();
}

// {"total","count","addrs"} of the newest min(total, cap) addresses of a ring, oldest first.
template <typename Get>
void put_address_tail(DiagText& t, const char* key, uint64_t total, uint64_t cap, Get get) {
    // get receives running indexes, not ring slots, and has to do the wrapping itself. With total
    // 300 and cap 256, k is 256 and the indexes run from 44 to 299. The cap must not exceed the
    // ring's size, or overwritten entries would be listed as older ones.
    const uint64_t k = total < cap ? total : cap;
    t.s("  \"").s(key).s("\": {\n");
    line(t, "total").u(total).s(",\n");
    line(t, "count").u(k).s(",\n");
    line(t, "addrs").s("[");
    for (uint64_t i = 0; i < k; ++i) (i ? t.s(",") : t).hex8q(get(total - k + i));
    t.s("]\n  },\n");
    t.commit();
}

// The frontend's stack profile; without a frontend, the empty profile.
int stack_profile(char* buf, int size) {
    if (g_debug_frontend.stack_profile_json) return g_debug_frontend.stack_profile_json(buf, size);
    static const char kEmpty[] = "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":0,\"count\":0,\"samples\":[]}";
    const int n = static_cast<int>(sizeof kEmpty) - 1;
    // If the text and its terminator do not fit, nothing is written and only the text's length is
    // returned.
    if (!buf || size <= n) return n;
    for (int k = 0; k <= n; ++k) buf[k] = kEmpty[k];
    return n;
}

// A producer's text copied whole, or nothing.
void put_produced(DiagText& t, const char* key, const char* text, int n) {
    // With a null key the producer's text has to bring its own member name and trailing comma. A
    // length of 0 or less leaves the whole section out, which keeps the JSON valid.
    if (n <= 0) return;
    if (key) t.s("  \"").s(key).s("\": ");
    t.s(text, static_cast<size_t>(n));
    if (key) t.s(",\n");
    t.commit();
}

void put_unknown_tail(DiagText& t) {
    const uint64_t total = crash_trace_unknown_seq_get();
    const uint64_t k = total < 50 ? total : 50;
    t.s("  \"unknown_dispatch_tail\": {\n");
    line(t, "total").u(total).s(",\n");
    line(t, "count").u(k).s(",\n");
    line(t, "entries").s("[");
    for (uint64_t i = 0; i < k; ++i) {
        UnknownDispatchRecord r;
        // Takes the running number and reduces it to a ring slot itself; with total 120 the loop
        // asks for 70 to 119.
        crash_trace_unknown_get(&r, total - k + i);
        t.s(i ? ",{\"seq\":" : "{\"seq\":").u(r.seq).s(",\"addr\":").hex8q(r.addr).s(",\"phys\":").hex8q(r.phys);
        t.s(",\"ra\":").hex8q(r.ra).s(",\"a0\":").hex8q(r.a0).s(",\"a1\":").hex8q(r.a1);
        t.s(",\"frame\":").u(r.frame).s("}");
    }
    t.s("]\n  },\n");
    t.commit();
}

void put_dirty_block_tail(DiagText& t) {
    // Only the latest record is held, so count is 0 or 1 however large total is. The array keeps
    // the shape of the other tails.
    const uint64_t total = g_dirty_interp_stats.block_log_seq;
    const DirtyRamBlockLogRecord& r = g_dirty_interp_stats.block_log;
    t.s("  \"dirty_block_tail\": {\n");
    line(t, "total").u(total).s(",\n");
    line(t, "count").u(total ? 1 : 0).s(",\n");
    line(t, "entries").s("[");
    if (total) {
        t.s("{\"seq\":").u(r.seq).s(",\"target\":").hex8q(r.target).s(",\"ra\":").hex8q(r.ra);
        t.s(",\"a0\":").hex8q(r.a0).s(",\"a1\":").hex8q(r.a1).s(",\"frame\":").u(r.frame).s("}");
    }
    t.s("]\n  }\n");
    t.commit();
}

size_t build_report(const char* reason) {
    DiagText t(s_report, kReportCap);
    char esc[kReasonField];
    size_t n = diag_json_escape(reason, esc, kReasonField - 2, true);
    // A reason that escapes to no text is reported as (unknown).
    t.s("{\n  \"reason\": \"").s(n ? esc : "(unknown)").s("\",\n");
    t.commit();
    diag_json_escape(psx_crash_trace_exit_origin(), esc, kReasonField - 2, true);
    t.s("  \"exit_origin\": \"").s(esc).s("\",\n");
    t.commit();
    const char* degraded = autocompile_degraded_reason();
    t.s("  \"autocompile_degraded\": ").u(degraded ? 1 : 0).s(",\n");
    t.commit();
    char desc[kDegradedField];
    diag_json_escape(degraded ? degraded : "", desc, kDegradedField - 2, false);
    t.s("  \"autocompile_degraded_reason\": \"").s(desc).s("\",\n");
    t.commit();
    t.s("  \"build\": \"").s(crash_report_build_id()).s("\",\n");
    t.commit();
    char when[32];
    diag_utc_text(::time(nullptr), when);
    t.s("  \"timestamp\": \"").s(when).s("\",\n");
    t.commit();
    t.s("  \"frame\": ").u(s_frame_count).s(",\n");
    t.commit();
    t.s("  \"dispatch_depth\": ").i(g_psx_dispatch_depth).s(",\n");
    t.commit();
    t.s("  \"last_func_addr\": ").hex8q(g_debug_current_func_addr).s(",\n");
    t.commit();
    t.s("  \"last_store_pc\": ").hex8q(g_debug_last_store_pc).s(",\n");
    t.commit();
    put_game_code(t);
    put_interp_unsupported(t);
    // Read once, so both CPU sections describe the same pointer; each of them copes with null.
    const CPUState* cpu = debug_cpu_ptr;
    put_cpu(t, cpu);
    put_ram_peeks(t, cpu);
    put_overlay_loader(t);
    t.s("  \"recursion_func\": ").hex8q(g_dirty_interp_stats.recursion_func).s(",\n");
    t.commit();
    put_address_tail(t, "recent_fn", g_psx_recent_fn.seq, 64,
                     [](uint64_t n) { return g_psx_recent_fn.at(uint32_t(n)); });
    // The producer runs as an argument, so its stage buffer is filled before put_produced reads
    // it. The same holds for the three calls below.
    put_produced(t, nullptr, s_stage_re954, dirty_ram_re954_json(s_stage_re954, sizeof s_stage_re954));
    put_produced(t, "stack_profile", s_stage_stack, stack_profile(s_stage_stack, sizeof s_stage_stack));
    put_produced(t, "xprobe", s_stage_xprobe, dirty_ram_xprobe_json(s_stage_xprobe, sizeof s_stage_xprobe));
    put_produced(t, "ce_profile", s_stage_ce, ce_profile_json(s_stage_ce, sizeof s_stage_ce));
    put_address_tail(t, "dispatch_tail", crash_trace_dispatch_seq_get(), 256, crash_trace_dispatch_ring_get);
    put_unknown_tail(t);
    // Has to stay the last section: it closes without a trailing comma, and a member added after
    // it would break the JSON.
    put_dirty_block_tail(t);
    t.s("}\n");
    t.commit();
    return t.size();
}

// The flag chooses only the file writer; the text is built the same way in a handler as in normal
// context.
void write_report(const char* reason, bool in_signal) {
    const size_t n = build_report(reason);
    if (in_signal) {
        diag_write_file_signal_safe(kReportName, s_report, n);
        return;
    }
    // The report lands in the current folder under its own name, never through a link there.
    KestrovanV4::host_write_file_atomic_nofollow(kReportName, std::string_view(s_report, n));
}

// ---- handlers ----

int s_wake_pipe[2] = {-1, -1};
bool s_hangup_ignored_at_start;
// Lets the fatal handler run when the fault was a stack overflow and the normal stack has no room
// left.
alignas(16) char s_alt_stack[64 * 1024];

// Writes the report and the freeze dump first, then restores the default action and raises the
// signal again, so the parent process sees the real cause of death. Exit handlers do not run on
// this path. For signal 11 the reason reads signal_11.
void fatal_signal_handler(int sig) {
    DiagText t(s_signal_reason, sizeof s_signal_reason);
    t.s("signal_").i(sig);
    t.commit();
    write_report(s_signal_reason, true);
    // A reason left by an earlier halt is kept here, though the report just written carries the
    // signal's name.
    if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
    freeze_heartbeat_fatal_dump_from_signal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Only notes the request: exit handlers (cards, game options, this report) must run in normal
// context, which the run's next poll (or the watcher thread) provides.
void soft_exit_handler(int sig) {
    // The write below may change errno, and the interrupted code may be about to read its own
    // value.
    const int saved = errno;
    // The first signal's number stays; later ones only wake the watcher again.
    if (!g_psx_exit_requested) g_psx_exit_requested = sig;
    // The flag is set before the byte is sent, so it is visible by the time the watcher wakes. The
    // write end does not block, so a full pipe cannot stall the handler.
    if (s_wake_pipe[1] >= 0) {
        const char b = 1;
        (void)!::write(s_wake_pipe[1], &b, 1);
    }
    errno = saved;
}

// Wakes on a soft-exit signal. The run normally takes the request at its next poll; a run that
// does not poll within two seconds (start-up, the launcher, a guest stuck without interrupt
// checks) is ended from here, still through exit.
void* exit_watcher(void*) {
    // Blocking all signals here leaves process-wide ones to be handled on other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        char b;
        const ssize_t r = ::read(s_wake_pipe[0], &b, 1);
        if (r == 1) break;
        // An interrupted read is tried again; end of file or another error ends this thread and
        // leaves the run alone.
        if (r < 0 && errno == EINTR) continue;
        return nullptr;
    }
    // 200 ticks of 10 ms make the two seconds, cut short as soon as the run claims the exit.
    for (int i = 0; i < 200 && !psx_crash_trace_exit_claimed(); ++i) {
        const timespec tick{0, 10 * 1000 * 1000};
        ::nanosleep(&tick, nullptr);
    }
    // Only one thread can win the claim, so if the run polls at this very moment, exit is still
    // entered by just one of the two.
    if (!psx_crash_trace_claim_exit()) return nullptr;
    std::exit(0);
}

// A fatal halt has already written a report with its own reason; the exit that follows must not
// replace it with a plain one.
void atexit_handler() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", 0);
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void psx_crash_trace_dump(const char* reason, int) { write_report(reason, false); }

// exec puts caught signals back to their default but leaves ignored ones ignored, so this lets the
// next program find the hang-up ignored, as this one did.
void psx_crash_trace_before_exec() {
    if (s_hangup_ignored_at_start) ::signal(SIGHUP, SIG_IGN);
}

// Defines the function that crash_trace.cpp declares weak; linking it in is what makes a halt
// write files.
void crash_report_write_fatal(const char* reason) {
    psx_crash_trace_dump(reason, 0);
    freeze_heartbeat_fatal_dump(reason);
}

int psx_crash_trace_install_handlers() {
    // An alternate stack belongs to the thread that sets it, so this has to be called on the
    // thread whose overflows should be reported.
    stack_t ss{};
    ss.ss_sp = s_alt_stack;
    ss.ss_size = sizeof s_alt_stack;
    ::sigaltstack(&ss, nullptr);
    // Reset on entry and not deferred: the re-raise ends the process, and so does a fault
    // inside the handler itself.
    const int fatal_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    install(SIGSEGV, fatal_signal_handler, fatal_flags);
    // The pipe and its watcher come before the soft-exit handlers that use them, and a second call
    // keeps the existing pair. If the pipe cannot be made, its ends stay -1, the handler skips the
    // write and only the run's own poll acts on the request.
    if (s_wake_pipe[0] < 0 && ::pipe2(s_wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        // The watcher blocks on its end; only the handler's end stays non-blocking.
        ::fcntl(s_wake_pipe[0], F_SETFL, ::fcntl(s_wake_pipe[0], F_GETFL) & ~O_NONBLOCK);
        pthread_t watcher;
        if (::pthread_create(&watcher, nullptr, exit_watcher, nullptr) == 0)
            ::pthread_detach(watcher);
    }
    // SA_RESTART lets restartable system calls resume after the handler instead of failing with
    // EINTR.
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) install(sig, soft_exit_handler, SA_RESTART);
    // A hang-up (the terminal closed) ends the run as TERM does, so a save that only memory holds
    // after a failed write gets its retry and its line; under nohup it stays ignored.
    struct sigaction hup {};
    ::sigaction(SIGHUP, nullptr, &hup);
    // The disposition has to be read before a handler is installed, which would hide the inherited
    // setting.
    s_hangup_ignored_at_start = hup.sa_handler == SIG_IGN;
    if (!s_hangup_ignored_at_start) install(SIGHUP, soft_exit_handler, SA_RESTART);
    for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE}) install(sig, fatal_signal_handler, fatal_flags);
    return std::atexit(atexit_handler);
}

