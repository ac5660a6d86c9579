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
long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

DBG_CMD(fntrace_arm) {
    uint32_t target;
    if (!req.get_hex("target", &target)) return debug_server_send_error(id, "missing target");
    if (!target) {
        fntrace_arm_clear();
        return debug_server_send_ok(id);
    }
    fntrace_arm(int(target));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, unsigned(fntrace_arm_count()));
}

DBG_CMD(fntrace_arm_clear) {
    fntrace_arm_clear();
    debug_server_send_ok(id);
}

DBG_CMD(fntrace_armed) {
    ReplyText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const int n = fntrace_arm_count();
    t.f("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, unsigned(n));
    for (int i = 0; i < n; ++i) t.f("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(uint32_t(i)));
    t.f("]}");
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
    ReplyText t(4u << 20);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const bool window = has_lo || has_hi;
    uint64_t s_lo = 0, s_hi = 0;
    if (window) {
        s_hi = has_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        s_lo = std::max<uint64_t>(has_lo ? seq_lo : 0, total - avail);
        if (s_lo > s_hi) s_lo = s_hi;
    }
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_lo\":\"0x%08X\","
        "\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
        id, ull(total), ull(avail), ull(s_lo), ull(s_hi), lo, hi, unsigned(fntrace_arm_count()));
    int emitted = 0;
    auto emit = [&](uint64_t s) {
        const FnTraceRecord& r = g_fntrace_ring.at(s);
        if (r.target < lo || r.target >= hi) return true;
        if (t.size() + 256 >= (4u << 20)) return false;
        t.f("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", ull(s), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
        return ++emitted < count;
    };
    if (window) {
        for (uint64_t s = s_lo; s < s_hi; ++s)
            if (!emit(s)) break;
    } else {
        for (uint64_t k = 0; k < avail; ++k)
            if (!emit(total - 1 - k)) break;
    }
    t.f("],\"emitted\":%d}\n", emitted);
    t.send();
}

DBG_CMD(dispatch_stats) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d}", id,
                          ull(g_dispatch_static_hits), ull(crash_trace_unknown_seq_get()), crash_trace_unknown_unique_count());
}

// The last "count" targets the dispatcher ran compiled code for, oldest first, from the ring the
// server fills once it has started.
DBG_CMD(dispatch_tail) {
    const uint64_t total = crash_trace_dispatch_seq_get();
    const uint64_t held = total < 65536 ? total : 65536;
    const uint64_t want = uint64_t(clamp(req.get_int("count", 256), 1, 65536));
    const uint64_t k = held < want ? held : want;
    ReplyText t(size_t(k) * 13 + 128);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"addrs\":[", id, ull(total), ull(k));
    for (uint64_t i = 0; i < k; ++i) t.f("%s\"0x%08X\"", i ? "," : "", crash_trace_dispatch_ring_get(total - k + i));
    t.send();
    debug_server_send_line("]}\n");
}

DBG_CMD(unknown_dispatch_log) {
    const long tail = req.get_int("tail", 0);
    ReplyText t(2u << 20);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const uint64_t total = crash_trace_unknown_seq_get();
    const uint64_t held = std::min<uint64_t>(total, kUnknownDispatchRingSize);
    if (tail >= 1) {
        const uint64_t n = std::min<uint64_t>(uint64_t(tail), held);
        t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id, ull(total),
            crash_trace_unknown_unique_count(), int(n));
        for (uint64_t k = 0; k < n && t.size() < 2096897; ++k) {
            UnknownDispatchRecord r;
            crash_trace_unknown_get(&r, total - n + k);
            t.f("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                k ? "," : "", ull(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
        t.f("]}\n");
        return t.send();
    }
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, ull(total), crash_trace_unknown_unique_count());
    UnknownDispatchUnique table[kUnknownDispatchUniqueSize];
    crash_trace_unknown_unique_table(table);
    for (int listed = 0; listed < 200 && t.size() <= 2097024; ++listed) {
        int best = -1;
        for (uint32_t i = 0; i < kUnknownDispatchUniqueSize; ++i)
            if (table[i].count && (best < 0 || table[i].count > table[best].count)) best = int(i);
        if (best < 0) break;
        t.f("%s{\"phys\":\"0x%08X\",\"count\":%llu}", listed ? "," : "", table[best].phys, ull(table[best].count));
        table[best].count = 0;
    }
    t.f("]}\n");
    // Afterwards the table holds only what the ring still remembers.
    crash_trace_unknown_rebuild_unique();
    t.send();
}

DBG_CMD(bios_info) {
    const PsxBiosImage& b = psx_bios_image;
    char image_id[kJsonEscapeSize], sha[kJsonEscapeSize];
    json_escape_string(image_id, b.image_id ? b.image_id : "");
    json_escape_string(sha, b.sha256 ? b.sha256 : "");
    const uint32_t loaded = memory_get_bios_checksum();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
                          "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
                          "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, image_id, sha, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
                          b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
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
