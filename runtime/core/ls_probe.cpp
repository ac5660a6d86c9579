/*
 * Counts how often chosen dispatch sites run in each frame, and logs calls whose target is on a
 * watch list. A watched call first settles which frame is open, updates that frame's running
 * totals, adds a detail record and then tests the trip limit, which ends in psx_fatal. Totals move
 * to the summary ring when a watched call arrives in a different frame or when the probe's JSON is
 * asked for.
 */
#include <cstdlib>

#include "core/cpu_state.h"
#include "core/interrupts.h"
#include "core/ls_shadow.h"
#include "core/psx_cycles.h"
#include "core/psx_env.h"
#include "core/diag_text.h"
#include "core/trace_hooks.h"
#include "core/trace_ring.h"

// The per-frame dispatch-site counters and the boundary probe on calls native shards make
// through the dispatcher, with their JSON for the crash report and the debug server.

DispatchSiteCounter g_site_dd954{{}, 0, 0, 0xFFFFFFFFu, 0};
DispatchSiteCounter g_site_dd264{{}, 0, 0, 0xFFFFFFFFu, 0};
DispatchSiteCounter g_site_interp{{}, 0, 0, 0xFFFFFFFFu, 0};

namespace {
uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// For a closed frame, cycles runs from its first watched call to the first watched call of the
// following one, when the summary is pushed.
struct XSummary {
    uint32_t frame, crossings, a954;
    int32_t depth_max;
    uint32_t stk_max_kb;
    uint64_t cycles;
};
// ds holds r4 for a record made before the call and r2 for one made after it, which on MIPS are
// the first argument and the return value. site tells the two apart as 20 and 21.
struct XDetail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, ds, sp, ra, stk, ist, imk;
    uint16_t depth;
    uint8_t op, site;
};
constexpr uint32_t kXSumSize = 512, kXDetSize = 16384, kXWatchMax = 32;
TraceRing<XSummary, kXSumSize> s_xsum;
TraceRing<XDetail, kXDetSize> s_xdet;
uint32_t s_xwatch[kXWatchMax];
int s_xwatch_n, s_xwatch_env_done, s_xenv_done, s_xtripped;
int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;
uint32_t s_xf_frame = 0xFFFFFFFFu, s_xf_crossings, s_xf_a954, s_xf_stk_max_kb;
int32_t s_xf_depth_max;
uint64_t s_xf_cyc_start;
uint32_t s_xf_first_depth_frame = 0xFFFFFFFFu;
uint64_t s_xf_first_depth_cycle;
int g_mixed_depth;

// Appends, so a caller that wants a new list must zero s_xwatch_n first. Base 0 reads 0x as hex
// and a leading 0 as octal. The mask drops the segment bits: 0x8001A954 is kept as 0x0001A954,
// which 0xA001A954 matches too. Entries past 32 are ignored.
void xprobe_watch_parse(const char* text) {
    const char* p = text;
    while (s_xwatch_n < static_cast<int>(kXWatchMax)) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (!*p) return;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // No digits were read, so p would never move on; addresses before the unreadable text are
        // kept.
        if (end == p) return;
        s_xwatch[s_xwatch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFF;
        if (!*end) return;
        p = end;
    }
}

bool xprobe_watched(uint32_t target) {
    const uint32_t t = target & 0x1FFFFFFF;
    for (int k = 0; k < s_xwatch_n; ++k)
        if (s_xwatch[k] == t) return true;
    return false;
}

// Leaves the running totals as they are, so a frame still open can be pushed by a JSON request and
// again, with its final numbers, when another frame starts.
void xprobe_push_summary() {
    s_xsum.push({s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_depth_max, s_xf_stk_max_kb,
                 psx_get_cycle_count() - s_xf_cyc_start});
}

const char* xprobe_op_name(uint32_t op, bool watched_list) {
    static const char* const kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    if (op < (watched_list ? 7u : 6u)) return kOps[op];
    return "?";
}

// With 40 closed frames, n is 32 and the first slot is (40 - 32 + 0) & 31 = 8, the oldest one
// kept. The frame still counting shows only as cur_count.
void put_site(DiagText& t, const char* name, const DispatchSiteCounter& s, int size) {
    t.s("  \"").s(name).s("\": {\"max_per_frame\":").u(s.max).s(",\"cur_frame\":").u(s.frame);
    t.s(",\"cur_count\":").u(s.count).s(",\"history\":[");
    t.commit();
    const uint64_t n = s.closed < 32 ? s.closed : 32;
    for (uint64_t k = 0; k < n; ++k) {
        if (static_cast<int>(t.size()) + 96 > size) break;
        const DispatchSiteCounter::Frame& f = s.history[(s.closed - n + k) & 31];
        t.s(k ? ",{\"f\":" : "{\"f\":").u(f.frame).s(",\"n\":").u(f.count).s(",\"cyc\":").u(f.cycle).s("}");
        t.commit();
    }
    t.s("]},\n");
    t.commit();
}

}  // namespace

// ---- dispatch-site counters ----

void dirty_ram_site_count(DispatchSiteCounter* s) {
    const uint32_t f = frame_now();
    if (s->frame == f) {
        ++s->count;
        return;
    }
    // A frame is closed only by the first count in another frame, so frames without counts get no
    // row, cycle is the time of closing, and max leaves out the count still running. 0xFFFFFFFF
    // means there is no frame to close yet.
    if (s->frame != 0xFFFFFFFFu) {
        s->history[s->closed & 31] = {s->frame, s->count, psx_get_cycle_count()};
        ++s->closed;
        if (s->count > s->max) s->max = s->count;
    }
    s->frame = f;
    s->count = 1;
}

// The text has no outer braces and ends in a comma, so it must go inside an object with another
// member after it.
int dirty_ram_re954_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    DiagText t(buf, static_cast<size_t>(size));
    put_site(t, "reentry_interp_8001A954", g_site_interp, size);
    put_site(t, "dispatch_8001A954", g_site_dd954, size);
    put_site(t, "dispatch_80046264", g_site_dd264, size);
    return static_cast<int>(t.size());
}

// ---- boundary probe ----

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xtripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* list) {
    // Marks the environment as read, or the first call would add PSX_XPROBE_WATCH to this list. A
    // null list leaves nothing watched.
    s_xwatch_env_done = 1;
    s_xwatch_n = 0;
    if (list) xprobe_watch_parse(list);
}

int dirty_ram_xprobe_watch_get(int i, uint32_t* out) {
    if (i < 0 || i >= s_xwatch_n) return 0;
    if (out) *out = s_xwatch[i];
    return 1;
}

int dirty_ram_xprobe_watch_count() { return s_xwatch_n; }

void dirty_ram_xprobe_call_note(const CPUState* cpu, uint32_t target, uint32_t return_pc, int phase) {
    if (!s_xwatch_env_done) {
        s_xwatch_env_done = 1;
        const char* env = std::getenv("PSX_XPROBE_WATCH");
        if (env && *env) xprobe_watch_parse(env);
    }
    // Must follow the environment read, which may supply the list. Other targets change nothing,
    // not even the open frame.
    if (!xprobe_watched(target)) return;
    const uint32_t f = frame_now();
    bool fresh = false;
    if (f == s_xf_frame) {
        // Both phases count: a call noted before and after adds 2, which matters when choosing the
        // frame trip.
        ++s_xf_crossings;
        if (target == 0x8001A954) ++s_xf_a954;
        if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
        if (g_mixed_depth > 0 && s_xf_first_depth_frame == 0xFFFFFFFFu) {
            s_xf_first_depth_frame = f;
            s_xf_first_depth_cycle = psx_get_cycle_count();
        }
    } else {
        if (s_xf_frame != 0xFFFFFFFFu) xprobe_push_summary();
        s_xf_frame = f;
        s_xf_cyc_start = psx_get_cycle_count();
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        g_mixed_depth = 0;
        s_xf_crossings = 1;
        s_xf_a954 = target == 0x8001A954;
        fresh = true;
    }
    XDetail& d = s_xdet.next();
    d = {f,
         psx_get_cycle_count(),
         return_pc,
         target,
         cpu ? cpu->r[phase ? 2 : 4] : 0,
         cpu ? cpu->r[29] : 0,
         cpu ? cpu->r[31] : 0,
         0,
         i_stat,
         i_mask,
         static_cast<uint16_t>(fresh ? 0 : (g_mixed_depth > 65535 ? 65535 : g_mixed_depth)),
         6,
         static_cast<uint8_t>(20 + phase)};
    // Done once, on the first watched call. An arm call made after that replaces these values for
    // good, since the environment is not read again.
    if (!s_xenv_done) {
        s_xenv_done = 1;
        g_xprobe_frame_trip = static_cast<int>(psx_env_int("PSX_XPROBE_FRAME_TRIP", g_xprobe_frame_trip));
        g_xprobe_stk_kb = static_cast<int>(psx_env_int("PSX_XPROBE_STK_KB", g_xprobe_stk_kb));
        g_xprobe_warmup = static_cast<int>(psx_env_int("PSX_XPROBE_WARMUP", g_xprobe_warmup));
    }
    if (s_xtripped || f < static_cast<uint32_t>(g_xprobe_warmup)) return;
    // With a trip of 100, the 101st crossing in one frame fires; 0 or less turns it off.
    // s_xtripped is set first, so JSON built during psx_fatal reports the trip.
    if (g_xprobe_frame_trip > 0 && s_xf_crossings > static_cast<uint32_t>(g_xprobe_frame_trip)) {
        s_xtripped = 1;
        psx_fatal("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                       "threshold \xE2\x80\x94 see xprobe rings)");
    }
}

int dirty_ram_xprobe_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    if (s_xf_frame != 0xFFFFFFFFu) xprobe_push_summary();
    DiagText t(buf, static_cast<size_t>(size));
    auto room = [&](int need) { return static_cast<int>(t.size()) + need <= size; };
    t.s("{\n    \"tripped\": ").i(s_xtripped).s(", \"trip_frame\": ").u(frame_now());
    t.s(", \"mixed_depth_now\": ").i(g_mixed_depth).s(",\n    \"first_depth_frame\": ").u(s_xf_first_depth_frame);
    t.s(", \"first_depth_cycle\": ").u(s_xf_first_depth_cycle).s(",\n    \"frame_trip\": ").i(g_xprobe_frame_trip);
    t.s(", \"stk_kb_trip\": ").i(g_xprobe_stk_kb).s(", \"warmup\": ").i(g_xprobe_warmup).s(",\n");
    t.commit();
    auto put_detail = [&](const XDetail& d, bool first, bool watched_list) {
        t.s(first ? "{\"f\":" : ",{\"f\":").u(d.frame).s(",\"cyc\":").u(d.cycle).s(",\"op\":\"");
        t.s(xprobe_op_name(d.op, watched_list)).s("\",\"site\":").u(d.site).s(",\"src\":").hex8q(d.src);
        t.s(",\"tgt\":").hex8q(d.tgt).s(",\"ds\":").hex8q(d.ds).s(",\"sp\":").hex8q(d.sp).s(",\"ra\":").hex8q(d.ra);
        t.s(",\"d\":").u(d.depth).s(",\"stk\":").u(d.stk);
        if (!watched_list) {
            static const char kHex[] = "0123456789ABCDEF";
            t.s(",\"ist\":\"0x");
            bool lead = true;
            // Skips leading zeros: 0x1F passes over six nibbles and prints 1F. The test on sh
            // keeps the last nibble, so 0 prints as 0.
            for (int sh = 28; sh >= 0; sh -= 4) {
                const uint32_t nib = (d.ist >> sh) & 15;
                if (lead && nib == 0 && sh) continue;
                lead = false;
                t.c(kHex[nib]);
            }
            t.s("\",\"imk\":\"0x");
            lead = true;
            for (int sh = 28; sh >= 0; sh -= 4) {
                const uint32_t nib = (d.imk >> sh) & 15;
                if (lead && nib == 0 && sh) continue;
                lead = false;
                t.c(kHex[nib]);
            }
            t.s("\"");
        }
        t.s("}");
        t.commit();
    };
    const uint64_t xseq = s_xdet.seq, held = s_xdet.held();
    t.s("    \"watched\": [");
    t.commit();
    bool first = true;
    for (uint64_t k = xseq - held; k < xseq && room(240); ++k) {
        const XDetail& d = s_xdet.at(k);
        // An op 6 record passed the list when it was made, so it stays here after the list
        // changes.
        if (d.op != 6 && !xprobe_watched(d.tgt)) continue;
        put_detail(d, first, true);
        first = false;
    }
    t.s("],\n    \"summary\": [");
    t.commit();
    for (uint64_t k = s_xsum.oldest(); k < s_xsum.seq && room(160); ++k) {
        const XSummary& s = s_xsum.at(k);
        t.s(k == s_xsum.oldest() ? "{\"f\":" : ",{\"f\":").u(s.frame).s(",\"cr\":").u(s.crossings);
        t.s(",\"a954\":").u(s.a954).s(",\"dmax\":").i(s.depth_max).s(",\"stk\":").u(s.stk_max_kb);
        t.s(",\"cyc\":").u(s.cycles).s("}");
        t.commit();
    }
    t.s("],\n    \"detail\": [");
    t.commit();
    // From 24 before the first record of the current frame (the last 24 when it has none).
    uint64_t from = xseq;
    for (uint64_t k = xseq; k > xseq - held; --k)
        if (s_xdet.at(k - 1).frame == s_xf_frame && s_xf_frame != 0xFFFFFFFFu) from = k - 1;
        else break;
    // With xseq 100, held 100 and 10 records in the current frame, from moves from 90 to 66. With
    // fewer than 24 earlier records it starts at the oldest, and comparing before subtracting
    // keeps the unsigned value from wrapping.
    from = from >= xseq - held + 24 ? from - 24 : xseq - held;
    first = true;
    for (uint64_t k = from; k < xseq && room(240); ++k) {
        put_detail(s_xdet.at(k), first, false);
        first = false;
    }
    t.s("]\n  }");
    t.commit();
    return static_cast<int>(t.size());
}

void ls_probe_reset_for_tests() {
    s_xsum.seq = s_xdet.seq = 0;
    s_xwatch_n = s_xwatch_env_done = s_xenv_done = s_xtripped = 0;
    // An unset s_xf_frame sends the next watched call down the new-frame path, which resets the
    // running totals without pushing a summary.
    s_xf_frame = s_xf_first_depth_frame = 0xFFFFFFFFu;
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    g_site_dd954 = g_site_dd264 = g_site_interp = DispatchSiteCounter{{}, 0, 0, 0xFFFFFFFFu, 0};
}
