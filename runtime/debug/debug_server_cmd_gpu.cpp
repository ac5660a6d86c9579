// GPU state, switch and peek commands: the GPU core, the OpenGL presenter's diagnostics, PGXP
// and the GTE registers.
#include <iterator>
#include <cmath>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_debug.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_ws.h"

using namespace dbgcmd;

namespace {
// Four lower-case hex digits per pixel, row by row.
void hex_pixels(ReplyText& t, const uint16_t* px, size_t n) {
    char chunk[4 * 64 + 1];
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(chunk + k, 5, "%04x", px[i]);
        k += 4;
        if (k == 4 * 64) {
            t.f("%s", chunk);
            k = 0;
        }
    }
    chunk[k] = 0;
    if (k) t.f("%s", chunk);
}

// "tolerance" read by hand: a number right after the key (blanks, quotes and colons skipped).
bool tolerance_key(const DebugRequest& req, double* out) {
    const char* p = req.after("tolerance");
    if (!p) return false;
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
    *out = std::strtod(p, nullptr);
    return true;
}
}  // namespace

DBG_CMD(gpu_state) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int da[6];
    gpu_get_draw_area(da);
    int split, left_age, right_age;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,\"depth\":%d,"
        "\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\","
        "\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
        "\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
        id, d.display_x, d.display_y, d.width, d.height, d.screen_offset_y, d.depth24 ? 24 : 15, d.depth24, d.disabled, x1, x2,
        y1, y2, h1, h2, gpu_read_gpustat(), ull(gpu_get_gp0_count()), ull(nop), ull(fill), ull(draw), ull(env), ull(copy), da[0],
        da[1], da[2], da[3], da[4], da[5], left_age < 9 && right_age < 9 ? 1 : 0, left_age, right_age);
    t.f("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,\"last_tag_frame\":%u,"
        "\"last_3d_frame\":%u,\"gte_verts\":%d,\"last_world3d_frame\":%u,\"ovh_prims\":%d,\"last_ovh_frame\":%u,"
        "\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,\"transforms\":%llu},",
        w.stretch_configured, w.stretch_active, w.gameplay, w.present_43, w.x_margin, w.activation_margin, w.xnum, w.xden,
        w.mode, w.nw_extra, ull(w.frame), w.tag_stamp, w.last_3d_stamp, w.gte_prev_verts, w.sust_world3d_stamp, w.ovh_prev,
        w.sust_ovh_stamp, w.auto_squash, w.dense, w.prepass_rank, ull(w.auto_candidates), ull(w.auto_transforms));
    t.f("\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,"
        "\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,\"queue_highwater\":[%u,%u,%u]},"
        "\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u}}}",
        ull(w.cone_calls), ull(w.cone_43_identity), ull(w.cone_vanilla_keep), ull(w.cone_visible_keep), ull(w.cone_guard_keep),
        ull(w.cone_hysteresis_keep), ull(w.cone_outside_reject), ull(w.cone_queue_reject), w.cone_queue_highwater[0],
        w.cone_queue_highwater[1], w.cone_queue_highwater[2], ull(w.angle_calls), ull(w.angle_43_identity),
        w.angle_max_vanilla, w.angle_max_widened);
    t.send();
}

DBG_CMD(geom_correction) {
    uint64_t attempts, armed, no_corr, no_src, no_depth;
    gpu_texture_correction_stats(&attempts, &armed, &no_corr, &no_src, &no_depth);
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    PgxpStats p{};
    pgxp_get_stats(&p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%d,"
        "\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,\"no_source\":%llu,\"no_depth\":%llu},"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,"
        "\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,\"value_mismatch\":%llu,"
        "\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled(), hits, gpu_texture_correction_hits(), ull(attempts), ull(armed), ull(no_corr),
        ull(no_src), ull(no_depth), lookups, unrec, ambig, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0,
        double(pgxp_tolerance()), ull(p.lookups), ull(p.dataflow_hit), ull(p.fallback_hit), ull(p.native),
        ull(p.value_mismatch), ull(p.trunc_reject), ull(p.tolerance_reject), ull(p.w_valid), ull(p.produced),
        ull(p.swc2_stores));
}

DBG_CMD(pgxp) {
    const long geometry = req.get_int("geometry", -1), texture = req.get_int("texture", -1);
    const long cpu_mode = req.get_int("cpu_mode", -1);
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // PGXP's enable follows both corrections: set texture again so that it is worked out anew.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    double tol;
    if (tolerance_key(req, &tol)) pgxp_set_tolerance(float(tol));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%u,\"active\":%d}",
                          id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
                          pgxp_test_suppress_depth(), pgxp_test_active() ? 1 : 0);
}

DBG_CMD(scanline) {
    const long on = req.get_int("on", -1), pct = req.get_int("pct", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    float strength = 0.f;
    int cur = fe.get_scanlines ? fe.get_scanlines(&strength) : 0;
    const int want = on < 0 ? cur : on != 0;
    const float s = pct >= 0 && pct <= 100 ? float(pct) / 100.f : strength;
    if (fe.set_scanlines) fe.set_scanlines(want, s);
    cur = fe.get_scanlines ? fe.get_scanlines(&strength) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, cur,
                          int(std::floor(double(strength) * 100.0 + 0.5)));
}

DBG_CMD(vram_peek) {
    const long x = req.get_int("x", 0), y = req.get_int("y", 0);
    const long w = clamp(req.get_int("w", 8), 1, 128), h = clamp(req.get_int("h", 1), 1, 128);
    ReplyText t(size_t(w * h) * 4 + 256);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"hex\":\"", id, x, y, w, h);
    // Far-off corners stay far off (and out of VRAM) once brought within reach of the sums.
    const long x0 = clamp(x, -128, 1024), y0 = clamp(y, -128, 512);
    uint16_t row[128];
    for (long r = 0; r < h; ++r) {
        for (long c = 0; c < w; ++c) {
            const long px = x0 + c, py = y0 + r;
            row[c] = px < 0 || py < 0 || px >= 1024 || py >= 512 ? 0 : gpu_vram_peek(uint32_t(px), uint32_t(py));
        }
        hex_pixels(t, row, size_t(w));
    }
    t.f("\"}");
    t.send();
}

DBG_CMD(gl_ws_ablate) {
    const long mode = req.get_int("mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(int(mode > 4 ? 4 : mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

DBG_CMD(gl_interp) {
    int enabled = 0, suspended = 0, valid = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu}",
                          id, enabled, suspended, valid, host_hz, target_hz, ull(swaps));
}

DBG_CMD(gl_wide_fast) {
    const long on = req.get_int("on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

DBG_CMD(gl_fbo_peek) {
    const long x = req.get_int("x", 0), y = req.get_int("y", 0);
    const long w = clamp(req.get_int("w", 8), 1, 128), h = clamp(req.get_int("h", 1), 1, 128);
    static uint16_t px[128 * 128];
    if (x < 0 || y < 0 || x > 1024 - w || y > 512 - h || !gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), px))
        return debug_server_send_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0, up[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, up, pack);
    ReplyText t(size_t(w * h) * 4 + 512);
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.f("{\"id\":%d,\"ok\":true,\"x\":%ld,\"y\":%ld,\"w\":%ld,\"h\":%ld,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
        id, x, y, w, h, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
    hex_pixels(t, px, size_t(w * h));
    t.f("\"}");
    t.send();
}

DBG_CMD(gl_vram_diff) {
    int count = 0, rect[4] = {1024, 512, -1, -1}, xy[16] = {};
    uint32_t values[8] = {};
    const int r = gl_renderer_vram_diff(&count, rect, xy, values);
    if (r <= 0) return debug_server_send_error(id, "GL pipeline inactive");
    int dirty = 0, up[5], pack[5];
    gl_renderer_diag(&dirty, up, pack);
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[", id, count,
        rect[0], rect[1], rect[2], rect[3], dirty);
    for (int i = 0; i < r - 1 && i < 8; ++i)
        t.f("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1], values[i] & 0xFFFF, values[i] >> 16);
    t.f("]}");
    t.send();
}

DBG_CMD(vblank_rate) {
    int lo = 0, hi = 0, cnt = 0;
    gpu_get_doff_stats(&lo, &hi, &cnt);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
                          "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%d}",
                          id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(gpu_pollhack_vblank_count()), lo, hi,
                          cnt);
}

DBG_CMD(gpu_opcodes) {
    ReplyText t(4096);
    t.f("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    int n = 0;
    for (uint32_t op = 0; op < 256; ++op)
        if (const uint32_t c = gpu_get_opcode_count(op)) t.f("%s\"0x%02X\":%u", n++ ? "," : "", op, c);
    t.f("}}");
    t.send();
}

DBG_CMD(capture_quads) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_ok(id);
}

DBG_CMD(get_quads) {
    GpuQuadCapture* q = nullptr;
    const int n = gpu_get_shaded_quad_capture(&q);
    ReplyText t(8192);
    t.f("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
    for (int i = 0; i < n && q && t.size() <= 7936; ++i)
        t.f("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "", q[i].x[0],
            q[i].y[0], q[i].x[1], q[i].y[1], q[i].x[2], q[i].y[2], q[i].x[3], q[i].y[3], q[i].rgb[0] & 0xFFFFFF,
            q[i].rgb[1] & 0xFFFFFF, q[i].rgb[2] & 0xFFFFFF, q[i].rgb[3] & 0xFFFFFF);
    t.f("]}");
    t.send();
}

DBG_CMD(gte_state) {
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu");
    char ctrl[32 * 13 + 8], data[32 * 13 + 8];
    int pc = 0, pd = 0;
    append_word_array(ctrl, int(sizeof ctrl), &pc, debug_cpu_ptr->gte_ctrl, 32);
    append_word_array(data, int(sizeof data), &pd, debug_cpu_ptr->gte_data, 32);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gte_exec\":%u,\"gte_ctrl\":%s,\"gte_data\":%s}", id, gte_get_exec_count(),
                          ctrl, data);
}

namespace {
const DebugCommand kCommands[] = {
    {"gpu_state", handle_gpu_state},
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"scanline", handle_scanline},
    {"vram_peek", handle_vram_peek},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_interp", handle_gl_interp},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {"vblank_rate", handle_vblank_rate},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"gte_state", handle_gte_state},
};
}  // namespace

DBG_FAMILY(gpu, kCommands);
