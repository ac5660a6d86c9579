// Widescreen tuning commands: the GTE's squash, far threshold and dome, the GPU's margins,
// native-wide mode, the backdrop stretch, the aspect-cone sites, the UI groups and the census.
#include <iterator>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "devices/gte.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_interp.h"
#include "gpu/gpu_ws_sites.h"

using namespace dbgcmd;

namespace {
// Reads tuning keys from a request, passes the ones present to the GTE, the GPU's widescreen state
// or the frontend hooks, and answers with one JSON reply. Many handlers read the state back after
// the write, so the same command without keys works as a query. The settings live in those
// subsystems and outlast the request. The bulky listings go through members_reply, and the census
// dump goes through the shared output-file rule. kKeep stands for an absent key where -1 is a
// legal value.
constexpr long kKeep = -123456789;

// {"id":N,"ok":true, + the members a subsystem writes + }, in a buffer of size bytes.
void members_reply(int id, size_t size, int (*fill)(char*, int)) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    const int head = std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,", id);
    // The room offered stops 4 bytes short of what is left, which keeps space for the closing
    // brace and the terminator.
    const int n = fill(buf.get() + head, int(size - 4 - size_t(head)));
    size_t len = size_t(head) + size_t(n > 0 ? n : 0);
    // The head ends in a comma for the members to follow. For id 7 it is 18 characters long;
    // stepping back to 17 puts the brace over the comma and gives {"id":7,"ok":true}.
    if (n <= 0) --len;  // no members: drop the comma
    std::snprintf(buf.get() + len, size - len, "}");
    debug_server_send_line(buf.get());
}
}  // namespace

DBG_CMD(ws_aspect) {
    const long num = req.get_int("num", -1), den = req.get_int("den", -1);
    // The default of -1 lets one test catch both a missing key and a value of zero or less.
    if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(int(num), int(den));
    JsonReply(id).num("num", num).num("den", den).send();
}

DBG_CMD(ws_dome) {
    // Absent keys do not mean "leave alone" here: a bare request switches the expansion on at
    // 16:9. The reply repeats the request's values and does not read them back.
    const long on = req.get_int("on", 1), num = req.get_int("num", 16), den = req.get_int("den", 9);
    gte_ws_set_dome_expand(on != 0, int(num), int(den));
    JsonReply(id).num("on", on != 0).num("num", num).num("den", den).send();
}

DBG_CMD(ws_far_threshold) {
    const long t = req.get_int("t", kKeep);
    if (t != kKeep) gte_ws_set_far_threshold(int32_t(t));
    uint32_t mn = 0, mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    // With no samples counted the minimum is reported as 0, whatever mn holds.
    JsonReply(id).num("threshold", gte_ws_get_far_threshold()).num("sz_min", n ? int(mn) : 0).num("sz_max", int(mx))
        .num("sz_n", n).num("sz_far", far).send();
}

DBG_CMD(ws_dome_probe) {
    const long on = req.get_int("on", -1), thr = req.get_int("thr", -1);
    if (on >= 0) gte_dome_probe(int(on), int(thr));
    uint32_t ra[48], cnt[48], sz[48];
    // The count is forced into 0..48, so the loops below stay inside the three arrays whatever the
    // dump returns.
    const int n = std::max(0, std::min(48, gte_dome_probe_dump(ra, cnt, sz, 48)));
    int order[48];
    for (int i = 0; i < n; ++i) order[i] = i;
    // Sorts indices and leaves the three parallel arrays in place. Counts 5, 9, 5 give the order
    // 1, 0, 2: busiest first, ties in dump order.
    std::stable_sort(order, order + n, [&](int a, int b) { return cnt[a] > cnt[b]; });
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).num("n", n).arr("funcs");
    // Stopping at 4016 of 4096 leaves 80 characters for the entry just admitted and the closing
    // brackets.
    for (int k = 0; k < n && t.size() < 4016; ++k)
        t.obj().hex("ra", ra[order[k]]).num("n", cnt[order[k]]).num("max_sz", int(sz[order[k]])).end();
    t.end().end();
    t.send();
}

DBG_CMD(ws_margin) {
    const long v = req.get_int("value", -2);
    // -1 is a real value that clears the override, so the default for a missing key is -2 and
    // falls under this test.
    if (v < -1) return debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(int(v));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    JsonReply(id).num("override", v).num("x_margin", d.x_margin).num("activation_margin", d.activation_margin)
        .num("active", d.stretch_active).send();
}

DBG_CMD(ws_nw) {
    const long on = req.get_int("on", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    // The frontend may leave either hook null. A missing setter makes the request a plain query,
    // and a missing getter reports 0.
    if (on >= 0 && fe.set_native_wide) fe.set_native_wide(int(on));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    JsonReply(id).num("native_wide", fe.get_native_wide ? fe.get_native_wide() : 0).num("mode", d.mode)
        .num("nw_extra", d.nw_extra).send();
}

DBG_CMD(ws_hud_mode) {
    const long v = req.get_int("tag_rects", -1);
    if (v < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(v != 0);
    JsonReply(id).num("tag_rects", v != 0).send();
}

namespace {
// The backdrop gate's counts of the last presented frame and its wide target.
void backdrop_dbg(JsonReply& t) {
    t.obj("dbg").num("applied", g_bdg_applied).num("prims", g_bdg_prims).num("wide_cur", g_bdg_cur).num("base", g_bdg_base)
        .num("wide_w", g_bdg_w).num("off", g_bdg_off).hexl_plain("bd_lo", g_ws_backdrop_lo, 8).hexl_plain("bd_hi", g_ws_backdrop_hi, 8)
        .hexl_plain("src_lo", g_bdg_src_lo, 8).hexl_plain("src_hi", g_bdg_src_hi, 8).end();
}
}  // namespace

DBG_CMD(ws_backdrop_stretch) {
    const long on = req.get_int("on", -1), pct = req.get_int("pct", -1);
    const long thresh = req.get_int("thresh", -1), mode = req.get_int("mode", -1);
    // Negative means "not given" for all four keys, so a request can change one setting and keep
    // the others.
    if (on >= 0) g_ws_bd_stretch_on = int(on);
    if (pct >= 0) g_ws_bd_stretch_pct = int(pct);
    if (thresh >= 0) g_ws_bd_phase_thresh = int(thresh);
    if (mode >= 0) g_ws_bd_phase_mode = int(mode);
    JsonReply t(JsonReply::Cap{1024});
    t.head(id).num("on", g_ws_bd_stretch_on).num("pct", g_ws_bd_stretch_pct).num("thresh", g_ws_bd_phase_thresh)
        .num("mode", g_ws_bd_phase_mode);
    backdrop_dbg(t);
    t.end();
    t.send();
}

DBG_CMD(ws_dbg_stretch) {
    const long mode = req.get_int("mode", -1), pct = req.get_int("pct", -1);
    if (mode >= 0) {
        g_dbg_mode = int(mode);
        // Giving any mode, 0 included, also forces the stretch on and the phase mode to 1,
        // replacing what ws_backdrop_stretch had set. Nothing here puts the old values back.
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = int(pct);
    uint32_t v;
    // The mask drops the segment bits: 0x80012345 and 0xA0012345 both become 0x00012345. A key
    // that is absent leaves its bound as it was.
    if (req.get_hex("lo", &v)) g_dbg_lo = v & 0x1FFFFFFF;
    if (req.get_hex("hi", &v)) g_dbg_hi = v & 0x1FFFFFFF;
    if (req.get_hex("clut", &v)) g_dbg_clut = uint16_t(v);
    JsonReply(id).num("mode", g_dbg_mode).num("on", g_ws_bd_stretch_on).num("pct", g_ws_bd_stretch_pct)
        .hexl_plain("lo", g_dbg_lo, 8).hexl_plain("hi", g_dbg_hi, 8).hexl_plain("clut", g_dbg_clut, 4)
        .num("matched", g_dbg_match_n).num("matched_tagged", g_dbg_match_tagged).num("applied", g_bdg_applied).send();
}

DBG_CMD(ws_backdrop_margin) {
    const long m = req.get_int("m", kKeep);
    // Negative margins are legal and select "whole-row", so absence needs kKeep instead of -1.
    if (m != kKeep) g_ws_bd_margin = int(m);
    const int cur = g_ws_bd_margin;
    JsonReply(id).num("margin", cur).str("mode", cur < 0 ? "whole-row" : cur == 0 ? "off" : "widen-cols").send();
}

DBG_CMD(ws_backdrop_ring) {
    members_reply(id, 64 * 1024, psx_ws_backdrop_ring_json);
}

DBG_CMD(ws_ui_groups) {
    // The groups get 512 KiB against the ring's 64 KiB; either buffer is allocated for the one
    // reply and released on return.
    members_reply(id, 512 * 1024, psx_ws_ui_groups_json);
}

DBG_CMD(ws_aspect_cone_site) {
    uint32_t addr = 0;
    if (!req.get_hex("address", &addr)) return debug_server_send_error(id, "missing address");
    WsConeSiteDebug d{};
    // Sites are looked up by physical address; the reply sets the top bit again, so 0x00012345 is
    // shown as 0x80012345.
    if (!gpu_ws_get_aspect_cone_site_debug(addr & 0x1FFFFFFF, &d)) return debug_server_send_error(id, "aspect-cone site not configured");
    JsonReply(id).hex("address", d.address | 0x80000000u).num("calls", ull(d.calls)).num("identity_43", ull(d.identity_43))
        .num("vanilla_keep", ull(d.vanilla_keep)).num("visible_keep", ull(d.visible_keep)).num("guard_keep", ull(d.guard_keep))
        .num("hysteresis_keep", ull(d.hysteresis_keep)).num("outside_reject", ull(d.outside_reject))
        .num("queue_reject", ull(d.queue_reject)).send();
}

DBG_CMD(ws_census) {
    // Starts empty so that the comparisons below simply fail when no action was sent.
    char action[16] = "";
    req.get_str("action", action);
    if (!std::strcmp(action, "on") || !std::strcmp(action, "off")) {
        // The second letter tells the two accepted words apart: 'n' in "on", 'f' in "off".
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        return (void)JsonReply(id).num("on", on).num("seq", ull(gpu_ws_census_seq())).send();
    }
    // Any other action text also lands here and is treated as a dump request, which needs both
    // bounds.
    const long start = req.get_int("start", -1), end = req.get_int("end", -1);
    if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
    char out[256];
    if (!req.get_str("out", out)) std::snprintf(out, sizeof out, "psx_census.csv");
    // The writer callback is a plain function pointer, so its lambda cannot capture; the bounds
    // travel through the ctx pointer. The struct stays alive because the call finishes before this
    // handler returns.
    struct Span {
        uint32_t first, last;
    } span{uint32_t(start), uint32_t(end)};
    const char* bad = nullptr;
    const int rows = debug_server_write_through(out, &bad, {"census dump: cannot open file", true}, [](const char* path, void* ctx) {
        const Span& s = *static_cast<const Span*>(ctx);
        return gpu_ws_census_dump(s.first, s.last, path);
    }, &span);
    if (rows < 0) return debug_server_send_error(id, bad);
    JsonReply(id).num("rows", rows).str("path", out, kJsonEscapeSize - 1).num("seq", ull(gpu_ws_census_seq())).send();
}

DBG_CMD(qrz5_freshfix) {
    const long on = req.get_int("on", -1), validate = req.get_int("validate", 0);
    if (on >= 0) gpu_ws_qrz5_set_freshfix(int(on));
    int total = 0, bad = -1;
    // Validation runs only on request. Without it the reply carries a total of 0 and a bad value
    // of -1.
    if (validate > 0) total = gpu_ws_qrz5_validate(&bad);
    JsonReply(id).num("freshfix", gpu_ws_qrz5_freshfix_get()).num("last_refill_cols", ull(gpu_ws_qrz5_refill_cols()))
        .num("validate_total", total).num("validate_bad", bad).send();
}

namespace {
// DBG_CMD(x) is reached as handle_x, so a new command needs both its block above and a row here.
const DebugCommand kCommands[] = {
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_aspect", handle_ws_aspect},
    {"ws_nw", handle_ws_nw},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_census", handle_ws_census},
    {"qrz5_freshfix", handle_qrz5_freshfix},
};
}  // namespace

DBG_FAMILY(ws, kCommands);
