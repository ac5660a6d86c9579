// Profiling, event-ring and device-trace commands: the phase sampler's tables, the stack and
// call-entry profiles, the starvation and event rings, the parity and device traces.
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "core/device_trace.h"
#include "core/parity_trace.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/event_ring.h"
#include "debug/starvation_ring.h"

using namespace dbgcmd;

namespace {
// Answers debug requests by copying what the sampler, the rings and the traces have gathered and
// turning it into one JSON reply. Counts and windows from a request are clamped first, because
// they size heap buffers, replies and loops. Those buffers come from nothrow new, so running short
// of memory gives an error reply instead of an exception. The trace control handlers apply their
// changes before reading the state back, so the reply shows the result. A zero total gives a share
// of 0, which keeps an empty window from dividing by zero.
double share(uint64_t n, uint64_t of) { return of ? double(n) / double(of) : 0.0; }

// Reply capacity of the two trace dumps, 12582912 bytes. Their loops stop at literals just below
// it: 12580864 leaves 2048 bytes for a last parity entry and the closing fields, 12582656 leaves
// 256 for a device entry. A new value here needs both literals changed with it.
constexpr size_t kBigReply = 12u << 20;
}  // namespace

DBG_CMD(phase_profile) {
    // The buckets form a ring of 64 one-second slots. A window of at most 62 reaches from now-1
    // back to now-62, so it does not come round to the slot of the current second.
    const long window = clamp(req.get_int("window", 10), 1, 62);
    const uint64_t now = debug_server_monotonic_ms() / 1000;
    uint64_t sum[6] = {};
    // Starts at k = 1 because the current second is still filling. The second test ends the loop
    // before now - k could wrap below zero, when the clock has run for less than the window.
    for (long k = 1; k <= window && uint64_t(k) <= now; ++k) {
        const uint64_t sec = now - uint64_t(k);
        uint32_t c[6];
        // A slot reports the second it was filled for. After a gap in sampling it can still hold a
        // second from an earlier turn of the ring, and adding that would mix old samples into the
        // window.
        if (debug_server_phase_bucket(int(sec % 64), c) != sec) continue;
        for (int i = 0; i < 6; ++i) sum[i] += c[i];
    }
    uint64_t all = 0, interp_all = 0;
    debug_server_phase_totals(&all, &interp_all);
    // The four named classes are taken off the total to get the rest: 600 samples with 300, 120,
    // 60 and 60 leave 60 as other, a share of 0.1. sum[5] is not subtracted, so exc_samples
    // overlaps the classes and the shares can add up to more than 1.
    const uint64_t samples = uint32_t(sum[0]), other = sum[0] - sum[1] - sum[2] - sum[3] - sum[4];
    JsonReply(id).num("window_s", window).num("samples", uint32_t(samples)).num("interp_samples", uint32_t(sum[1]))
        .fixed("interp_share", share(sum[1], samples), 4).num("native_samples", uint32_t(sum[2]))
        .fixed("native_share", share(sum[2], samples), 4).num("static_samples", uint32_t(sum[3]))
        .fixed("static_share", share(sum[3], samples), 4).num("gpu_samples", uint32_t(sum[4]))
        .fixed("gpu_share", share(sum[4], samples), 4).num("other_samples", uint32_t(other))
        .fixed("other_share", share(other, samples), 4).num("exc_samples", uint32_t(sum[5]))
        .fixed("exc_share", share(sum[5], samples), 4).num("samples_total", ull(all)).num("interp_total", ull(interp_all)).send();
}

DBG_CMD(phase_hot) {
    const long top = clamp(req.get_int("top", 20), 1, 64);
    char set[16] = "native";
    req.get_str("set", set);
    // The first letter alone decides: a set that begins with s reads the static table, and other
    // text reads the native one and is reported as native.
    const bool compiled = set[0] == 's';
    // The two tables take 48 KB, kept off the stack by static. They are shared between calls, so
    // two of these handlers must not run at once.
    static uint32_t addr[4096];
    static uint64_t count[4096];
    uint64_t total = 0, drops = 0;
    debug_server_phase_hot(compiled, addr, count, &total, &drops);
    // Highest counts first; a tie keeps slot order, and a full list admits only a strictly higher count.
    int best[64];
    long n = 0;
    for (int i = 0; i < 4096; ++i) {
        if (!addr[i] || !count[i]) continue;
        if (n == top && count[i] <= count[best[n - 1]]) continue;
        // Insertion from the tail. A list with room grows by one place, while a full one starts at
        // its last place and so drops the lowest entry. With top 3 and counts 9, 5, 5, a new 7
        // moves the first 5 down over the second and gives 9, 7, 5.
        long at = n < top ? n : n - 1;
        while (at > 0 && count[best[at - 1]] < count[i]) {
            if (at < top) best[at] = best[at - 1];
            --at;
        }
        best[at] = i;
        if (n < top) ++n;
    }
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).str("set", compiled ? "static" : "native").num("phase_samples_total", ull(total)).num("hash_drops", ull(drops))
        .arr("top");
    // The size is tested before an entry is added, so the last one and the closing brackets must
    // fit in the 96 bytes above 4000. A long list ends early rather than being cut inside an
    // entry.
    for (long k = 0; k < n && t.size() < 4000; ++k)
        t.obj().hex("addr", addr[best[k]]).num("samples", ull(count[best[k]])).fixed("share", share(count[best[k]], total), 4)
            .end();
    t.end().end();
    t.send();
}

DBG_CMD(ce_profile) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[48 * 1024]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    // raw places the text in the reply without quoting it, so a failed or empty profile has to
    // become an empty object for the reply to stay valid JSON.
    if (ce_profile_json(buf.get(), 48 * 1024) <= 0) std::snprintf(buf.get(), 48 * 1024, "{}");
    JsonReply(id).raw("ce", buf.get()).send();
}

DBG_CMD(stack_profile) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[24 * 1024]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    // The frontend may not have registered this hook. A missing hook and a failed call both answer
    // with an empty object, so a client sees no error in either case.
    const auto fn = g_debug_frontend.stack_profile_json;
    if (!fn || fn(buf.get(), 24 * 1024) <= 0) std::snprintf(buf.get(), 24 * 1024, "{}");
    JsonReply(id).raw("sp", buf.get()).send();
}

DBG_CMD(starv_ring) {
    const long count = clamp(req.get_int("count", 128), 1, 2048);
    const long kind = req.get_int("kind", -1);
    const uint64_t total = starvation_ring_total();
    if (!total) return (void)JsonReply(id).num("total", 0).num("returned", 0).arr("entries").end().send();
    std::unique_ptr<uint64_t[]> seqs(new (std::nothrow) uint64_t[size_t(count)]);
    if (!seqs) return debug_server_send_error(id, "oom");
    long got = 0;
    // Collects sequence numbers from the newest backwards, so count keeps the latest matches. The
    // first record that cannot be read ends the walk, as older ones are gone from the ring too.
    // With total 1000 and count 2, seqs holds 999 and 998.
    for (uint64_t s = total; s-- > 0 && got < count;) {
        StarvationRecord r{};
        if (!starvation_ring_get(s, &r)) break;
        if (kind < 0 || r.kind == uint32_t(kind)) seqs[got++] = s;
    }
    JsonReply t(JsonReply::Cap{size_t(got + (kind < 0 ? 3 : 2)) * 160});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("returned", got).arr("entries");
    int k = 0;
    // Walks the list backwards to send the oldest first, 998 and then 999 in that case. Records
    // are fetched again by number; one that has left the ring since the first pass is skipped, so
    // returned can exceed the entries sent.
    for (long i = got; i-- > 0;) {
        StarvationRecord r{};
        if (!starvation_ring_get(seqs[i], &r)) continue;
        // This build's records carry no time, function or store PC.
        ++k;
        t.obj().num("seq", ull(r.seq)).num("kind", r.kind).num("cyc", ull(r.cycle)).num("us", 0)
            .str("func", "0x00000000").str("store_pc", "0x00000000").num("in_exc", 0).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(event_ring_dump) {
    char path[256];
    if (!req.get_str("path", path)) std::snprintf(path, sizeof path, "event_ring.json");
    // Any name it does not write, a name the path rules refuse included, answers the one text (the
    // reason goes to stdout); the program's own files are refused with the file and the rule.
    constexpr const char* kOpenFailed = "event_ring file open failed";
    if (const char* bad = debug_server_check_output_name(path, {kOpenFailed, false})) return debug_server_send_error(id, bad);
    const long long n = event_ring_dump_file(path);
    if (n < 0) {
        // errno is read here, straight after the failed dump, because a later library call could
        // overwrite it.
        debug_server_note_write_failure(path, std::strerror(errno));
        return debug_server_send_error(id, kOpenFailed);
    }
    JsonReply(id).str("file", path, kJsonEscapeSize - 1).num("entries", n).send().line();
}

DBG_CMD(event_ring_tail) {
    const long n = clamp(req.get_int("n", 64), 1, 4000);
    // Allows 256 bytes for an event and two more such units for the text around them: n = 64 gives
    // 66 * 256 = 16896 bytes. The upper limit of 4000 also keeps the size within the int that the
    // dump call takes.
    const size_t size = size_t(n + 2) * 256;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    if (event_ring_dump_json(buf.get(), int(size), int(n)) <= 0) std::snprintf(buf.get(), size, "{\"total\":0,\"events\":[]}");
    JsonReply(id).raw("ring", buf.get()).send();
}

DBG_CMD(event_ring_clear) {
    event_ring_clear();
    JsonReply(id).flag("cleared", true).send().line();
}

DBG_CMD(parity_ctl) {
    // The reset comes before arming, so one request with both starts on an emptied trace. Without
    // arm the value is -1, which is not a flag, and the armed state is left alone.
    if (req.get_int("reset", 0)) parity_trace_reset();
    const long arm = req.get_int("arm", -1);
    if (is_flag(arm)) parity_trace_arm(int(arm));
    JsonReply(id).num("armed", parity_trace_is_armed()).num("frozen", parity_trace_is_frozen())
        .num("total", ull(parity_trace_total())).send().line();
}

DBG_CMD(parity_dump) {
    const long count = clamp(req.get_int("count", 131072), 1, 131072);
    const bool transitions = req.get_int("transitions", 0) != 0;
    std::unique_ptr<ParityTraceRecord[]> rec(new (std::nothrow) ParityTraceRecord[size_t(count)]);
    if (!rec) return debug_server_send_error(id, "oom");
    const uint32_t n = parity_trace_get(rec.get(), uint32_t(count));
    JsonReply t(JsonReply::Cap{kBigReply});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(parity_trace_total())).num("armed", parity_trace_is_armed())
        .num("frozen", parity_trace_is_frozen()).num("count", n).arr("entries");
    // Two records count as the same state when both are of kind 0 and the watched epc, state and
    // six values agree. Cycle, pc and writer fields are ignored, so a collapsed run can hide
    // changes in those.
    const auto same = [](const ParityTraceRecord& a, const ParityTraceRecord& b) {
        if (a.kind != 0 || b.kind != 0 || a.watched_epc != b.watched_epc || a.watched_state != b.watched_state) return false;
        for (int k = 0; k < 6; ++k)
            if (a.watch_value[k] != b.watch_value[k]) return false;
        return true;
    };
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && t.size() <= 12580864; ++i) {
        uint32_t reps = 1;
        // i moves to the end of the run, so the entry sent is the last record of it. Three equal
        // records with seq 10, 11 and 12 give one entry with seq 12 and reps 3. In this mode
        // emitted can be below count without the reply having been cut.
        if (transitions)
            while (i + 1 < n && same(rec[i], rec[i + 1])) ++i, ++reps;
        const ParityTraceRecord& r = rec[i];
        t.obj().num("seq", ull(r.seq)).num("frame", r.frame).num("cycle", ull(r.cycle)).num("reps", reps)
            .str("kind", parity_kind_str(r.kind)).hex("cur_tcb", r.tcb).hex("pc", r.pc).hex("ra", r.ra).hex("sp", r.sp)
            .hex("epc", r.watched_epc).hex("state", r.watched_state).hex("target", r.arg).arr("w");
        for (int k = 0; k < 6; ++k) t.hex(r.watch_value[k]);
        t.end().arr("wwpc");
        for (int k = 0; k < 6; ++k) t.hex(r.writer_pc[k]);
        t.end().arr("wwcy");
        for (int k = 0; k < 6; ++k) t.num(ull(r.writer_cycle[k]));
        t.end().arr("wwf");
        for (int k = 0; k < 6; ++k) t.num(r.writer_frame[k]);
        t.end().arr("wwt");
        for (int k = 0; k < 6; ++k) t.hex(r.writer_tcb[k]);
        t.end().end();
        ++emitted;
    }
    t.end().num("emitted", emitted).end().line();
    t.send();
}

DBG_CMD(devtrace_ctl) {
    if (req.get_int("reset", 0)) device_trace_reset();
    const long arm = req.get_int("arm", -1);
    if (is_flag(arm)) device_trace_arm(int(arm));
    JsonReply(id).num("armed", device_trace_is_armed()).num("total", ull(device_trace_total())).send().line();
}

DBG_CMD(devtrace_dump) {
    // count limits the records copied out, not those sent: the filters run afterwards on the copy,
    // so a narrow cycle range may need a larger count to find its events.
    const long count = clamp(req.get_int("count", 65536), 1, 1048576);
    const uint64_t lo = req.num_or("cyc_lo", 0), hi = req.num_or("cyc_hi", ~0ull);
    const long src = req.get_int("src", -1);
    std::unique_ptr<DeviceTraceRecord[]> ev(new (std::nothrow) DeviceTraceRecord[size_t(count)]);
    if (!ev) return debug_server_send_error(id, "oom");
    const uint32_t n = device_trace_get(ev.get(), uint32_t(count));
    JsonReply t(JsonReply::Cap{kBigReply});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(device_trace_total())).num("armed", device_trace_is_armed()).num("count", n).arr("events");
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n && t.size() <= 12582656; ++i) {
        const DeviceTraceRecord& e = ev[i];
        // The cycle range is half open: cyc_lo 1000 with cyc_hi 2000 takes 1000 to 1999, so
        // adjoining ranges share no event. A negative src turns the source filter off.
        if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != uint32_t(src))) continue;
        t.obj().num("seq", ull(e.seq)).num("cycle", ull(e.cycle)).num("frame", e.frame).num("srcn", e.source)
            .str("src", device_source_str(e.source)).num("detail", e.value).end();
        ++emitted;
    }
    t.end().num("emitted", emitted).end().line();
    t.send();
}

namespace {
// Ties the request names to the handlers that DBG_CMD defines as handle_ plus the name, so a new
// command needs a row here as well. The unnamed namespace lets other command files have their own
// kCommands.
const DebugCommand kCommands[] = {
    {"phase_profile", handle_phase_profile},
    {"starv_ring", handle_starv_ring},
    {"phase_hot", handle_phase_hot},
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"stack_profile", handle_stack_profile},
    {"ce_profile", handle_ce_profile},
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
};
}  // namespace

DBG_FAMILY(profile, kCommands);
