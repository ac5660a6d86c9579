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
// Cleared whenever ra_load_watch gets a new value, so a snapshot for an earlier value is not taken
// for the new one.
int g_ra_load_snap_valid;
uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr, g_ra_load_snap_gpr[32];
// s3_smear_watch reports the watch as armed while lo is below hi, so the zeros at the start mean
// it is off.
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;

namespace {
// Indexed by MIPS register number, to match g_ra_load_snap_gpr. The unnamed namespace keeps it
// apart from the table of the same name in the native family.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
}  // namespace

// Starts from a reset probe, then adds the preset and the request's own list, so one request can
// use both. The reset comes first because everything after it writes into the probe.
DBG_CMD(pc_probe_arm) {
    pc_probe_reset();
    PcProbe& probe = g_pc_probe;
    // Brings the number of samples into 1 to 64: n=0 gives 1, n=500 gives 64, and a missing n
    // gives 32.
    probe.sample_max = uint32_t(clamp(req.get_int("n", 32), 1, 64));
    const long nd = req.get_int("nd_intro", 0);
    if (nd) pc_probe_preset(nd);
    char pcs[512];
    if (req.get_str("pcs", pcs)) pc_probe_parse_list(pcs);
    // By this point the earlier probe has been reset, so a refused request does not bring it back.
    if (!pc_probe_arm()) return debug_server_send_error(id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    JsonReply(id).num("armed", 1).num("n_pcs", probe.n).num("sample_max", probe.sample_max).num("nd_intro", nd).send();
}

// Sends the reply with a line break after each slot and sample, so a client has to read up to the
// closing brace and not just one line.
DBG_CMD(pc_probe_dump) {
    const PcProbe& probe = g_pc_probe;
    JsonReply r(id);
    r.num("armed", probe.armed).num("n_pcs", probe.n).num("sample_max", probe.sample_max)
        .num("samples_n", probe.sample_n).arr("slots").line();
    for (int i = 0; i < probe.n; ++i) {
        const PcProbeSlot& s = probe.slot[i];
        r.obj().hex("pc", s.pc).num("count", ull(s.count)).num("t0_zero", s.t0_zero).num("t0_nonzero", s.t0_nonzero)
            .hex("last_t0", s.last_t0).hex("last_fp", s.last_fp).hex("last_v0", s.last_v0).hex("last_mode", s.last_mode)
            .hex("last_depth", s.last_depth).hex("last_ot_base", s.last_ot_base).hex("last_ot_index", s.last_ot_index)
            .num("last_frame", s.last_frame).end().line();
    }
    r.end().arr("samples").line();
    for (uint32_t i = 0; i < probe.sample_n; ++i) {
        const PcProbeSample& s = probe.sample[i];
        r.obj().hex("pc", s.pc).num("frame", s.frame).hex("t0", s.t0).hex("fp", s.fp).hex("v0", s.v0).hex("mode", s.mode)
            .hex("depth", s.depth).hex("ot_base", s.ot_base).hex("ot_index", s.ot_index).end().line();
    }
    // The first end closes the samples and the second the reply itself.
    r.end().end().line();
}

DBG_CMD(pc_probe_clear) {
    pc_probe_reset();
    debug_server_send_ok(id);
}

DBG_CMD(probe_trace) {
    const long count = clamp(req.get_int("count", 200), 0, 65536);
    const ProbeTrace& pt = g_probe_trace;
    // seq counts every entry since the last clear, while the ring holds only the newest
    // kProbeTraceSize of them.
    const uint64_t total = pt.seq, available = total < kProbeTraceSize ? total : kProbeTraceSize;
    const uint64_t n = available < uint64_t(count) ? available : uint64_t(count);
    JsonReply r(id);
    r.num("total", ull(total)).num("available", ull(available)).arr("entries").line();
    // Goes from the oldest wanted entry to the newest. With 1000 entries recorded, 200 asked for
    // and at least that many held, it shows 800 to 999. n is never above total, so the subtraction
    // cannot wrap.
    for (uint64_t s = total - n; s < total; ++s) {
        const ProbeTraceEntry& e = pt.ring[s % kProbeTraceSize];
        r.obj().num("seq", ull(e.seq)).hex("pc", e.pc).hex("func", e.func)
            .hex("store_pc", e.store_pc).num("byte_seq", e.byte_seq).hex("ra", e.m.ra).hex("sp", e.m.sp).hex("v0", e.m.v0)
            .hex("v1", e.m.v1).hex("a0", e.m.a0).hex("a1", e.m.a1).hex("a2", e.m.a2).hex("a3", e.m.a3).hex("sr", e.m.sr)
            .hex("epc", e.m.epc).hex("istat", e.m.istat).hex("imask", e.m.imask).num("frame", e.frame).num("in_exc", e.m.in_exc)
            .end().line();
    }
    r.end().end().line().line();
}

DBG_CMD(probe_clear) {
    std::memset(static_cast<void*>(g_probe_trace.ring), 0, sizeof g_probe_trace.ring);
    // probe_trace works out what it shows from this number alone, so setting it to 0 is what
    // empties the trace.
    g_probe_trace.seq = 0;
    debug_server_send_ok(id);
}

// One command with several uses: disarm stops the recording, lo with hi sets the window, and lo
// alone is an error unless it is 0, which also disarms. With neither, or with hi alone, it returns
// the latest entries and changes nothing.
DBG_CMD(callret_watch) {
    uint32_t lo = 0, hi = 0;
    const bool has_lo = req.get_hex("lo", &lo), has_hi = req.get_hex("hi", &hi);
    const auto disarm = [&](const char* note) {
        // Equal bounds make an empty window, and a sequence number of 0 drops the recorded
        // entries, so they must be read before disarming.
        g_callret_lo = g_callret_hi = 0;
        g_callret_ring.seq = 0;
        JsonReply r(id);
        r.flag("armed", false).hex("lo", 0).hex("hi", 0);
        if (note) r.str("note", note);
        r.send().line();
    };
    // The JSON word true is looked for in the raw request, in exactly this spelling with no space
    // after the colon.
    if (req.get_int("disarm", 0) || std::strstr(req.line(), "\"disarm\":true")) return disarm(nullptr);
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        // A new window starts an empty record, so entries from two windows do not mix. This
        // happens even when the window is empty and nothing will be recorded.
        g_callret_ring.seq = 0;
        const bool armed = lo < hi;
        JsonReply r(id);
        r.hex("lo", lo).hex("hi", hi).flag("armed", armed);
        if (!armed) r.str("note", "empty window (hi <= lo) - NOT recording");
        return (void)r.send().line();
    }
    if (has_lo) {
        if (!lo) return disarm("disarmed (legacy lo=0 spelling; prefer disarm=true)");
        // Built by hand because this error also reports the window that stays in force, which a
        // plain error message has no fields for.
        return (void)JsonReply().obj().num("id", id).flag("ok", false).str("error", "lo without hi")
            .flag("armed", callret_armed()).hex("lo", g_callret_lo).hex("hi", g_callret_hi)
            .str("note", "pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged").send().line();
    }
    const uint64_t total = g_callret_ring.seq;
    const uint64_t n = total < 64 ? total : 64;
    // Allows 512 bytes for each entry and one more, plus 256 for the head: 64 entries give 65 *
    // 512 + 256 = 33536 bytes.
    JsonReply t(JsonReply::Cap{size_t(n + 1) * 512 + 256});
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.head(id).flag("armed", callret_armed()).hex("lo", g_callret_lo).hex("hi", g_callret_hi).num("total", ull(total))
        .arr("entries");
    for (uint64_t i = 0; i < n; ++i) {
        // Oldest first by absolute number: with 100 recorded, entries 36 to 99 are shown.
        const CallRetEntry& e = g_callret_ring.at(total - n + i);
        t.obj().num("cyc", ull(e.cyc)).num("f", e.f).hex("pc", e.pc).hex("tgt", e.tgt).num("path", e.path).hex("sp_b", e.sp_b)
            .hex("ra_b", e.ra_b).hex("s0_b", e.s0_b).hex("s3_b", e.s3_b).hex("pc_a", e.pc_a).hex("ra_a", e.ra_a)
            .hex("sp_a", e.sp_a).hex("s0_a", e.s0_a).hex("s3_a", e.s3_a).hex("v0_a", e.v0_a).num("bail", e.bail).num("rfe", e.rfe)
            .num("esc", e.esc).num("in_exc", e.in_exc).num("dstatic", e.dstatic).num("dblocks", e.dblocks).num("dexc", e.dexc)
            .hex("last_func", e.last_func).end();
    }
    t.send().line();
}

DBG_CMD(ra_load_watch) {
    uint32_t v = 0;
    if (req.get_hex("value", &v)) {
        g_ra_load_watch = v;
        g_ra_load_snap_valid = 0;
    }
    JsonReply t(JsonReply::Cap{2048});
    t.head(id).hex("watch", g_ra_load_watch).num("valid", g_ra_load_snap_valid).hex("load_pc", g_ra_load_snap_pc)
        .hex("insn", g_ra_load_snap_insn).hex("before_ra", g_ra_load_snap_before_ra).hex("src_addr", g_ra_load_snap_srcaddr)
        .obj("regs");
    for (int i = 0; i < 32; ++i) t.hex(kRegNames[i], g_ra_load_snap_gpr[i]);
    t.send().line();
}

DBG_CMD(s3_smear_watch) {
    uint32_t lo = 0;
    // lo decides whether anything is set, so hi or excl without it is ignored. lo without hi
    // leaves hi at 0, and the reply then shows the watch as not armed.
    if (req.get_hex("lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        req.get_hex("hi", &hi);
        req.get_hex("excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        g_s3_smear_valid = 0;
    }
    JsonReply(id).flag("armed", g_s3_smear_lo < g_s3_smear_hi).hex("lo", g_s3_smear_lo).hex("hi", g_s3_smear_hi)
        .hex("excl", g_s3_smear_excl).num("valid", g_s3_smear_valid).hex("pc", g_s3_smear_pc).hex("insn", g_s3_smear_insn)
        .hex("s3_old", g_s3_smear_old).hex("s3_new", g_s3_smear_new).hex("call_target", g_s3_smear_tgt)
        .num("frame", g_s3_smear_frame).send().line();
}

DBG_CMD(kernel_bless) {
    // The order of the array gives each number its key in the reply, so the two must change
    // together.
    uint64_t s[6] = {};
    psx_kernel_bless_stats(s);
    JsonReply(id).num("entries", ull(s[0])).num("clean", ull(s[1])).num("mismatch", ull(s[2])).num("native_hits", ull(s[3]))
        .num("verifies", ull(s[4])).num("invalidations", ull(s[5])).send();
}

namespace {
// Serves both lockstep commands, which differ only in key, buffer size and the three functions
// passed in. The settings are applied before the text is made, so the reply is produced after the
// change.
void lockstep_reply(int id, const DebugRequest& req, const char* key, size_t size, void (*record_only)(int),
                    void (*window)(uint32_t, uint32_t), int (*json)(char*, int)) {
    // -1 marks a missing key, so a request with no keys only reads. The window is set only when
    // both bounds are given.
    const long lo = req.get_int("lo", -1), hi = req.get_int("hi", -1), ro = req.get_int("record_only", -1);
    if (ro >= 0) record_only(int(ro));
    if (lo >= 0 && hi >= 0) window(uint32_t(lo), uint32_t(hi));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    // Puts an empty object in place of a failed or empty result, so the key still has a JSON
    // value.
    if (json(buf.get(), int(size)) <= 0) std::snprintf(buf.get(), size, "{}");
    JsonReply(id).raw(key, buf.get()).send();
}
}  // namespace

DBG_CMD(lockstep) { lockstep_reply(id, req, "lockstep", 4096, ls_set_record_only, ls_set_window, ls_get_diverge_json); }

DBG_CMD(lockstep_func) {
    lockstep_reply(id, req, "lockstep_func", 8192, ls_func_set_record_only, ls_func_set_window, ls_get_func_json);
}

DBG_CMD(xprobe_arm) {
    const long trip = req.get_int("frame_trip", 0), stk = req.get_int("stk_kb", 0), warm = req.get_int("warmup", 0);
    // Missing keys are passed on as 0, so a request without keys is not a query: it sets all three
    // values to 0.
    dirty_ram_xprobe_arm(int(trip), int(stk), int(warm));
    JsonReply(id).num("frame_trip", trip).num("stk_kb", stk).num("warmup", warm).send();
}

DBG_CMD(xprobe_watch) {
    char targets[512];
    if (req.get_str("targets", targets)) dirty_ram_xprobe_watch_set(targets);
    const int n = dirty_ram_xprobe_watch_count();
    JsonReply t(JsonReply::Cap{2048});
    t.head(id).num("count", n).arr("watching");
    const size_t start = t.size();
    // The list stops once it has grown past 743 characters, so "count" can be larger than the
    // number of addresses shown.
    for (int i = 0; i < n && t.size() - start <= 743; ++i) {
        uint32_t a = 0;
        if (dirty_ram_xprobe_watch_get(i, &a)) t.hex(a);
    }
    t.end();
    if (!n)
        t.str("note", "no targets watched - the xprobe watched dump will be empty regardless of what the game calls; pass targets=0x... to watch");
    t.end();
    t.send();
}

DBG_CMD(xprobe) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[56000]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    buf[0] = 0;
    if (dirty_ram_xprobe_json(buf.get(), 56000) <= 0) std::snprintf(buf.get(), 56000, "{}");
    JsonReply(id).raw("xprobe", buf.get()).send();
}

namespace {
// Each DBG_CMD(x) above defines the handle_x named here; a handler that is not listed does not
// become part of the family.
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
