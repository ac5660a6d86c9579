// Probe commands beside the memory family: PC probes with their preset lists, the probe trace,
// the call/return window, the register-corruption snapshots, kernel blessing, the interpreter's
// cross-probe and lockstep comparisons.
#include <iterator>
#include <cstring>
#include <memory>
#include <new>

#include "core/dirty_ram_guards.h"
#include "core/ls_shadow.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "debug/debug_trace_recorders.h"

using namespace dbgcmd;

// The register-corruption watches: kept here, public for the interpreter's checks; nothing in
// this build fills the snapshots.
uint32_t g_ra_load_watch;
int g_ra_load_snap_valid;
uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr, g_ra_load_snap_gpr[32];
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;

namespace {
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
}  // namespace

DBG_CMD(pc_probe_arm) {
    pc_probe_reset();
    PcProbe& probe = g_pc_probe;
    probe.sample_max = uint32_t(clamp(req.get_int("n", 32), 1, 64));
    const long nd = req.get_int("nd_intro", 0);
    if (nd) pc_probe_preset(nd);
    char pcs[512];
    if (req.get_str("pcs", pcs)) pc_probe_parse_list(pcs);
    if (!pc_probe_arm()) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%ld}", id, probe.n,
                          probe.sample_max, nd);
}

DBG_CMD(pc_probe_dump) {
    const PcProbe& probe = g_pc_probe;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                          probe.armed, probe.n, probe.sample_max, probe.sample_n);
    for (int i = 0; i < probe.n; ++i) {
        const PcProbeSlot& s = probe.slot[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.pc, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                              s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < probe.sample_n; ++i) {
        const PcProbeSample& s = probe.sample[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

DBG_CMD(pc_probe_clear) {
    pc_probe_reset();
    debug_server_send_ok(id);
}

DBG_CMD(probe_trace) {
    const long count = clamp(req.get_int("count", 200), 0, 65536);
    const ProbeTrace& pt = g_probe_trace;
    const uint64_t total = pt.seq, available = total < kProbeTraceSize ? total : kProbeTraceSize;
    const uint64_t n = available < uint64_t(count) ? available : uint64_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
    for (uint64_t s = total - n; s < total; ++s) {
        const ProbeTraceEntry& e = pt.ring[s % kProbeTraceSize];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                              "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
                              "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              s == total - n ? "" : ",", ull(e.seq), e.pc, e.func, e.store_pc, e.byte_seq, e.m.ra, e.m.sp, e.m.v0,
                              e.m.v1, e.m.a0, e.m.a1, e.m.a2, e.m.a3, e.m.sr, e.m.epc, e.m.istat, e.m.imask, e.frame, e.m.in_exc);
    }
    debug_server_send_line("]}\n");
}

DBG_CMD(probe_clear) {
    std::memset(static_cast<void*>(g_probe_trace.ring), 0, sizeof g_probe_trace.ring);
    g_probe_trace.seq = 0;
    debug_server_send_ok(id);
}

DBG_CMD(callret_watch) {
    uint32_t lo = 0, hi = 0;
    const bool has_lo = req.get_hex("lo", &lo), has_hi = req.get_hex("hi", &hi);
    const auto disarm = [&](const char* note) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_ring.seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s%s%s}\n", id,
                              note ? ",\"note\":\"" : "", note ? note : "", note ? "\"" : "");
    };
    if (req.get_int("disarm", 0) || std::strstr(req.line(), "\"disarm\":true")) return disarm(nullptr);
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_ring.seq = 0;
        const bool armed = lo < hi;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                                     armed ? "true" : "false", armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    if (has_lo) {
        if (!lo) return disarm("disarmed (legacy lo=0 spelling; prefer disarm=true)");
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                                     "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
                                     id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
    }
    const uint64_t total = g_callret_ring.seq;
    const uint64_t n = total < 64 ? total : 64;
    ReplyText t(size_t(n + 1) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
        callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, ull(total));
    for (uint64_t i = 0; i < n; ++i) {
        const CallRetEntry& e = g_callret_ring.at(total - n + i);
        t.f("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\",\"ra_b\":\"0x%08X\","
            "\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\","
            "\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,"
            "\"dexc\":%u,\"last_func\":\"0x%08X\"}",
            i ? "," : "", ull(e.cyc), e.f, e.pc, e.tgt, e.path, e.sp_b, e.ra_b, e.s0_b, e.s3_b, e.pc_a, e.ra_a, e.sp_a, e.s0_a,
            e.s3_a, e.v0_a, e.bail, e.rfe, e.esc, e.in_exc, e.dstatic, e.dblocks, e.dexc, e.last_func);
    }
    t.f("]}\n");
    t.send();
}

DBG_CMD(ra_load_watch) {
    uint32_t v = 0;
    if (req.get_hex("value", &v)) {
        g_ra_load_watch = v;
        g_ra_load_snap_valid = 0;
    }
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"before_ra\":\"0x%08X\","
        "\"src_addr\":\"0x%08X\",\"regs\":{",
        id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
        g_ra_load_snap_srcaddr);
    for (int i = 0; i < 32; ++i) t.f("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], g_ra_load_snap_gpr[i]);
    t.f("}}\n");
    t.send();
}

DBG_CMD(s3_smear_watch) {
    uint32_t lo = 0;
    if (req.get_hex("lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        req.get_hex("hi", &hi);
        req.get_hex("excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
                          "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
                          "\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
                          g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
                          g_s3_smear_frame);
}

DBG_CMD(kernel_bless) {
    uint64_t s[6] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu}",
                          id, ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]), ull(s[5]));
}

namespace {
void lockstep_reply(int id, const DebugRequest& req, const char* key, size_t size, void (*record_only)(int),
                    void (*window)(uint32_t, uint32_t), int (*json)(char*, int)) {
    const long lo = req.get_int("lo", -1), hi = req.get_int("hi", -1), ro = req.get_int("record_only", -1);
    if (ro >= 0) record_only(int(ro));
    if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (json(buf.get(), int(size)) <= 0) std::snprintf(buf.get(), size, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf.get());
}
}  // namespace

DBG_CMD(lockstep) { lockstep_reply(id, req, "lockstep", 4096, ls_set_record_only, ls_set_window, ls_get_diverge_json); }

DBG_CMD(lockstep_func) {
    lockstep_reply(id, req, "lockstep_func", 8192, ls_func_set_record_only, ls_func_set_window, ls_get_func_json);
}

DBG_CMD(xprobe_arm) {
    const long trip = req.get_int("frame_trip", 0), stk = req.get_int("stk_kb", 0), warm = req.get_int("warmup", 0);
    dirty_ram_xprobe_arm(int(trip), int(stk), int(warm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%ld,\"stk_kb\":%ld,\"warmup\":%ld}", id, trip, stk, warm);
}

DBG_CMD(xprobe_watch) {
    char targets[512];
    if (req.get_str("targets", targets)) dirty_ram_xprobe_watch_set(targets);
    const int n = dirty_ram_xprobe_watch_count();
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, n);
    const size_t start = t.size();
    for (int i = 0; i < n && t.size() - start <= 743; ++i) {
        uint32_t a = 0;
        if (dirty_ram_xprobe_watch_get(i, &a)) t.f("%s\"0x%08X\"", i ? "," : "", a);
    }
    t.f("]");
    if (!n)
        t.f(",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; pass "
            "targets=0x... to watch\"");
    t.f("}");
    t.send();
}

DBG_CMD(xprobe) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[56000]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (dirty_ram_xprobe_json(buf.get(), 56000) <= 0) std::snprintf(buf.get(), 56000, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buf.get());
}

namespace {
const DebugCommand kCommands[] = {
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"xprobe", handle_xprobe},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {"kernel_bless", handle_kernel_bless},
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_probe_clear},
    {"pc_probe_arm", handle_pc_probe_arm},
    {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear},
    {"s3_smear_watch", handle_s3_smear_watch},
    {"callret_watch", handle_callret_watch},
    {"ra_load_watch", handle_ra_load_watch},
};
}  // namespace

DBG_FAMILY(probe, kCommands);
