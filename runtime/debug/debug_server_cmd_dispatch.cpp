// Function, dispatch and BIOS-call trace commands: the dispatcher's function-call trace, the
// dispatch counters, the log of targets nothing could run and the active BIOS image.
#include <iterator>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/fntrace.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_server_internal.h"

namespace {
using ull = unsigned long long;
// Answers queries about what the guest's dispatcher did: calls caught by the function trace,
// compiled targets run, targets nothing could run, and whether the loaded BIOS checksum equals the
// one recorded for the image. The records live in rings owned by other modules and are addressed
// by a running sequence number, so a listing first works out how many the ring still holds and
// starts no earlier. The trace and miss listings go into a reply of fixed capacity and stop before
// it is full.
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

DBG_CMD(fntrace_arm) {
    uint32_t target;
    if (!req.get_hex("target", &target)) return debug_server_send_error(id, "missing target");
    // Target 0 is not an address to arm but a request to drop the armed ones, as fntrace_arm_clear
    // does. A missing target is an error instead, so leaving it out cannot clear the list by
    // accident.
    if (!target) {
        fntrace_arm_clear();
        return debug_server_send_ok(id);
    }
    fntrace_arm(int(target));
    JsonReply(id).hex("target", target).num("armed", unsigned(fntrace_arm_count())).send();
}

DBG_CMD(fntrace_arm_clear) {
    fntrace_arm_clear();
    debug_server_send_ok(id);
}

DBG_CMD(fntrace_armed) {
    JsonReply t(JsonReply::Cap{2048});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const int n = fntrace_arm_count();
    t.head(id).num("count", unsigned(n)).arr("targets");
    for (int i = 0; i < n; ++i) t.hex(fntrace_arm_get(uint32_t(i)));
    t.send();
}

DBG_CMD(fntrace_clear) {
    fntrace_clear();
    debug_server_send_ok(id);
}

DBG_CMD(fntrace_dump) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    req.get_hex("target_lo", &lo);
    req.get_hex("target_hi", &hi);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = req.get_num("seq_lo", &seq_lo);
    const bool has_hi = req.get_num("seq_hi", &seq_hi);
    const long count = clamp(req.get_int("count", 256), 1, 4194304);
    const uint64_t total = g_fntrace_ring.seq, avail = std::min<uint64_t>(total, kFnTraceRingSize);
    JsonReply t(JsonReply::Cap{4u << 20});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const bool window = has_lo || has_hi;
    uint64_t s_lo = 0, s_hi = 0;
    if (window) {
        // seq_hi is exclusive, and 0 or a value beyond total falls back to total. seq_lo is lifted
        // to the oldest record still held, and a start past the end collapses to an empty window.
        // With total 1000, seq_lo 900 and no seq_hi, records 900 to 999 are walked if the ring
        // still holds them.
        s_hi = has_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        s_lo = std::max<uint64_t>(has_lo ? seq_lo : 0, total - avail);
        if (s_lo > s_hi) s_lo = s_hi;
    }
    t.head(id).num("total", ull(total)).num("available", ull(avail)).num("seq_lo", ull(s_lo)).num("seq_hi", ull(s_hi))
        .hex("target_lo", lo).hex("target_hi", hi).num("armed", unsigned(fntrace_arm_count())).arr("entries");
    int emitted = 0;
    // Returns false to stop the walk and true to go on. A target outside [lo, hi) goes on without
    // using up count. The 256-byte margin keeps an entry from being started at the very end of the
    // 4 MiB reply, which a large count alone would not prevent.
    auto emit = [&](uint64_t s) {
        const FnTraceRecord& r = g_fntrace_ring.at(s);
        if (r.target < lo || r.target >= hi) return true;
        if (t.size() + 256 >= (4u << 20)) return false;
        t.obj().num("seq", ull(s)).hex("target", r.target).hex("ra", r.ra).hex("a0", r.a0).hex("a1", r.a1).hex("a2", r.a2)
            .hex("a3", r.a3).hex("s3", r.s3).hex("sp", r.sp).num("frame", r.frame).end();
        return ++emitted < count;
    };
    // A sequence window is read forwards, so a client can page on from the last seq it got;
    // without one the walk starts at the newest record and goes back.
    if (window) {
        for (uint64_t s = s_lo; s < s_hi; ++s)
            if (!emit(s)) break;
    } else {
        for (uint64_t k = 0; k < avail; ++k)
            if (!emit(total - 1 - k)) break;
    }
    t.end().num("emitted", emitted).send().line();
}

DBG_CMD(dispatch_stats) {
    JsonReply(id).num("static_hits", ull(g_dispatch_static_hits)).num("miss_total", ull(crash_trace_unknown_seq_get()))
        .num("miss_unique", crash_trace_unknown_unique_count()).send();
}

// The last "count" targets the dispatcher ran compiled code for, oldest first, from the ring the
// server fills once it has started.
DBG_CMD(dispatch_tail) {
    const uint64_t total = crash_trace_dispatch_seq_get();
    const uint64_t held = total < 65536 ? total : 65536;
    const uint64_t want = uint64_t(clamp(req.get_int("count", 256), 1, 65536));
    // The smaller of held and asked for, so total - k cannot wrap: 100 dispatches and a count of
    // 256 list numbers 0 to 99.
    const uint64_t k = held < want ? held : want;
    JsonReply t(JsonReply::Cap{size_t(k) * 13 + 128});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).num("total", ull(total)).num("count", ull(k)).arr("addrs");
    for (uint64_t i = 0; i < k; ++i) t.hex(crash_trace_dispatch_ring_get(total - k + i));
    t.line().end().end().line().line();
}

DBG_CMD(unknown_dispatch_log) {
    const long tail = req.get_int("tail", 0);
    JsonReply t(JsonReply::Cap{2u << 20});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const uint64_t total = crash_trace_unknown_seq_get();
    const uint64_t held = std::min<uint64_t>(total, kUnknownDispatchRingSize);
    if (tail >= 1) {
        const uint64_t n = std::min<uint64_t>(uint64_t(tail), held);
        t.head(id).num("total", ull(total)).num("unique", crash_trace_unknown_unique_count()).num("tail", int(n)).arr("entries");
        // Stops unless at least 256 bytes of the 2 MiB are left. The tail member is already
        // written by then, so a reply cut here holds fewer entries than it announces.
        for (uint64_t k = 0; k < n && t.size() < 2096897; ++k) {
            UnknownDispatchRecord r;
            crash_trace_unknown_get(&r, total - n + k);
            t.obj().num("seq", ull(r.seq)).hex("addr", r.addr).hex("phys", r.phys).hex("ra", r.ra).hex("a0", r.a0).hex("a1", r.a1)
                .num("frame", r.frame).end();
        }
        return (void)t.send().line();
    }
    t.head(id).num("total", ull(total)).num("unique", crash_trace_unknown_unique_count()).arr("summary");
    // A private copy: the loop below lists the highest count and zeroes it here, so the next round
    // finds the next highest while the shared table stays untouched until the rebuild. Equal
    // counts come out in table order, and the list ends after 200 rows or when no count is left.
    UnknownDispatchUnique table[kUnknownDispatchUniqueSize];
    crash_trace_unknown_unique_table(table);
    for (int listed = 0; listed < 200 && t.size() <= 2097024; ++listed) {
        int best = -1;
        for (uint32_t i = 0; i < kUnknownDispatchUniqueSize; ++i)
            if (table[i].count && (best < 0 || table[i].count > table[best].count)) best = int(i);
        if (best < 0) break;
        t.obj().hex("phys", table[best].phys).num("count", ull(table[best].count)).end();
        table[best].count = 0;
    }
    // Afterwards the table holds only what the ring still remembers.
    crash_trace_unknown_rebuild_unique();
    t.send().line();
}

DBG_CMD(bios_info) {
    const PsxBiosImage& b = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    // match compares the word sum recorded for the image with the one memory reports; crc32 and
    // sha256 are shown but take no part in it.
    JsonReply(id).str("image_id", b.image_id, kJsonEscapeSize - 1).str("sha256", b.sha256, kJsonEscapeSize - 1)
        .hex_plain("crc32", b.crc32, 8).num("size", b.size).num("bundled", b.bundled).hex("kbless_ram_lo", b.kbless_ram_lo, 0)
        .hex("kbless_ram_hi", b.kbless_ram_hi, 0).hex("kbless_rom_off", b.kbless_rom_off, 0)
        .hex("shell_entry_phys", b.shell_entry_phys, 0).hex("deliver_event_ret", b.deliver_event_ret, 0)
        .hex_plain("image_wordsum", b.image_wordsum, 8).hex_plain("loaded_wordsum", loaded, 8)
        .num("match", b.image_wordsum == loaded ? 1 : 0).send().line();
}

namespace {
const DebugCommand kCommands[] = {
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"bios_info", handle_bios_info},
    {"dispatch_stats", handle_dispatch_stats},
    {"dispatch_tail", handle_dispatch_tail},
};
}  // namespace

DBG_FAMILY(dispatch, kCommands);
