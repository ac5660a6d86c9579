/*
 * Ends a run by saving a JSON trace of the last CPU state and then stopping the runtime's
 * services. finish_run writes the trace and prints its summary before it calls shutdown_runtime,
 * so both describe the state before anything is stopped. The window is closed last.
 */
#include "shutdown.h"

#include <cinttypes>
#include <cstdio>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/fntrace.h"
#include "core/psx_env.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "host_file.h"
#include "psx_netplay.h"
#include "host_frontend.h"
#include "overlay/overlay_capture.h"
#include "state/psx_rewind.h"

namespace {

constexpr uint64_t kExitTraceTail = 128;
constexpr int kExitTraceStackWords = 40;

// Text beyond 255 characters in one call is cut off, so long output must be split over several
// calls.
void append(std::string& out, const char* fmt, auto... args) {
    char line[256];
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
}

}  // namespace

void shutdown_runtime() {
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    // The wait comes before the JSON is written so that captures still pending can be included.
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    host_frontend_close_audio_and_pads();
    debug_server_shutdown();
}

std::string format_exit_trace(CPUState* cpu) {
    std::string out = "{\n";
    append(out, "  \"final_pc\": \"0x%08X\",\n", cpu->pc);
    append(out, "  \"final_ra\": \"0x%08X\",\n", cpu->r[31]);
    append(out, "  \"final_sp\": \"0x%08X\",\n", cpu->r[29]);
    const uint64_t seq = g_fntrace_ring.seq;
    append(out, "  \"fntrace_seq\": %" PRIu64 ",\n", seq);
    out += "  \"tail\": [\n";
    // The ring is read from oldest to newest: a seq of 200 lists 72 to 199, and a seq of 5 lists 0
    // to 4.
    const uint64_t n = seq < kExitTraceTail ? seq : kExitTraceTail;
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t s = seq - n + k;
        const FnTraceRecord& e = g_fntrace_ring.at(s);
        append(out,
               "    {\"seq\":%" PRIu64 ",\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
               s, e.frame, e.target, e.ra, e.sp, e.a0, e.a1, k + 1 < n ? "," : "");
    }
    out += "  ],\n  \"stack\": [\n";
    // Starts 64 bytes below the stack pointer, rounded down to a word boundary. An sp of
    // 0x801FFF00 gives 0x801FFEC0, and the 40 words run up to 0x801FFF5C.
    const uint32_t start = (cpu->r[29] - 64u) & ~3u;
    for (int i = 0; i < kExitTraceStackWords; ++i) {
        const uint32_t addr = start + uint32_t(i) * 4u;
        append(out, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, cpu->read32(addr),
               i + 1 < kExitTraceStackWords ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

bool write_exit_trace(const std::filesystem::path& path, CPUState* cpu) {
    return KestrovanV4::host_write_file_atomic_nofollow(path, format_exit_trace(cpu));
}

int finish_run(CPUState* cpu) {
    // Written before the optional halt so that the trace is attempted even if the run stops there.
    // The result is ignored, so a failed write does not change the exit status.
    write_exit_trace("psx_cps_exit_trace.json", cpu);
    if (psx_env_flag("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \u2014 inspect live)");
    std::printf("kestrovan runtime: execution completed, PC=0x%08X\n", cpu->pc);
    std::printf("kestrovan runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                (unsigned long long)g_dirty_interp_stats.slice.fired, (unsigned long long)g_dirty_interp_stats.slice.irq_taken,
                (unsigned long long)g_dirty_interp_stats.insns_run, g_dirty_interp_stats.slice.exit_pc, g_dirty_interp_stats.slice.exit_reason, g_dirty_interp_stats.slice.exit_iter,
                g_dirty_interp_stats.slice.exit_dispatchable, g_dirty_interp_stats.slice.exit_dirty, g_dirty_interp_stats.slice.exit_in_text, g_dirty_interp_stats.slice.exit_want);
    shutdown_runtime();
    host_frontend_close_window();
    return 0;
}
