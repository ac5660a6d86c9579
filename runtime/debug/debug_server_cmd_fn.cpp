// Function-trace window, the BIOS-call and HLE rings and the dispatch probe, beside the dispatch
// family.
#include <cstring>

#include "core/bios_hle.h"
#include "debug/crash_trace.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"

using namespace dbgcmd;

namespace {
// The function entry and exit rings have no recorder in this build, so they are never allocated:
// the window, the switch and the counters are kept for the commands that set and report them.
struct FnTraceState {
    uint32_t lo = 0, hi = 0xFFFFFFFF;
    int active = 0;
    uint64_t entry_total = 0, exit_total = 0, unmatched = 0, overflows = 0, tail_calls = 0;
    uint64_t direct_seen = 0, direct_no_cpu = 0, direct_filtered = 0;
    int stack_top = 0;
} s_fn;

const char* kNotInitialized = "not initialized";
}  // namespace

DBG_CMD(fn_filter) {
    uint32_t v;
    if (json_get_hex(line, "lo", &v)) s_fn.lo = v;
    if (json_get_hex(line, "hi", &v)) s_fn.hi = v;
    s_fn.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id, s_fn.lo, s_fn.hi);
}

DBG_CMD(fn_disable) {
    (void)line;
    s_fn.active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

DBG_CMD(fn_clear) {
    (void)line;
    const FnTraceState keep = s_fn;
    s_fn = FnTraceState{};
    s_fn.lo = keep.lo;
    s_fn.hi = keep.hi;
    s_fn.active = keep.active;
    debug_server_send_ok(id);
}

DBG_CMD(fn_stats) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
                          "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":262144,\"exit_capacity\":262144,"
                          "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
                          "\"direct_filtered\":%llu}\n",
                          id, ull(s_fn.entry_total), ull(s_fn.exit_total), s_fn.stack_top, ull(s_fn.unmatched), ull(s_fn.overflows),
                          ull(s_fn.tail_calls), s_fn.lo, s_fn.hi, s_fn.active, ull(s_fn.direct_seen), ull(s_fn.direct_no_cpu),
                          ull(s_fn.direct_filtered));
}

DBG_CMD(fn_entry_dump) {
    (void)line;
    debug_server_send_error(id, kNotInitialized);
}

DBG_CMD(fn_exit_dump) {
    (void)line;
    debug_server_send_error(id, kNotInitialized);
}

DBG_CMD(fn_entry_tail) {
    (void)line;
    debug_server_send_error(id, kNotInitialized);
}

DBG_CMD(dispatch_check) {
    uint64_t addr = num_key(line, "addr", 0);
    const uint32_t phys = uint32_t(addr) & 0x1FFFFFFF;
    const bool found = crash_trace_unknown_unique_hits(phys) != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, uint32_t(addr),
                          found ? "true" : "false");
}

DBG_CMD(bioscall_dump) {
    // No BIOS-call ring is recorded in this build: the counts are empty.
    const long tail = json_get_int(line, "tail", 0);
    if (tail <= 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n", id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"tail\":0,\"entries\":[]}\n", id);
}

DBG_CMD(hle_dump) {
    const long tail = json_get_int(line, "tail", 0), fn = json_get_int(line, "fn", -1), route = json_get_int(line, "route", -1);
    const long since = json_get_int(line, "since", -1);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%llu}\n",
                                     id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                                     psx_bios_hle_boot_turbo_active(), ull(total));
    const uint64_t oldest = total > kHleRingSize ? total - kHleRingSize : 0;
    uint64_t start;
    if (since >= 0) {
        start = uint64_t(since) < oldest ? oldest : uint64_t(since);
    } else {
        uint64_t n = total < kHleRingSize ? total : kHleRingSize;
        if (uint64_t(tail) < n) n = uint64_t(tail);
        start = total - n;
    }
    ReplyText t(8u << 20);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total), ull(start));
    int k = 0;
    bool truncated = false;
    for (uint64_t s = start; s < total; ++s) {
        const HleCallRecord* r = psx_hle_ring_entry(s);
        if (!r || (fn >= 0 && r->fn != uint32_t(fn)) || (route >= 0 && r->route != route)) continue;
        if (t.size() > 8388096) {
            truncated = true;
            break;
        }
        t.f("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,"
            "\"route\":%u}",
            k++ ? "," : "", ull(r->seq), ull(r->cycle), ull(r->cycle_last), r->vec, r->fn, r->a0, r->a1, r->a2, r->a3, r->ra, r->v0,
            r->repeat, r->tcb, r->exc, r->route);
    }
    t.f("],\"truncated\":%d}\n", truncated ? 1 : 0);
    t.send();
}
