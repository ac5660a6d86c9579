// Function-trace window, the BIOS-call and HLE rings and the dispatch probe, beside the dispatch
// family.
#include <iterator>
#include <cstring>

#include "core/bios_hle.h"
#include "core/psx_bios_backend.h"
#include "debug/crash_trace.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_trace_recorders.h"

using namespace dbgcmd;

namespace {
const char* kNotInitialized = "not initialized";

// The request keys of the entry and exit dumps, narrowed to what the rings still hold.
struct FnDumpRange {
    uint64_t seq_lo, seq_hi;
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFF;
    long count;
};
FnDumpRange fn_dump_parse(const DebugRequest& req, uint64_t total) {
    FnDumpRange r;
    r.seq_hi = req.num_or("seq_hi", total);
    r.seq_lo = req.num_or("seq_lo", total > 1048576 ? total - 1048576 : 0);
    req.get_hex("addr_lo", &r.addr_lo);
    req.get_hex("addr_hi", &r.addr_hi);
    r.count = clamp(req.get_int("count", 256), 1, 2048);
    if (total > kFnRingSize && r.seq_lo < total - kFnRingSize) r.seq_lo = total - kFnRingSize;
    if (r.seq_hi > total) r.seq_hi = total;
    return r;
}

// The entry and exit dumps: records of the narrowed range inside the address window, at most
// count of them, while more than one element's room (per bytes) is left.
template <typename Record, typename Print>
void fn_dump(int id, const DebugRequest& req, const Record* ring, uint64_t total, size_t per, Print print) {
    if (!ring) return debug_server_send_error(id, kNotInitialized);
    const FnDumpRange q = fn_dump_parse(req, total);
    const size_t cap = size_t(q.count) * per + 256;
    ReplyText out(cap);
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id, ull(total),
          ull(total > kFnRingSize ? total - kFnRingSize : 0), ull(q.seq_lo), ull(q.seq_hi));
    int emitted = 0;
    for (uint64_t s = q.seq_lo; s < q.seq_hi && emitted < q.count && out.size() <= cap - per; ++s) {
        const Record& e = ring[s % kFnRingSize];
        if (e.func >= q.addr_lo && e.func < q.addr_hi) print(out, emitted++ ? "," : "", e);
    }
    out.f("],\"emitted\":%d}", emitted);
    out.send();
}
}  // namespace

DBG_CMD(fn_filter) {
    FnTrace& t = g_fn_trace;
    req.get_hex("lo", &t.filter_lo);
    req.get_hex("hi", &t.filter_hi);
    fn_trace_set_active(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id, t.filter_lo, t.filter_hi);
}

DBG_CMD(fn_disable) {
    fn_trace_set_active(0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

DBG_CMD(fn_clear) {
    fn_trace_clear();
    debug_server_send_ok(id);
}

DBG_CMD(fn_stats) {
    const FnTrace& t = g_fn_trace;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
                          "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":262144,\"exit_capacity\":262144,"
                          "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
                          "\"direct_filtered\":%llu}\n",
                          id, ull(t.entry_seq), ull(t.exit_seq), t.stack_top, ull(t.unmatched_returns), ull(t.stack_overflows),
                          ull(t.tail_calls), t.filter_lo, t.filter_hi, t.active, ull(t.direct_seen), ull(t.direct_no_cpu),
                          ull(t.direct_filtered));
}

DBG_CMD(fn_entry_dump) {
    const FnTrace& t = g_fn_trace;
    fn_dump(id, req, t.entry, t.entry_seq, 640, [](ReplyText& out, const char* sep, const FnEntryRecord& e) {
        out.f("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
              "\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
              sep, ull(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.depth, e.frame, ull(e.exit_seq));
    });
}

DBG_CMD(fn_exit_dump) {
    const FnTrace& t = g_fn_trace;
    fn_dump(id, req, t.exit, t.exit_seq, 512, [](ReplyText& out, const char* sep, const FnExitRecord& e) {
        out.f("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,\"frame\":%u}",
              sep, ull(e.seq), ull(e.entry_seq), e.func, e.v0, e.v1, e.depth, e.frame);
    });
}

DBG_CMD(fn_entry_tail) {
    const FnTrace& t = g_fn_trace;
    if (!t.entry) return debug_server_send_error(id, kNotInitialized);
    const long count = clamp(req.get_int("count", 64), 1, 256);
    const uint64_t total = t.entry_seq, held = total < kFnRingSize ? total : kFnRingSize;
    const uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    ReplyText out(size_t(count) * 512 + 256);
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t s = total - n; s < total && out.size() < size_t(count) * 512 - 256; ++s) {
        const FnEntryRecord& e = t.entry[s % kFnRingSize];
        if (e.seq != s) continue;
        out.f("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
              "\"frame\":%u}",
              emitted++ ? "," : "", ull(e.seq), e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0, e.s1, e.s2, e.s3, e.frame);
    }
    out.f("],\"emitted\":%d}", emitted);
    out.send();
}

DBG_CMD(dispatch_check) {
    uint64_t addr = req.num_or("addr", 0);
    const uint32_t phys = uint32_t(addr) & 0x1FFFFFFF;
    const bool found = crash_trace_unknown_unique_hits(phys) != 0;
    // Dispatches to it among the dispatcher's last targets the ring holds: counted here from
    // the ring, so a compiled dispatch pays nothing for this figure.
    const uint32_t key = psx_dispatch_key(uint32_t(addr));
    const uint64_t seq = crash_trace_dispatch_seq_get(), held = seq < 65536 ? seq : 65536;
    uint64_t total = 0;
    for (uint64_t s = seq - held; s < seq; ++s) total += crash_trace_dispatch_ring_get(s) == key;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}\n", id,
                          uint32_t(addr), found ? "true" : "false", ull(total));
}

DBG_CMD(bioscall_dump) {
    const long tail = req.get_int("tail", 0), index = req.get_int("index", -1);
    uint64_t table = 0;
    const bool by_table = req.get_num("table", &table);
    auto keep = [&](uint32_t tb, uint32_t ix) { return (index < 0 || ix == uint32_t(index)) && (!by_table || tb == uint32_t(table)); };
    const BiosCallLog& b = g_bioscall;
    ReplyText t(2u << 20);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    if (tail <= 0) {
        t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, ull(b.seq), b.unique_count);
        int k = 0;
        for (uint32_t i = 0; i < kBiosCallUniqueSize && t.size() <= 2096896; ++i) {
            const BiosCallCount& c = b.unique[i];
            if (c.count && keep(c.table, c.index))
                t.f("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", k++ ? "," : "", c.table, c.index, ull(c.count));
        }
    } else {
        const uint64_t held = b.seq < kBiosCallRingSize ? b.seq : kBiosCallRingSize;
        const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
        t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, ull(b.seq), ull(n));
        int k = 0;
        for (uint64_t s = b.seq - n; s < b.seq && t.size() <= 2096640; ++s) {
            const BiosCallRecord& r = b.ring[s % kBiosCallRingSize];
            if (!keep(r.table, r.index)) continue;
            t.f("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                k++ ? "," : "", ull(r.seq), r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra, r.current_func, r.in_exc,
                r.frame);
        }
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(hle_dump) {
    const long tail = req.get_int("tail", 0), fn = req.get_int("fn", -1), route = req.get_int("route", -1);
    const long since = req.get_int("since", -1);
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

namespace {
const DebugCommand kCommands[] = {
    {"bioscall_dump", handle_bioscall_dump},
    {"hle_dump", handle_hle_dump},
    {"dispatch_check", handle_dispatch_check},
    {"fn_filter", handle_fn_filter},
    {"fn_disable", handle_fn_disable},
    {"fn_clear", handle_fn_clear},
    {"fn_stats", handle_fn_stats},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_exit_dump", handle_fn_exit_dump},
};
}  // namespace

DBG_FAMILY(fn, kCommands);
