// GPU state, switch and peek commands: the GPU core, the OpenGL presenter's diagnostics, PGXP
// and the GTE registers.
#include <iterator>
#include <cmath>
#include <cstring>
#include <memory>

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
// Pixels as hex text, four lower-case digits each: the high byte first.
void hex_pixels(JsonReply& t, const char* key, const uint16_t* px, size_t n) {
    // Two bytes are written per pixel by shifting, so the text does not depend on the host's byte
    // order: 0x7C1F comes out as 7c1f.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n * 2]);
    for (size_t i = 0; i < n; ++i) {
        bytes[2 * i] = uint8_t(px[i] >> 8);
        bytes[2 * i + 1] = uint8_t(px[i]);
    }
    t.hex_bytes(key, bytes.get(), n * 2, false);
}

// "tolerance" read by hand: a number right after the key (blanks, quotes and colons skipped).
bool tolerance_key(const DebugRequest& req, double* out) {
    // A null result means the key is absent, and the caller then leaves the tolerance alone.
    const char* p = req.after("tolerance");
    if (!p) return false;
    while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
    // Checks the first character because strtod returns 0 for text that is no number, which would
    // look like a real tolerance of 0. A word such as null is turned down here, and out stays
    // unwritten.
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return false;
    *out = std::strtod(p, nullptr);
    return true;
}
}  // namespace

// Collects the display, command counters, drawing area, split and widescreen figures through
// separate calls, then prints them as one object.
DBG_CMD(gpu_state) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // Holds two groups: elements 0 to 3 go out as draw_area, and 4 and 5 as draw_offset.
    int da[6];
    gpu_get_draw_area(da);
    // The active flag in the reply is worked out here from the two ages, both of which must be
    // below 9: ages 3 and 8 give 1, ages 3 and 9 give 0.
    int split, left_age, right_age;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    GpuWsDebug w{};
    gpu_ws_get_debug(&w);
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).num("display_x", d.display_x).num("display_y", d.display_y).num("width", d.width).num("height", d.height)
        .num("screen_offset_y", d.screen_offset_y).num("depth", d.depth24 ? 24 : 15).num("depth24", d.depth24)
        .num("disabled", d.disabled).arr("h_display").num(x1).num(x2).end().arr("v_display").num(y1).num(y2).end()
        .num("hres1", h1).num("hres2", h2).hex("gpustat", gpu_read_gpustat()).num("gp0_writes", ull(gpu_get_gp0_count()))
        .num("gp0_nop", ull(nop)).num("gp0_fill", ull(fill)).num("gp0_draw", ull(draw)).num("gp0_env", ull(env))
        .num("gp0_copy", ull(copy)).arr("draw_area").num(da[0]).num(da[1]).num(da[2]).num(da[3]).end().arr("draw_offset")
        .num(da[4]).num(da[5]).end().obj("vertical_split").num("active", left_age < 9 && right_age < 9 ? 1 : 0)
        .num("left_age", left_age).num("right_age", right_age).end();
    // The ws object stays open at the end of this statement: the last end closes auto_ui.
    t.obj("ws").num("configured", w.stretch_configured).num("active", w.stretch_active).num("game_mode", w.gameplay)
        .num("present_native_43", w.present_43).num("x_margin", w.x_margin).num("activation_margin", w.activation_margin)
        .arr("squash").num(w.xnum).num(w.xden).end().num("mode", w.mode).num("nw_extra", w.nw_extra)
        .num("cur_frame", ull(w.frame)).num("last_tag_frame", w.tag_stamp).num("last_3d_frame", w.last_3d_stamp)
        .num("gte_verts", w.gte_prev_verts).num("last_world3d_frame", w.sust_world3d_stamp).num("ovh_prims", w.ovh_prev)
        .num("last_ovh_frame", w.sust_ovh_stamp).obj("auto_ui").num("configured", w.auto_squash).num("dense", w.dense)
        .num("ot_rank", w.prepass_rank).num("candidates", ull(w.auto_candidates)).num("transforms", ull(w.auto_transforms)).end();
    // Continues inside ws, so aspect_cone and terrain_angle become its members. The closing ends
    // must match that nesting: after terrain_angle comes ws, then the reply itself.
    t.obj("aspect_cone").num("calls", ull(w.cone_calls)).num("identity_43", ull(w.cone_43_identity))
        .num("vanilla_keep", ull(w.cone_vanilla_keep)).num("visible_keep", ull(w.cone_visible_keep))
        .num("guard_keep", ull(w.cone_guard_keep)).num("hysteresis_keep", ull(w.cone_hysteresis_keep))
        .num("outside_reject", ull(w.cone_outside_reject)).num("queue_reject", ull(w.cone_queue_reject)).arr("queue_highwater")
        .num(w.cone_queue_highwater[0]).num(w.cone_queue_highwater[1]).num(w.cone_queue_highwater[2]).end().end()
        .obj("terrain_angle").num("calls", ull(w.angle_calls)).num("identity_43", ull(w.angle_43_identity))
        .num("max_vanilla", w.angle_max_vanilla).num("max_widened", w.angle_max_widened).end().end().end();
    t.send();
}

// Two sets of lookups appear here: those at the top level belong to the GTE's geometry correction,
// and those under pgxp are PGXP's own. The texture counters sit apart under texcorr.
DBG_CMD(geom_correction) {
    uint64_t attempts, armed, no_corr, no_src, no_depth;
    gpu_texture_correction_stats(&attempts, &armed, &no_corr, &no_src, &no_depth);
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    PgxpStats p{};
    pgxp_get_stats(&p);
    JsonReply(id).num("geometry_correction", gte_geometry_correction_enabled()).num("geometry_vertex_hits", hits)
        .num("perspective_triangles", gpu_texture_correction_hits()).obj("texcorr").num("attempts", ull(attempts))
        .num("armed", ull(armed)).num("no_correction", ull(no_corr)).num("no_source", ull(no_src)).num("no_depth", ull(no_depth))
        .end().num("lookups", lookups).num("miss_unrecorded", unrec).num("miss_ambiguous", ambig).obj("pgxp")
        .num("enabled", pgxp_enabled() ? 1 : 0).num("cpu_mode", pgxp_cpu_mode() ? 1 : 0)
        .fixed("tolerance", double(pgxp_tolerance()), 3).num("lookups", ull(p.lookups)).num("dataflow_hit", ull(p.dataflow_hit))
        .num("fallback_hit", ull(p.fallback_hit)).num("native", ull(p.native)).num("value_mismatch", ull(p.value_mismatch))
        .num("trunc_reject", ull(p.trunc_reject)).num("tolerance_reject", ull(p.tolerance_reject)).num("w_valid", ull(p.w_valid))
        .num("produced", ull(p.produced)).num("swc2_stores", ull(p.swc2_stores)).end().send();
}

// Changes the settings whose keys are present and leaves the rest, so a request without keys is a
// plain query. The reply reads the values back after the changes.
DBG_CMD(pgxp) {
    const long geometry = req.get_int("geometry", -1), texture = req.get_int("texture", -1);
    const long cpu_mode = req.get_int("cpu_mode", -1);
    // When both keys come together, geometry is set before texture. The else branch handles a
    // request that names texture alone.
    if (geometry >= 0) {
        gte_geometry_correction_set(geometry != 0);
        // PGXP's enable follows both corrections: set texture again so that it is worked out anew.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    double tol;
    // tol has no starting value, so it may be read only after tolerance_key has returned true.
    if (tolerance_key(req, &tol)) pgxp_set_tolerance(float(tol));
    JsonReply(id).num("enabled", pgxp_enabled() ? 1 : 0).num("cpu_mode", pgxp_cpu_mode() ? 1 : 0)
        .fixed("tolerance", double(pgxp_tolerance()), 3).num("suppress", pgxp_test_suppress_depth())
        .num("active", pgxp_test_active() ? 1 : 0).send();
}

// Reads the current scanline settings, fills in for missing keys, writes both values and reads
// them back, so the reply shows what the frontend holds afterwards.
DBG_CMD(scanline) {
    const long on = req.get_int("on", -1), pct = req.get_int("pct", -1);
    const DebugFrontendOps& fe = g_debug_frontend;
    float strength = 0.f;
    // Without a getter the state counts as off with strength 0.
    int cur = fe.get_scanlines ? fe.get_scanlines(&strength) : 0;
    const int want = on < 0 ? cur : on != 0;
    // A pct outside 0 to 100, or none, keeps the present strength. 40 becomes 0.4.
    const float s = pct >= 0 && pct <= 100 ? float(pct) / 100.f : strength;
    if (fe.set_scanlines) fe.set_scanlines(want, s);
    cur = fe.get_scanlines ? fe.get_scanlines(&strength) : 0;
    // Adds a half before taking the floor so that float error does not lose a percent: 0.29 is
    // stored slightly low and would otherwise be cut to 28.
    JsonReply(id).num("scanlines", cur).num("strength_pct", int(std::floor(double(strength) * 100.0 + 0.5))).send();
}

// Reads VRAM pixel by pixel and fills places outside it with 0, so a rectangle may hang over an
// edge. gl_fbo_peek refuses such a rectangle.
DBG_CMD(vram_peek) {
    const long x = req.get_int("x", 0), y = req.get_int("y", 0);
    const long w = clamp(req.get_int("w", 8), 1, 128), h = clamp(req.get_int("h", 1), 1, 128);
    // Four hex digits per pixel plus 256 bytes for the other keys: the largest rectangle, 128 by
    // 128, needs 65792.
    JsonReply t(id, JsonReply::Cap{size_t(w * h) * 4 + 256});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    // Far-off corners stay far off (and out of VRAM) once brought within reach of the sums.
    const long x0 = clamp(x, -128, 1024), y0 = clamp(y, -128, 512);
    // Sized for the largest width and height allowed above. Being static keeps 32 KB off the
    // stack, but calls share it, so two must not run at once.
    static uint16_t px[128 * 128];
    for (long r = 0; r < h; ++r) {
        for (long c = 0; c < w; ++c) {
            const long vx = x0 + c, vy = y0 + r;
            // The range test comes first, so a negative coordinate is not turned into a huge
            // unsigned one. Rows are packed w apart, not 128.
            px[r * w + c] = vx < 0 || vy < 0 || vx >= 1024 || vy >= 512 ? 0 : gpu_vram_peek(uint32_t(vx), uint32_t(vy));
        }
    }
    // Echoes the corner as asked for, not the clamped one used for reading.
    t.num("x", x).num("y", y).num("w", w).num("h", h);
    hex_pixels(t, "hex", px, size_t(w * h));
    t.send();
}

// A negative or missing mode asks without changing anything, and modes above 4 are set as 4.
DBG_CMD(gl_ws_ablate) {
    const long mode = req.get_int("mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(int(mode > 4 ? 4 : mode));
    JsonReply(id).num("mode", gl_renderer_get_ws_ablate()).send();
}

// A query without keys. The variables start at zero in case the renderer leaves them alone, and
// valid is printed as history.
DBG_CMD(gl_interp) {
    int enabled = 0, suspended = 0, valid = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    JsonReply(id).num("enabled", enabled).num("suspended", suspended).num("history", valid).fixed("host_hz", host_hz, 3)
        .fixed("target_hz", target_hz, 3).num("swaps", ull(swaps)).send();
}

// The switch is changed when on is 0 or more. The reply reads it back from the renderer.
DBG_CMD(gl_wide_fast) {
    const long on = req.get_int("on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on != 0);
    JsonReply(id).num("on", gl_renderer_get_wide_fast()).send();
}

DBG_CMD(gl_fbo_peek) {
    const long x = req.get_int("x", 0), y = req.get_int("y", 0);
    const long w = clamp(req.get_int("w", 8), 1, 128), h = clamp(req.get_int("h", 1), 1, 128);
    static uint16_t px[128 * 128];
    // Compares against 1024 - w instead of adding w to x, which could overflow for a huge x. With
    // w = 8 the last allowed x is 1016. The peek is last in the chain, so it runs on rectangles
    // wholly inside.
    if (x < 0 || y < 0 || x > 1024 - w || y > 512 - h || !gl_renderer_fbo_peek(int(x), int(y), int(w), int(h), px))
        return debug_server_send_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0, up[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, up, pack);
    // Allows 512 bytes beside the pixels, more than vram_peek does, because two arrays of five
    // numbers come along.
    JsonReply t(id, JsonReply::Cap{size_t(w * h) * 4 + 512});
    if (!t.ok()) return debug_server_send_error(id, "alloc failed");
    t.num("x", x).num("y", y).num("w", w).num("h", h).num("gpu_dirty", dirty).arr("pending");
    for (int k = 0; k < 5; ++k) t.num(up[k]);
    t.end().arr("pack");
    for (int k = 0; k < 5; ++k) t.num(pack[k]);
    t.end();
    hex_pixels(t, "hex", px, size_t(w * h));
    t.send();
}

DBG_CMD(gl_vram_diff) {
    // The box starts inverted, with its low corner beyond its high one, so it reads as empty if
    // the comparison leaves it untouched.
    int count = 0, rect[4] = {1024, 512, -1, -1}, xy[16] = {};
    uint32_t values[8] = {};
    // The result carries two meanings: 0 or less is a failure, and otherwise it is one more than
    // the number of samples, so 1 means none and 4 means three.
    const int r = gl_renderer_vram_diff(&count, rect, xy, values);
    if (r <= 0) return debug_server_send_error(id, "GL pipeline inactive");
    int dirty = 0, up[5], pack[5];
    gl_renderer_diag(&dirty, up, pack);
    JsonReply t(JsonReply::Cap{2048});
    t.head(id).num("mismatches", count).arr("bbox").num(rect[0]).num(rect[1]).num(rect[2]).num(rect[3]).end()
        .num("gpu_dirty", dirty).arr("samples_xy_fbo_cpu");
    // Capped at eight, the number of pairs in xy and of words in values. A word holds the FBO
    // pixel in its low half and the CPU one in its high half: 0x7FFF001F prints 001F, then 7FFF.
    for (int i = 0; i < r - 1 && i < 8; ++i)
        t.arr().num(xy[2 * i]).num(xy[2 * i + 1]).hex(values[i] & 0xFFFF, 4).hex(values[i] >> 16, 4).end();
    t.end().end();
    t.send();
}

// Prints running counts, not rates: a client gets a rate by asking twice and dividing the
// differences by the time between.
DBG_CMD(vblank_rate) {
    int lo = 0, hi = 0, cnt = 0;
    gpu_get_doff_stats(&lo, &hi, &cnt);
    JsonReply(id).num("cycle_paced_raise", ull(g_vblank_raise_count)).num("delivered", ull(g_vblank_deliver_count))
        .num("pollhack_raise", ull(gpu_pollhack_vblank_count())).num("doff_min", lo).num("doff_max", hi).num("doff_cnt", cnt)
        .send();
}

DBG_CMD(gpu_opcodes) {
    JsonReply t(JsonReply::Cap{4096});
    t.head(id).obj("opcodes");
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t c = gpu_get_opcode_count(op);
        // Opcodes with a zero count are left out to keep the reply short, so a missing key means
        // 0.
        if (!c) continue;
        char key[8];
        std::snprintf(key, sizeof key, "0x%02X", op);
        t.num(key, c);
    }
    t.end().end();
    t.send();
}

// Arms the capture and returns at once. The quads are fetched by a later get_quads.
DBG_CMD(capture_quads) {
    gpu_arm_shaded_quad_capture();
    debug_server_send_ok(id);
}

DBG_CMD(get_quads) {
    GpuQuadCapture* q = nullptr;
    // count reports what the capture holds, while the list below may end sooner if the reply runs
    // short of room.
    const int n = gpu_get_shaded_quad_capture(&q);
    JsonReply t(JsonReply::Cap{8192});
    t.head(id).num("count", n).arr("quads");
    // Stops when fewer than 256 of the 8192 bytes are left. A null capture pointer gives an empty
    // list. Corners are printed as x, y pairs, and colours are cut to their low 24 bits to fit six
    // digits.
    for (int i = 0; i < n && q && t.size() <= 7936; ++i)
        t.obj().arr("v").num(q[i].x[0]).num(q[i].y[0]).num(q[i].x[1]).num(q[i].y[1]).num(q[i].x[2]).num(q[i].y[2]).num(q[i].x[3])
            .num(q[i].y[3]).end().arr("c").hex(q[i].rgb[0] & 0xFFFFFF, 6).hex(q[i].rgb[1] & 0xFFFFFF, 6)
            .hex(q[i].rgb[2] & 0xFFFFFF, 6).hex(q[i].rgb[3] & 0xFFFFFF, 6).end().end();
    t.end().end();
    t.send();
}

DBG_CMD(gte_state) {
    // The registers are read through this pointer, so a request that arrives while it is null gets
    // an error instead.
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu");
    JsonReply r(id);
    r.num("gte_exec", gte_get_exec_count());
    // Control registers come before data registers, 32 words each, as raw values straight from the
    // CPU state.
    append_word_array(r, "gte_ctrl", debug_cpu_ptr->gte_ctrl, 32);
    append_word_array(r, "gte_data", debug_cpu_ptr->gte_data, 32);
    r.send();
}

namespace {
// Connects request names with the handlers above. A handler without a row here is not offered
// through this family.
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
