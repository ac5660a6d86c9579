/*
 * Builds the fatal freeze dump, a single JSON object, from the CPU, device counters and debug
 * rings. The fatal entry points meet in one routine that latches, gathers the header values, forms
 * the file name and sends header, ring sections and CPU tail through a sink in that order. The
 * pieces share the commas between them, so reordering them breaks the JSON. From a signal handler
 * the sink streams to a file descriptor; otherwise it collects a string that is written in one go.
 * Text is formatted in static buffers, so one dump may run at a time.
 */
#include "debug/freeze_heartbeat.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_interp_debug.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server.h"
#include "debug/diag_text.h"
#include "devices/sio.h"
#include "host_file.h"

namespace {

constexpr uint32_t kWedgeFatal = 4;

char s_backend[32] = "psx-runtime";
int s_fatal_dumped;
// Nonzero while a dump owns the static buffers below.
std::atomic<uint64_t> s_dump_in_progress{0};
uint32_t s_dump_sequence;
uint32_t s_last_wedge_kind;
char s_file_buf[64 * 1024];
char s_tail[6144];
char s_header[4096];

// The header values, gathered before the dump is claimed.
struct DumpHeader {
    uint64_t total_checks = 0, exception_entries = 0, reentry_blocks = 0, cooldown = 0;
    int dispatch_count = 0;
    uint32_t in_exception = 0;
    int sio_irq = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    uint32_t tx_writes = 0, mc_max_state = 0, func = 0, imask = 0, istat = 0, store_pc = 0;
    uint64_t cycle = 0, frame = 0;
    long long epoch = 0;
};

// Copies the values up front so that the header describes one moment, before the long ring export
// starts. It also sets the wedge kind that format_header prints.
DumpHeader gather() {
    DumpHeader h;
    psx_get_freeze_diag(&h.total_checks, &h.dispatch_count, &h.in_exception, &h.cooldown, &h.exception_entries,
                        &h.reentry_blocks);
    sio_get_freeze_diag(&h.sio_irq, &h.sio_countdown, &h.sio_stat, &h.sio_ctrl, &h.card_active);
    s_last_wedge_kind = kWedgeFatal;
    h.tx_writes = sio_get_tx_writes();
    h.mc_max_state = sio_get_mc_max_state();
    h.func = g_debug_current_func_addr;
    h.imask = i_mask;
    h.istat = i_stat;
    h.store_pc = g_debug_last_store_pc;
    h.cycle = psx_get_cycle_count();
    h.frame = s_frame_count;
    h.epoch = static_cast<long long>(::time(nullptr));
    return h;
}

// Keys go out unescaped, so they must be plain literals.
void member(DiagText& t, const char* key) { t.s("  \"").s(key).s("\":"); }

// Fills s_header and returns its length. The text ends in a comma because write_sections continues
// the same object.
size_t format_header(const DumpHeader& h) {
    DiagText t(s_header, sizeof s_header);
    char tag[64];
    diag_json_escape(s_backend, tag, sizeof tag - 2, true);
    t.s("{\n");
    member(t, "backend");
    t.s("\"").s(tag).s("\",\n");
    member(t, "wall_clock_epoch");
    t.i(h.epoch).s(",\n");
    member(t, "frame_count");
    t.u(h.frame).s(",\n");
    member(t, "psx_cycle_count");
    t.u(h.cycle).s(",\n");
    member(t, "current_func");
    t.hex8q(h.func).s(",\n");
    member(t, "last_store_pc");
    t.hex8q(h.store_pc).s(",\n");
    member(t, "total_checks");
    t.u(h.total_checks).s(",\n");
    member(t, "dispatch_count");
    t.u(static_cast<uint32_t>(h.dispatch_count)).s(",\n");
    member(t, "in_exception");
    t.i(h.in_exception).s(",\n");
    member(t, "exception_entries");
    t.u(h.exception_entries).s(",\n");
    member(t, "exception_reentry_blocks");
    t.u(h.reentry_blocks).s(",\n");
    member(t, "sio_stat");
    t.c('"').hex4(h.sio_stat).s("\",\n");
    member(t, "sio_ctrl");
    t.c('"').hex4(h.sio_ctrl).s("\",\n");
    member(t, "sio_card_active");
    t.i(h.card_active).s(",\n");
    member(t, "i_stat");
    t.hex8q(h.istat).s(",\n");
    member(t, "i_mask");
    t.hex8q(h.imask).s(",\n");
    member(t, "mc_max_state");
    // Printed as signed: 0xFFFFFFFF appears as -1.
    t.i(static_cast<int32_t>(h.mc_max_state)).s(",\n");
    member(t, "tx_writes");
    t.i(static_cast<int32_t>(h.tx_writes)).s(",\n");
    member(t, "dirty_ram_blocks");
    t.u(g_dirty_interp_stats.blocks_run).s(",\n");
    member(t, "dirty_ram_insns");
    t.u(g_dirty_interp_stats.insns_run).s(",\n");
    member(t, "dirty_pump_max_gap_insns");
    t.u(g_dirty_interp_stats.pump_max_gap_insns).s(",\n");
    member(t, "dirty_pump_count");
    t.u(g_dirty_interp_stats.pump_count).s(",\n");
    member(t, "tcp_send_stall_ms");
    t.u(debug_server_get_tcp_stall_ms()).s(",\n");
    member(t, "tcp_clients_dropped");
    t.u(debug_server_get_tcp_drops()).s(",\n");
    member(t, "bail_first");
    t.u(g_psx_bail_first).s(",\n");
    member(t, "bail_resolved");
    t.u(g_psx_bail_resolved).s(",\n");
    member(t, "bail_flattened");
    t.u(g_psx_bail_flattened).s(",\n");
    member(t, "bail_anomaly");
    t.u(g_psx_bail_anomaly).s(",\n");
    member(t, "present_slow_count");
    // The frontend hooks may be null, in which case the member is 0 and the set of keys stays the
    // same.
    t.u(g_debug_frontend.present_slow_count ? g_debug_frontend.present_slow_count() : 0).s(",\n");
    member(t, "present_vsync_disabled");
    t.i(g_debug_frontend.present_vsync_disabled ? g_debug_frontend.present_vsync_disabled() : 0).s(",\n");
    member(t, "wedge_kind");
    t.u(s_last_wedge_kind).s(",\n");
    member(t, "wedge_kind_name");
    t.s("\"").s(freeze_wedge_kind_name(s_last_wedge_kind)).s("\",\n");
    member(t, "caps");
    // These numbers repeat the caps in kSections by hand, for example 262144 for 0x40000; change
    // both together.
    t.s("{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
        "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    t.commit();
    return t.size();
}

// Formats the last part of the object: registers, scratchpad and RAM around a few pointers.
// Without a CPU the register values are zeros, so the layout does not change.
size_t format_tail(const CPUState* cpu) {
    DiagText t(s_tail, sizeof s_tail);
    const uint32_t sr = cpu ? cpu->cop0[COP0_SR] : 0;
    t.s("  \"cpu\":{\"pc\":").hex8q(cpu ? cpu->pc : 0).s(",\"hi\":").hex8q(cpu ? cpu->hi : 0);
    t.s(",\"lo\":").hex8q(cpu ? cpu->lo : 0).s(",\"sr\":").hex8q(sr);
    t.s(",\"cause\":").hex8q(cpu ? cpu->cop0[COP0_CAUSE] : 0).s(",\"epc\":").hex8q(cpu ? cpu->cop0[COP0_EPC] : 0);
    // Bit 0 of SR is the interrupt enable and bit 10 the mask bit of the hardware interrupt line:
    // SR 0x401 gives 1 for both.
    t.s(",\"iec\":").u(sr & 1).s(",\"im2\":").u((sr >> 10) & 1).s(",\"gpr\":[");
    for (int r = 0; r < 32; ++r) (r ? t.s(",") : t).hex8q(cpu ? cpu->r[r] : 0);
    t.s("]}");
    t.commit();
    t.s(",\n  \"scratchpad\":\"");
    t.commit();
    // With no scratchpad pointer the member remains an empty string.
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) t.hex_bytes(sp, kScratchpadSize);
    t.s("\"");
    t.commit();
    // The peeks are the crash report's: the same addresses, lengths and objects.
    const uint32_t ra = cpu ? cpu->r[31] & ~3u : 0, s0 = cpu ? cpu->r[16] & ~3u : 0;
    t.s(",\n  \"ram_peeks\":{\"ra\":");
    // The window straddles the return address: ra 0x80010008 is read from 0x8000FFE8, 32 bytes
    // before it and 32 from it on. Below 32 the subtraction is skipped, as it would wrap to the
    // top of the address space.
    diag_ram_peek(t, ra >= 32 ? ra - 32 : ra, 64);
    t.s(",\"s0\":");
    // The same idea with 16 bytes before s0 and 32 from it on.
    diag_ram_peek(t, s0 >= 16 ? s0 - 16 : s0, 48);
    t.s(",\"jal_target\":");
    diag_ram_peek_jal_target(t, cpu ? ra : 0);
    t.s(",\"overlay_80165000\":");
    diag_ram_peek(t, 0x80165000, 64);
    t.s("}");
    t.commit();
    return t.size();
}

// Streams the rings directly into the sink, so their size is not bound by the header and tail
// buffers. Two members are written as empty arrays.
void write_sections(DiagSink& out) {
    out.s("  \"heartbeat_ring\":[\n  ],\n");
    struct Section {
        const char* head;
        void (*exporter)(DiagSink*, uint32_t);
        uint32_t cap;
    };
    static const Section kSections[] = {
        {"  \"wtrace_all\":", debug_server_freeze_dump_wtrace_all_json, 0x40000},
        {"  \"wtrace\":", debug_server_freeze_dump_wtrace_json, 0x10000},
        {"  \"frame_history\":", debug_server_freeze_dump_frame_history_json, 3600},
        {"  \"sio_pc_trace\":", debug_server_freeze_dump_sio_pc_json, 0x10000},
        {"  \"thread_trace\":", debug_server_freeze_dump_thread_trace_json, 0x10000},
        {"  \"restore_trace\":", debug_server_freeze_dump_restore_trace_json, 0x10000},
        {"  \"fn_entry\":", debug_server_freeze_dump_fn_entry_json, 0x10000},
        {"  \"dirty_block\":", debug_server_freeze_dump_dirty_block_json, 0x40000},
    };
    for (const Section& s : kSections) {
        out.s(s.head);
        // Each exporter writes one complete JSON value, since the key before it and the comma
        // after it come from this loop.
        s.exporter(&out, s.cap);
        out.s(",\n");
    }
    // No comma here: write_dump adds it before the tail.
    out.s("  \"main_stack\":[]\n");
}

bool append_to_string(void* ctx, const char* p, size_t n) {
    static_cast<std::string*>(ctx)->append(p, n);
    return true;
}

// The whole dump through one sink; false when a write failed.
bool write_dump(DiagSink& out, const DumpHeader& h) {
    // format_header runs as an argument, so s_header is filled before the sink reads it. The tail
    // below relies on the same order.
    out.s(s_header, format_header(h));
    write_sections(out);
    out.s(",\n");
    out.s(s_tail, format_tail(debug_cpu_ptr));
    out.s("\n}\n");
    return out.flush();
}

void fatal_dump(bool in_signal) {
    if (s_fatal_dumped) return;
    // Set before any work, so a fault during the dump that leads back here returns at once instead
    // of recursing. A failed dump is therefore not tried again.
    s_fatal_dumped = 1;
    const DumpHeader h = gather();
    // Whoever finds the flag already set leaves without clearing it, because it belongs to the
    // dump in progress.
    if (s_dump_in_progress.exchange(1)) return;
    const uint32_t seq = s_dump_sequence++;
    char name[128];
    if (freeze_dump_format_path(name, sizeof name, s_backend, h.epoch, seq)) {
        if (in_signal) {
            // This branch avoids the std::string of the other one, as heap allocation is not
            // allowed in a signal handler.
            DiagAtomicFile f(name);
            if (f.ok()) {
                DiagSink out(f.fd(), s_file_buf, sizeof s_file_buf);
                // Finished only once the whole dump has been flushed; a failed write skips this
                // step.
                if (write_dump(out, h)) f.finish();
            }
        } else {
            std::string text;
            DiagSink out(append_to_string, &text, s_file_buf, sizeof s_file_buf);
            // The text is complete in memory before the file is touched.
            if (write_dump(out, h)) KestrovanV4::host_write_file_atomic_nofollow(name, text);
        }
    }
    s_dump_in_progress.store(0);
}

}  // namespace

void freeze_heartbeat_start(const char* tag) {
    if (!tag || !tag[0]) return;
    size_t n = 0;
    for (; tag[n] && n < sizeof s_backend - 1; ++n) s_backend[n] = tag[n];
    s_backend[n] = 0;
    // The tag becomes part of a file name, so it is cleaned in place after the copy is cut to 31
    // characters and terminated.
    diag_sanitize_file_tag(s_backend);
}

void freeze_heartbeat_fatal_dump(const char*) { fatal_dump(false); }
void freeze_heartbeat_fatal_dump_from_signal() { fatal_dump(true); }

// Tag "psx-runtime", epoch 1000 and sequence 0 give "psx_freeze_dump_psx-runtime_1000_0.json".
int freeze_dump_format_path(char* buf, size_t size, const char* tag, long long epoch, uint32_t seq) {
    if (!buf || !tag || !size) return 0;
    DiagText t(buf, size);
    t.s("psx_freeze_dump_").s(tag).c('_').i(epoch).c('_').u(seq).s(".json");
    return t.commit() && t.size() > 0 ? 1 : 0;
}

const char* freeze_wedge_kind_name(uint32_t kind) {
    switch (kind) {
    case 1: return "hard_freeze";
    case 2: return "reentry_storm";
    case 3: return "slow_frames";
    case 4: return "fatal";
    case 5: return "spin_freeze";
    default: return "unknown";
    }
}

// Reopens the once-per-process latch and restarts the file numbering, so a test can dump again
// under predictable names.
void freeze_heartbeat_reset_for_tests() {
    s_fatal_dumped = 0;
    s_dump_sequence = 0;
    s_dump_in_progress.store(0);
    std::strcpy(s_backend, "psx-runtime");
}
