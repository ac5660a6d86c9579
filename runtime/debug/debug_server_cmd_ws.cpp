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
constexpr long kKeep = -123456789;

// {"id":N,"ok":true, + the members a subsystem writes + }, in a buffer of size bytes.
void members_reply(int id, size_t size, int (*fill)(char*, int)) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_server_send_error(id, "alloc failed");
    const int head = std::snprintf(buf.get(), size, "{\"id\":%d,\"ok\":true,", id);
    const int n = fill(buf.get() + head, int(size - 4 - size_t(head)));
    size_t len = size_t(head) + size_t(n > 0 ? n : 0);
    if (n <= 0) --len;  // no members: drop the comma
    std::snprintf(buf.get() + len, size - len, "}");
    debug_server_send_line(buf.get());
}
}  // namespace

DBG_CMD(ws_aspect) {
    const long num = req.get_int("num", -1), den = req.get_int("den", -1);
    if (num <= 0 || den <= 0) return debug_server_send_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(int(num), int(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%ld,\"den\":%ld}", id, num, den);
}

DBG_CMD(ws_dome) {
    const long on = req.get_int("on", 1), num = req.get_int("num", 16), den = req.get_int("den", 9);
    gte_ws_set_dome_expand(on != 0, int(num), int(den));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%ld,\"den\":%ld}", id, on != 0, num, den);
}

DBG_CMD(ws_far_threshold) {
    const long t = req.get_int("t", kKeep);
    if (t != kKeep) gte_ws_set_far_threshold(int32_t(t));
    uint32_t mn = 0, mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                          gte_ws_get_far_threshold(), n ? int(mn) : 0, int(mx), n, far);
}

DBG_CMD(ws_dome_probe) {
    const long on = req.get_int("on", -1), thr = req.get_int("thr", -1);
    if (on >= 0) gte_dome_probe(int(on), int(thr));
    uint32_t ra[48], cnt[48], sz[48];
    const int n = std::max(0, std::min(48, gte_dome_probe_dump(ra, cnt, sz, 48)));
    int order[48];
    for (int i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order, order + n, [&](int a, int b) { return cnt[a] > cnt[b]; });
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int k = 0; k < n && t.size() < 4016; ++k)
        t.f("%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", k ? "," : "", ra[order[k]], cnt[order[k]], int(sz[order[k]]));
    t.f("]}");
    t.send();
}

DBG_CMD(ws_margin) {
    const long v = req.get_int("value", -2);
    if (v < -1) return debug_server_send_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(int(v));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%ld,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, v,
                          d.x_margin, d.activation_margin, d.stretch_active);
}

DBG_CMD(ws_nw) {
    const long on = req.get_int("on", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    if (on >= 0 && fe.set_native_wide) fe.set_native_wide(int(on));
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                          fe.get_native_wide ? fe.get_native_wide() : 0, d.mode, d.nw_extra);
}

DBG_CMD(ws_hud_mode) {
    const long v = req.get_int("tag_rects", -1);
    if (v < 0) return debug_server_send_error(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(v != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, v != 0);
}

namespace {
// The backdrop gate's counts of the last presented frame and its wide target.
void backdrop_dbg(ReplyText& t) {
    t.f("\"dbg\":{\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\","
        "\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}",
        g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
        g_bdg_src_hi);
}
}  // namespace

DBG_CMD(ws_backdrop_stretch) {
    const long on = req.get_int("on", -1), pct = req.get_int("pct", -1);
    const long thresh = req.get_int("thresh", -1), mode = req.get_int("mode", -1);
    if (on >= 0) g_ws_bd_stretch_on = int(on);
    if (pct >= 0) g_ws_bd_stretch_pct = int(pct);
    if (thresh >= 0) g_ws_bd_phase_thresh = int(thresh);
    if (mode >= 0) g_ws_bd_phase_mode = int(mode);
    ReplyText t(1024);
    t.f("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,", id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct,
        g_ws_bd_phase_thresh, g_ws_bd_phase_mode);
    backdrop_dbg(t);
    t.f("}");
    t.send();
}

DBG_CMD(ws_dbg_stretch) {
    const long mode = req.get_int("mode", -1), pct = req.get_int("pct", -1);
    if (mode >= 0) {
        g_dbg_mode = int(mode);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = int(pct);
    uint32_t v;
    if (req.get_hex("lo", &v)) g_dbg_lo = v & 0x1FFFFFFF;
    if (req.get_hex("hi", &v)) g_dbg_hi = v & 0x1FFFFFFF;
    if (req.get_hex("clut", &v)) g_dbg_clut = uint16_t(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
                          "\"matched\":%u,\"matched_tagged\":%u,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
                          g_dbg_match_tagged, g_bdg_applied);
}

DBG_CMD(ws_backdrop_margin) {
    const long m = req.get_int("m", kKeep);
    if (m != kKeep) g_ws_bd_margin = int(m);
    const int cur = g_ws_bd_margin;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, cur,
                          cur < 0 ? "whole-row" : cur == 0 ? "off" : "widen-cols");
}

DBG_CMD(ws_backdrop_ring) {
    members_reply(id, 64 * 1024, psx_ws_backdrop_ring_json);
}

DBG_CMD(ws_ui_groups) {
    members_reply(id, 512 * 1024, psx_ws_ui_groups_json);
}

DBG_CMD(ws_aspect_cone_site) {
    uint32_t addr = 0;
    if (!req.get_hex("address", &addr)) return debug_server_send_error(id, "missing address");
    WsConeSiteDebug d{};
    if (!gpu_ws_get_aspect_cone_site_debug(addr & 0x1FFFFFFF, &d)) return debug_server_send_error(id, "aspect-cone site not configured");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,"
                          "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
                          "\"queue_reject\":%llu}",
                          id, d.address | 0x80000000u, ull(d.calls), ull(d.identity_43), ull(d.vanilla_keep), ull(d.visible_keep),
                          ull(d.guard_keep), ull(d.hysteresis_keep), ull(d.outside_reject), ull(d.queue_reject));
}

DBG_CMD(ws_census) {
    char action[16] = "";
    req.get_str("action", action);
    if (!std::strcmp(action, "on") || !std::strcmp(action, "off")) {
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on, ull(gpu_ws_census_seq()));
    }
    const long start = req.get_int("start", -1), end = req.get_int("end", -1);
    if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end (or action on|off)");
    char out[256];
    if (!req.get_str("out", out)) std::snprintf(out, sizeof out, "psx_census.csv");
    struct Span {
        uint32_t first, last;
    } span{uint32_t(start), uint32_t(end)};
    const char* bad = nullptr;
    const int rows = debug_server_write_through(out, &bad, [](const char* path, void* ctx) {
        const Span& s = *static_cast<const Span*>(ctx);
        return gpu_ws_census_dump(s.first, s.last, path);
    }, &span);
    if (bad && std::strcmp(bad, "cannot open file") != 0) return debug_server_send_error(id, bad);
    if (rows < 0) return debug_server_send_error(id, "census dump: cannot open file");
    char esc[kJsonEscapeSize];
    json_escape_string(esc, out);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, esc, ull(gpu_ws_census_seq()));
}

DBG_CMD(qrz5_freshfix) {
    const long on = req.get_int("on", -1), validate = req.get_int("validate", 0);
    if (on >= 0) gpu_ws_qrz5_set_freshfix(int(on));
    int total = 0, bad = -1;
    if (validate > 0) total = gpu_ws_qrz5_validate(&bad);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%llu,\"validate_total\":%d,\"validate_bad\":%d}",
                          id, gpu_ws_qrz5_freshfix_get(), ull(gpu_ws_qrz5_refill_cols()), total, bad);
}

namespace {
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
