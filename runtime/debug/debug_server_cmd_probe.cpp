// Probe commands beside the memory family: PC probes with their preset lists, the probe trace,
// the call/return window, the register-corruption snapshots, kernel blessing, the interpreter's
// cross-probe and lockstep comparisons.
#include <cstring>
#include <memory>
#include <new>

#include "core/dirty_ram_guards.h"
#include "core/ls_shadow.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"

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

struct PcProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame, t0_zero, t0_nonzero;
};
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct PcProbe {
    PcProbeSlot slot[16];
    int n = 0, armed = 0;
    PcProbeSample sample[64];
    uint32_t sample_n = 0, sample_max = 48;
} s_probe;

const uint32_t kPreset1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                             0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kPreset2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kPreset3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kPreset4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                             0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kPreset5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

void probe_merge(uint32_t a) {
    a &= 0x1FFFFFFF;
    if (!a) return;
    for (int i = 0; i < s_probe.n; ++i)
        if (s_probe.slot[i].pc == a) return;
    if (s_probe.n < 16) s_probe.slot[s_probe.n++] = PcProbeSlot{a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void probe_preset(long which) {
    const uint32_t* list = kPreset1;
    size_t n = sizeof kPreset1 / 4;
    switch (which) {
    case 2: list = kPreset2, n = sizeof kPreset2 / 4; break;
    case 3: list = kPreset3, n = sizeof kPreset3 / 4; break;
    case 4: list = kPreset4, n = sizeof kPreset4 / 4; break;
    case 5: list = kPreset5, n = sizeof kPreset5 / 4; break;
    default: break;
    }
    for (size_t i = 0; i < n; ++i) probe_merge(list[i]);
}

// Tokens split at commas, blanks, tabs and newlines, read with base prefixes.
void probe_parse_list(const char* text) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", text);
    for (char* save = nullptr; char* tok = strtok_r(save ? nullptr : buf, ", \t\n", &save);)
        probe_merge(uint32_t(std::strtoul(tok, nullptr, 0)));
}

void probe_reset() { s_probe = PcProbe{}; }

// The probe trace ring has no recorder in this build: its count only.
uint64_t s_probe_trace_total;
}  // namespace

DBG_CMD(pc_probe_arm) {
    probe_reset();
    s_probe.sample_max = uint32_t(clamp(json_get_int(line, "n", 32), 1, 64));
    const long nd = json_get_int(line, "nd_intro", 0);
    if (nd) probe_preset(nd);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs)) probe_parse_list(pcs);
    if (!s_probe.n) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    s_probe.armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%ld}", id, s_probe.n,
                          s_probe.sample_max, nd);
}

DBG_CMD(pc_probe_dump) {
    (void)line;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
                          s_probe.armed, s_probe.n, s_probe.sample_max, s_probe.sample_n);
    for (int i = 0; i < s_probe.n; ++i) {
        const PcProbeSlot& s = s_probe.slot[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.pc, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                              s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < s_probe.sample_n; ++i) {
        const PcProbeSample& s = s_probe.sample[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

DBG_CMD(pc_probe_clear) {
    (void)line;
    probe_reset();
    debug_server_send_ok(id);
}

DBG_CMD(probe_trace) {
    (void)clamp(json_get_int(line, "count", 200), 0, 65536);
    const uint64_t total = s_probe_trace_total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total),
                          ull(total < 65536 ? total : 65536));
    debug_server_send_line("]}\n");
}

DBG_CMD(probe_clear) {
    (void)line;
    s_probe_trace_total = 0;
    debug_server_send_ok(id);
}

DBG_CMD(callret_watch) {
    uint32_t lo = 0, hi = 0;
    const bool has_lo = json_get_hex(line, "lo", &lo), has_hi = json_get_hex(line, "hi", &hi);
    const auto disarm = [&](const char* note) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s%s%s}\n", id,
                              note ? ",\"note\":\"" : "", note ? note : "", note ? "\"" : "");
    };
    if (json_get_int(line, "disarm", 0) || std::strstr(line, "\"disarm\":true")) return disarm(nullptr);
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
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
    const uint64_t total = g_callret_seq;
    const uint64_t n = total < 64 ? total : 64;
    ReplyText t(size_t(n + 1) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.f("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
        callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, ull(total));
    for (uint64_t i = 0; i < n; ++i) {
        const CallRetEntry& e = g_callret_ring[(total - n + i) % 64];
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
    if (json_get_hex(line, "value", &v)) {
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
    if (json_get_hex(line, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        json_get_hex(line, "hi", &hi);
        json_get_hex(line, "excl", &excl);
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
    (void)line;
    uint64_t s[6] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu}",
                          id, ull(s[0]), ull(s[1]), ull(s[2]), ull(s[3]), ull(s[4]), ull(s[5]));
}

namespace {
void lockstep_reply(int id, const char* line, const char* key, size_t size, void (*record_only)(int),
                    void (*window)(uint32_t, uint32_t), int (*json)(char*, int)) {
    const long lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1), ro = json_get_int(line, "record_only", -1);
    if (ro >= 0) record_only(int(ro));
    if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (json(buf.get(), int(size)) <= 0) std::snprintf(buf.get(), size, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf.get());
}
}  // namespace

DBG_CMD(lockstep) { lockstep_reply(id, line, "lockstep", 4096, ls_set_record_only, ls_set_window, ls_get_diverge_json); }

DBG_CMD(lockstep_func) {
    lockstep_reply(id, line, "lockstep_func", 8192, ls_func_set_record_only, ls_func_set_window, ls_get_func_json);
}

DBG_CMD(xprobe_arm) {
    const long trip = json_get_int(line, "frame_trip", 0), stk = json_get_int(line, "stk_kb", 0), warm = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(int(trip), int(stk), int(warm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%ld,\"stk_kb\":%ld,\"warmup\":%ld}", id, trip, stk, warm);
}

DBG_CMD(xprobe_watch) {
    char targets[512];
    if (json_get_str(line, "targets", targets)) dirty_ram_xprobe_watch_set(targets);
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
    (void)line;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[56000]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (dirty_ram_xprobe_json(buf.get(), 56000) <= 0) std::snprintf(buf.get(), 56000, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buf.get());
}
