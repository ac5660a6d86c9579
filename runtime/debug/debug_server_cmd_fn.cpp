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
// Serves requests about traced function calls, BIOS calls, HLE calls and dispatch targets from
// in-memory rings. Records are numbered by a running sequence, and a listing first narrows the
// asked range to what its ring still holds, then filters and prints until the reply buffer is
// nearly full. The entry and exit dumps share one template and walk forward from the low end of
// their range, while the tail command starts from the newest records. The filter command also
// switches tracing on, and the disable command switches it off.
const char* kNotInitialized = "not initialized";

// The request keys of the entry and exit dumps, narrowed to what the rings still hold.
struct FnDumpRange {
    uint64_t seq_lo, seq_hi;
    // These defaults stand for a window over nearly the whole address space. The upper bound is
    // exclusive in fn_dump, so 0xFFFFFFFF itself falls outside.
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFF;
    long count;
};
// Reads the keys, then pulls both ends inside the ring. The ends are not put in order: a seq_lo at
// or above seq_hi makes the caller's loop print nothing.
FnDumpRange fn_dump_parse(const DebugRequest& req, uint64_t total) {
    FnDumpRange r;
    r.seq_hi = req.num_or("seq_hi", total);
    r.seq_lo = req.num_or("seq_lo", total > 1048576 ? total - 1048576 : 0);
    req.get_hex("addr_lo", &r.addr_lo);
    req.get_hex("addr_hi", &r.addr_hi);
    r.count = clamp(req.get_int("count", 256), 1, 2048);
    // Older numbers have been overwritten, and their slots now hold newer records. With a total of
    // kFnRingSize + 10 the lowest usable number is 10. Testing total first keeps the subtraction
    // from wrapping.
    if (total > kFnRingSize && r.seq_lo < total - kFnRingSize) r.seq_lo = total - kFnRingSize;
    if (r.seq_hi > total) r.seq_hi = total;
    return r;
}

// The entry and exit dumps: records of the narrowed range inside the address window, at most
// count of them, while more than one element's room (per bytes) is left.
template <typename Record, typename Print>
void fn_dump(int id, const DebugRequest& req, const Record* ring, uint64_t total, size_t per, Print print) {
    // The ring pointer is null until the trace has storage, so this test must come before the loop
    // reads from it.
    if (!ring) return debug_server_send_error(id, kNotInitialized);
    const FnDumpRange q = fn_dump_parse(req, total);
    // Sized for count elements of per bytes plus 256 for the header and tail. With count 256 and
    // per 640 that is 164096, and the loop below stops once the text passes 163456.
    const size_t cap = size_t(q.count) * per + 256;
    JsonReply out(JsonReply::Cap{cap});
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.head(id).num("total", ull(total)).num("oldest", ull(total > kFnRingSize ? total - kFnRingSize : 0))
        .num("seq_lo", ull(q.seq_lo)).num("seq_hi", ull(q.seq_hi)).arr("entries");
    int emitted = 0;
    // count limits the matches, not the records visited. As the walk goes upward, a wide range
    // yields its oldest matches first, and fn_entry_tail is the way to the newest.
    for (uint64_t s = q.seq_lo; s < q.seq_hi && emitted < q.count && out.size() <= cap - per; ++s) {
        const Record& e = ring[s % kFnRingSize];
        if (e.func < q.addr_lo || e.func >= q.addr_hi) continue;
        print(out, e);
        ++emitted;
    }
    out.end().num("emitted", emitted).send();
}
}  // namespace

// Writes the bounds straight into the live trace before switching it on, so recording starts with
// the new window. The reply echoes the bounds now in force.
DBG_CMD(fn_filter) {
    FnTrace& t = g_fn_trace;
    req.get_hex("lo", &t.filter_lo);
    req.get_hex("hi", &t.filter_hi);
    fn_trace_set_active(1);
    JsonReply(id).hex("lo", t.filter_lo).hex("hi", t.filter_hi).num("active", 1).send().line();
}

// Changes the active state alone: this handler leaves the filter bounds and the rings as they are,
// so earlier records can still be asked for.
DBG_CMD(fn_disable) {
    fn_trace_set_active(0);
    JsonReply(id).num("active", 0).send().line();
}

DBG_CMD(fn_clear) {
    fn_trace_clear();
    debug_server_send_ok(id);
}

// entry_total and exit_total are running sequence numbers, so they can exceed the capacities
// printed beside them.
DBG_CMD(fn_stats) {
    const FnTrace& t = g_fn_trace;
    JsonReply(id).num("entry_total", ull(t.entry_seq)).num("exit_total", ull(t.exit_seq)).num("stack_top", t.stack_top)
        .num("unmatched_returns", ull(t.unmatched_returns)).num("stack_overflows", ull(t.stack_overflows))
        .num("tail_calls", ull(t.tail_calls)).num("entry_capacity", 262144).num("exit_capacity", 262144)
        .hex("filter_lo", t.filter_lo).hex("filter_hi", t.filter_hi).num("active", t.active)
        .num("direct_seen", ull(t.direct_seen)).num("direct_no_cpu", ull(t.direct_no_cpu))
        .num("direct_filtered", ull(t.direct_filtered)).send().line();
}

DBG_CMD(fn_entry_dump) {
    const FnTrace& t = g_fn_trace;
    // 640 is the room reserved for one printed entry. It must stay above the longest element, so
    // adding fields here may mean raising it.
    fn_dump(id, req, t.entry, t.entry_seq, 640, [](JsonReply& out, const FnEntryRecord& e) {
        out.obj().num("seq", ull(e.seq)).hex("func", e.func).hex("ra", e.ra).hex("a0", e.a0).hex("a1", e.a1).hex("a2", e.a2)
            .hex("a3", e.a3).hex("t1", e.t1).hex("s0", e.s0).hex("s1", e.s1).hex("s2", e.s2).hex("s3", e.s3).num("depth", e.depth)
            .num("frame", e.frame).num("exit_seq", ull(e.exit_seq)).end();
    });
}

DBG_CMD(fn_exit_dump) {
    const FnTrace& t = g_fn_trace;
    // Exit records print fewer fields, so 512 bytes each are enough. entry_seq is the link back to
    // the matching line of the entry dump.
    fn_dump(id, req, t.exit, t.exit_seq, 512, [](JsonReply& out, const FnExitRecord& e) {
        out.obj().num("seq", ull(e.seq)).num("entry_seq", ull(e.entry_seq)).hex("func", e.func).hex("v0", e.v0).hex("v1", e.v1)
            .num("depth", e.depth).num("frame", e.frame).end();
    });
}

DBG_CMD(fn_entry_tail) {
    const FnTrace& t = g_fn_trace;
    if (!t.entry) return debug_server_send_error(id, kNotInitialized);
    const long count = clamp(req.get_int("count", 64), 1, 256);
    const uint64_t total = t.entry_seq, held = total < kFnRingSize ? total : kFnRingSize;
    // The smallest of total, ring size and count, which keeps total - n from going below zero. A
    // total of 100 with count 64 starts at 36, and a total of 10 starts at 0.
    const uint64_t n = held < uint64_t(count) ? held : uint64_t(count);
    JsonReply out(JsonReply::Cap{size_t(count) * 512 + 256});
    if (!out.ok()) return debug_server_send_error(id, "oom");
    out.head(id).num("total", ull(total)).arr("entries");
    int emitted = 0;
    // The limit lies 512 bytes under the capacity, which leaves room for one more element and the
    // closing fields.
    for (uint64_t s = total - n; s < total && out.size() < size_t(count) * 512 - 256; ++s) {
        const FnEntryRecord& e = t.entry[s % kFnRingSize];
        // Skips a slot that does not hold the expected number, so emitted can be smaller than n.
        if (e.seq != s) continue;
        ++emitted;
        out.obj().num("seq", ull(e.seq)).hex("func", e.func).hex("ra", e.ra).hex("a0", e.a0)
            .hex("a1", e.a1).hex("a2", e.a2).hex("a3", e.a3).hex("t1", e.t1).hex("s0", e.s0).hex("s1", e.s1).hex("s2", e.s2)
            .hex("s3", e.s3).num("frame", e.frame).end();
    }
    out.end().num("emitted", emitted).send();
}

DBG_CMD(dispatch_check) {
    uint64_t addr = req.num_or("addr", 0);
    // Drops the top three address bits, so the mirrored segments of the MIPS map meet in one
    // physical address: 0x80012340 becomes 0x00012340.
    const uint32_t phys = uint32_t(addr) & 0x1FFFFFFF;
    // Comes from the record of unknown targets, not from the dispatch ring, so found and total
    // answer separate questions.
    const bool found = crash_trace_unknown_unique_hits(phys) != 0;
    // Dispatches to it among the dispatcher's last targets the ring holds: counted here from
    // the ring, so a compiled dispatch pays nothing for this figure.
    const uint32_t key = psx_dispatch_key(uint32_t(addr));
    // Limits the walk to the last 65536 dispatches. A seq of 70000 is searched from 4464 on, and a
    // shorter history from 0.
    const uint64_t seq = crash_trace_dispatch_seq_get(), held = seq < 65536 ? seq : 65536;
    uint64_t total = 0;
    for (uint64_t s = seq - held; s < seq; ++s) total += crash_trace_dispatch_ring_get(s) == key;
    JsonReply(id).hex("addr", uint32_t(addr)).flag("found", found).num("total", ull(total)).send().line();
}

// Has two forms: without a positive tail it lists the counts per distinct call, with one it lists
// the latest single calls.
DBG_CMD(bioscall_dump) {
    const long tail = req.get_int("tail", 0), index = req.get_int("index", -1);
    uint64_t table = 0;
    const bool by_table = req.get_num("table", &table);
    // Filter shared by both forms. A negative index accepts any index, while the table needs its
    // own flag because 0 is a value a caller can ask for.
    auto keep = [&](uint32_t tb, uint32_t ix) { return (index < 0 || ix == uint32_t(index)) && (!by_table || tb == uint32_t(table)); };
    const BiosCallLog& b = g_bioscall;
    JsonReply t(JsonReply::Cap{2u << 20});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    if (tail <= 0) {
        t.head(id).num("total", ull(b.seq)).num("unique", b.unique_count).arr("counts");
        for (uint32_t i = 0; i < kBiosCallUniqueSize && t.size() <= 2096896; ++i) {
            const BiosCallCount& c = b.unique[i];
            // A slot with a zero count is unused and is left out before the filter sees it.
            if (c.count && keep(c.table, c.index))
                t.obj().hex("table", c.table).num("index", c.index).num("count", ull(c.count)).end();
        }
    } else {
        const uint64_t held = b.seq < kBiosCallRingSize ? b.seq : kBiosCallRingSize;
        // The window is cut before filtering, so the tail figure in the reply is the number of
        // records examined, and fewer may be printed.
        const uint64_t n = uint64_t(tail) < held ? uint64_t(tail) : held;
        t.head(id).num("total", ull(b.seq)).num("tail", ull(n)).arr("entries");
        for (uint64_t s = b.seq - n; s < b.seq && t.size() <= 2096640; ++s) {
            const BiosCallRecord& r = b.ring[s % kBiosCallRingSize];
            if (!keep(r.table, r.index)) continue;
            t.obj().num("seq", ull(r.seq)).hex("table", r.table).num("index", r.index).hex("func", r.func)
                .hex("a0", r.a0).hex("a1", r.a1).hex("a2", r.a2).hex("a3", r.a3).hex("ra", r.ra)
                .hex("current_func", r.current_func).num("in_exc", r.in_exc).num("frame", r.frame).end();
        }
    }
    t.send().line();
}

// Without a positive tail it replies with the backend summary and ignores the filters. Otherwise
// it lists calls, and a since of 0 or more replaces tail as the starting point.
DBG_CMD(hle_dump) {
    const long tail = req.get_int("tail", 0), fn = req.get_int("fn", -1), route = req.get_int("route", -1);
    const long since = req.get_int("since", -1);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0)
        return (void)JsonReply(id).str("backend", psx_bios_hle_backend_name()).num("boot_skip", psx_bios_hle_boot_skip_enabled())
            .num("boot_turbo_active", psx_bios_hle_boot_turbo_active()).num("total", ull(total)).send().line();
    const uint64_t oldest = total > kHleRingSize ? total - kHleRingSize : 0;
    uint64_t start;
    if (since >= 0) {
        // Moved up to the oldest record held if since lies further back. A since at or beyond
        // total gives an empty list, which suits a client polling for news.
        start = uint64_t(since) < oldest ? oldest : uint64_t(since);
    } else {
        uint64_t n = total < kHleRingSize ? total : kHleRingSize;
        if (uint64_t(tail) < n) n = uint64_t(tail);
        start = total - n;
    }
    JsonReply t(JsonReply::Cap{8u << 20});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("start", ull(start)).arr("entries");
    bool truncated = false;
    for (uint64_t s = start; s < total; ++s) {
        const HleCallRecord* r = psx_hle_ring_entry(s);
        // Passes over numbers the ring no longer returns and records that fail a filter. A
        // negative fn or route means no filter.
        if (!r || (fn >= 0 && r->fn != uint32_t(fn)) || (route >= 0 && r->route != route)) continue;
        // Tested after the filters, so truncated is set when a matching record really had to be
        // left out. The limit keeps 512 bytes free of the 8 MiB.
        if (t.size() > 8388096) {
            truncated = true;
            break;
        }
        t.obj().num("seq", ull(r->seq)).num("cycle", ull(r->cycle)).num("cycle_last", ull(r->cycle_last))
            .hex("vec", r->vec, 0).hex("fn", r->fn, 2).hex("a0", r->a0).hex("a1", r->a1).hex("a2", r->a2).hex("a3", r->a3)
            .hex("ra", r->ra).hex("v0", r->v0).num("repeat", r->repeat).hex("tcb", r->tcb).num("exc", r->exc)
            .num("route", r->route).end();
    }
    t.end().num("truncated", truncated ? 1 : 0).send().line();
}

namespace {
// Rows may stand in any order here, but the text is what clients send, and the handler names come
// from the DBG_CMD definitions above.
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
