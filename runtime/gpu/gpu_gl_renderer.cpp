// OpenGL backend: the console's drawing rasterised on the host GPU into a VRAM-shaped target at an
// integer scale, a 16-bit image of VRAM for texture sampling and read-back, and the coherence between
// those and the CPU's VRAM array. The software rasteriser is kept as a twin with the same state.
#include "gpu/gpu_gl_renderer.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <system_error>
#include <thread>
#include <new>
#include <vector>

#include <unistd.h>

#include "core/host_pages.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_ws.h"

#include "gl_shaders.inc"

// Turns the console's drawing calls, received through one backend table, into OpenGL passes.
// Setters fill file-wide state, triangles gather in a flat or a textured batch, and a flush draws
// the batch into the hi-res target and, if one is selected, a wide target. CPU writes land in the
// VRAM array and queue as rectangles for upload, while drawn areas gather into one box that is
// packed into the 16-bit image before texturing or read-back needs it. Calls made since the last
// checkpoint are journaled, so they can be repeated on the software twin or on a context that
// arrives late.
GlFns g_gl;
SDL_Window* g_gl_win = nullptr;
void* g_gl_ctx = nullptr;
int g_gl_raster_ok = 0;
// Render pixels per VRAM pixel along each axis. It is copied from s_req_scale when a context is
// about to be built and sizes the textures and shader constants made there, so it must not change
// while the pipeline lives.
int g_gl_scale = 1;
GLuint g_gl_hr_tex = 0, g_gl_hr_fbo = 0;
GLuint g_gl_present_prog = 0, g_gl_interp_prog = 0, g_gl_present_vao = 0;
GLuint g_gl_present_tex = 0;
GLuint g_gl_interp_tex[3] = {};
// One word per 16 rows of VRAM and one bit per 16 columns: 32 x 16 = 512 rows and 64 x 16 = 1024
// columns. gl_mark_present_dirty sets the bits and gl_renderer_present_rect_dirty tests them.
uint64_t g_gl_present_dirty[32];
uint64_t g_gl_dirty_marks = 0;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;

// Weak, so a program that does not define the counter still links. The symbol's address is then
// null, which gl_coh_record tests before it reads the value.
extern uint64_t s_frame_count __attribute__((weak));

namespace {

constexpr int kW = 1024, kH = 512;
// A multiple of three, so a batch holds whole triangles: 8190 vertices are 2730 of them. Batches
// are flushed once more than kBatchMax - 3 vertices are in, so the next three fit.
constexpr int kBatchMax = 8190;
constexpr int kUpMax = 16;

// Context and settings.
int s_req_scale = 1;
int s_tex_filter = 0;
int s_swap_interval = 1;
uint16_t* s_vram = nullptr;
// Name of an entry point that load_proc reports as missing; an empty string hides nothing.
char s_hidden_proc[64];
int s_test_break_shader = 0;

// A context built on a thread of its own (gl_renderer_start_context): the emulation thread's handle
// on it, and how the build ended (0 still running, 1 built, 2 failed), set by the builder.
std::thread* s_builder = nullptr;
// Stored by the builder with release order as its last act and loaded with acquire order, so a
// thread that sees 1 or 2 also sees what the builder wrote before it.
std::atomic<int> s_builder_state{0};

// Drawing and reading pictures need the GPU: a context still being built is taken over first.
inline void need_context() {
    // The takeover replays the journal through this backend, and that replay calls the drawing
    // slots again. They come back here, which works because the await clears s_builder before it
    // replays.
    if (s_builder) gl_renderer_await_context();
}

// Objects.
GLuint s_hr_rb = 0;
// Copy of colour used where a pass would otherwise read the target it writes: VRAM-to-VRAM copies
// and stencil rebuilds. It has the size of the hi-res target, 1024 x 512 times the scale.
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
// Native-size RGBA copy of uploaded pixels, the source of the blit that enlarges them into the
// hi-res target.
GLuint s_up_tex = 0;
// The 16-bit image of VRAM that textured primitives sample and read-backs fetch. Uploads write it
// directly; drawn pixels reach it through pack_flush.
GLuint s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
GLuint s_empty_vao = 0, s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0;
// Scratch for expanding 16-bit pixels to RGBA, large enough for the whole VRAM. build_context
// allocates it and init_fail, lose_context or gl_renderer_shutdown frees it.
uint32_t* s_conv = nullptr;

// Uniform locations that map a VRAM position to a target. -1 means the program has no such
// uniform, and the setters then skip it.
struct VramPosLocs {
    GLint shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1;
};
VramPosLocs s_geo_u, s_tex_u;
GLint s_tex_u_vram = -1, s_tex_u_semipass = -1, s_tex_u_semimode = -1, s_tex_u_twin = -1, s_tex_u_maskset = -1,
      s_tex_u_filter = -1;
GLint s_blit_u_src = -1, s_blit_u_stp = -1, s_blit_u_maskset = -1, s_blit_u_div = -1, s_blit_u_off = -1,
      s_blit_u_shift = -1;
GLint s_pack_u_hr = -1, s_pack_u_scale = -1, s_stencil_u_src = -1;

// Drawing state (each also forwarded to the software twin).
int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
// Precise positions apply to one triangle: when set, s_pc_x and s_pc_y replace the integer corners
// in the vertex data, and end_triangle clears the flag afterwards.
int s_pc_valid = 0;
float s_pc_x[3], s_pc_y[3];
// Like s_pc_valid, a hint for one triangle: the three values of s_pq go into the q field of its
// vertices, which is 0 otherwise.
int s_pq_valid = 0;
float s_pq[3];

// The layout is repeated as byte offsets in make_vertex_arrays: position at 0, colour at 8, stride
// 24. The assertion below catches a change of size, not a reordering of fields.
struct FlatVtx {
    float x, y, r, g, b, a;
};
static_assert(sizeof(FlatVtx) == 24);
// Page, palette position, depth, bounds and blend mode travel with the vertices, so triangles with
// different texture pages can share a batch. The offsets are repeated in the table in
// make_vertex_arrays, with a stride of 20 floats, 80 bytes.
struct TexVtx {
    float x, y, u, v, r, g, b, a, tpx, tpy, clx, cly, depth, raw, lim[4], semi, q;
};
static_assert(sizeof(TexVtx) == 80);

FlatVtx s_fb[kBatchMax];
// The semi field is -2 for an empty batch, -1 for opaque drawing and 0 to 3 for the blend modes.
// It and the mask flag hold the state the batch was opened with, which may differ from the current
// drawing state by the time it is flushed.
int s_fb_n = 0, s_fb_semi = -2, s_fb_mask = 0;
TexVtx s_tb[kBatchMax];
// The semi field is -2 when empty, -1 for opaque, 0 to 3 for blending in two passes and 4 for one
// pass with a blend factor per pixel. The gate is the backdrop decision that the whole batch
// shares.
int s_tb_n = 0, s_tb_semi = -2, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0;
int s_tb_twin[4];

// s_batch_reason counts why a textured batch was closed, by the index chosen in textured_prim; 0
// stands for a semi-transparent triangle arriving while a batch was open.
uint64_t s_batch_total = 0, s_batch_reason[7], s_scene_prims = 0, s_scene_prims_tex = 0;
// Whether stencil bit 0 still mirrors the mask bits. Faster textured passes run while mask
// checking is off may leave it behind and clear this flag; glb_set_mask_bits then rebuilds the
// stencil from alpha when checking is switched on.
int s_stencil_valid = 1;

// Wide targets (native widescreen): the 4:3 picture with margins on both sides, one target per frame
// buffer. Column x of VRAM lands at column x - base + g_wide_off; the 4:3 centre is the inner width.
constexpr int kWideSlots = 4;
int g_wide_w = 0, g_wide_off = 0;
GLuint s_wide_tex[kWideSlots], s_wide_rb[kWideSlots], s_wide_fbo[kWideSlots];
// -1 marks a free slot. The other entries are the VRAM column at which the frame buffer's 4:3
// picture starts, the key wide_slot_of searches by.
int s_wide_base[kWideSlots] = {-1, -1, -1, -1};
GLuint g_wide_cur = 0;
int g_wide_cur_base = 0;
// s_wide_suppress is raised while glb_draw_flat_rect draws a full-width band separately.
// s_ws_ablate switches off parts of the wide work for measuring: 1 skips it, 2 does the set-up
// without the draw calls, 3 leaves the hi-res target bound instead of the wide one.
int s_wide_fast = 1, s_wide_suppress = 0, s_ws_ablate = 0;
float s_fb_minx = 0, s_fb_maxx = 0, s_tb_minx = 0, s_tb_maxx = 0;  // x extent of each batch

// Context loss: a reset reported by the driver, or a context that can no longer be made current.
PFNGLGETGRAPHICSRESETSTATUSPROC s_reset_status = nullptr;
int s_test_lose_after = -1;  // presents before a simulated loss (test seam); -1 never
int s_test_lost = 0;

// Since the last point where `vram` held everything the GPU drew (a read-back, a restage, the
// start), every backend call that changes VRAM is journaled with the drawing state of that point, so
// a lost context can be replayed into `vram` by the software rasteriser. Dual-raster mode needs none.
enum JournalOp : uint8_t {
    // Operations that set drawing state. journal_checkpoint writes most of them at the head of a
    // new journal, so a replay starts from known state whatever the target backend was left with.
    J_INIT, J_FILTER, J_SEMI, J_MASK, J_TWIN, J_MOD, J_PRECISE, J_PERSP, J_AREA,
    J_FILL, J_COPY, J_FLAT, J_GOURAUD, J_TEX, J_STEX, J_FRECT, J_TRECT, J_TRECT_SCALED, J_LINE, J_SLINE,
    J_WRITE, J_XFER, J_BAND_CLEAR,
    J_WCONF, J_WSET, J_WOFF, J_WCLEAR, J_WMARGINS,
};
// The argument array is sized for the longest call, J_STEX: three vertices of five values plus
// palette x, palette y, page and raw flag make 19. Floats are stored as their bits; transfer
// pixels go to s_journal_px instead.
struct JournalRec {
    uint8_t op;
    int32_t a[19];
};
constexpr size_t kJournalCap = 16u << 20;  // bytes; a read-back starts a new journal beyond it
std::vector<JournalRec> s_journal;
std::vector<uint16_t> s_journal_px;  // transfer pixels, in journal order
// VRAM as it stood when the journal began. Snapshot plus journal give the present picture, so the
// two have to be restarted together.
std::vector<uint16_t> s_ckpt_vram;
int s_journal_on = 0;
// The window word as received; the four fields decoded from it serve the shader, this one the
// journal.
uint32_t s_tw_word = 0;
// The fixed-point corners as received, so a checkpoint can journal them exactly instead of
// converting back from float.
int s_pc_raw[6];

// Coherence.
int s_gpu_dirty = 0;
// Dual-raster mode: the software twin draws everything too, so the VRAM array is the authority and
// no read-back is needed.
int s_cpu_auth_dual = 0;
// Both corners are inclusive, so the width is x1 - x0 + 1 and a one-pixel write has equal corners.
struct Rect {
    int x0, y0, x1, y1;
};
// Areas the CPU has written that neither GPU image holds yet.
Rect s_up_rects[kUpMax];
int s_up_nrects = 0;
// The box in which the hi-res target may be newer than the 16-bit image. It is grown when a
// primitive is issued, which can be before that primitive's batch is drawn.
Rect s_pack_dirty;
int s_pack_valid = 0;
// Set while the display is in 24-bit mode: transfers that look like video frames are then kept out
// of the upload queue, and s_d24_skip_fb collects the display area they concern.
int s_depth24_skip_up = 0;
Rect s_d24_skip_fb;
int s_d24_valid = 0;
uint64_t s_rt_up_diag[6];
int s_perf_diag = -1;
uint64_t s_readbacks = 0, s_upload_flushes = 0;

// A ring: record n sits at n & 65535, and s_coh_seq counts every record made since the start, so
// the last 65,536 can be fetched.
GlCoherenceRecord s_coh_ring[65536];
uint64_t s_coh_seq = 0;

void flush_flat_batch();
void flush_tex_batch();
void flush_cpu_upload();
void ensure_cpu();

// ---------------------------------------------------------------------------------------------
// Journal for a lost context

int32_t fbits(float f) { return std::bit_cast<int32_t>(f); }
float bitsf(int32_t i) { return std::bit_cast<float>(i); }

// Appends without checking the cap. journal_checkpoint depends on that: jr may call it through a
// read-back to make room, and a check here would go round in circles.
void jpush(JournalOp op, std::initializer_list<int32_t> args) {
    JournalRec r{};
    r.op = op;
    int i = 0;
    for (int32_t v : args) r.a[i++] = v;
    s_journal.push_back(r);
}

// `vram` holds everything drawn so far: the journal restarts from here, with the state of this point.
void journal_checkpoint() {
    s_journal.clear();
    s_journal_px.clear();
    // While a context is being built the journal is what the GPU must still draw, in either mode.
    s_journal_on = s_vram && (s_builder ? 1 : g_gl_raster_ok && !s_cpu_auth_dual);
    // With no journal to keep, the snapshot is emptied as well: dual-raster mode has the picture
    // in the VRAM array already.
    if (!s_journal_on) {
        s_ckpt_vram = {};
        return;
    }
    // Reserving first lets the pages be mapped in one go before the copy touches them; while the
    // buffer keeps its capacity this is skipped.
    if (s_ckpt_vram.capacity() < size_t{kW} * kH) {
        s_ckpt_vram.reserve(size_t{kW} * kH);
        host_pages_populate(s_ckpt_vram.data(), sizeof(uint16_t) * kW * kH);
    }
    s_ckpt_vram.assign(s_vram, s_vram + kW * kH);
    // The head of the journal is the complete drawing state, not only what changed lately, because
    // the calls that set it may lie before the checkpoint.
    jpush(J_FILTER, {s_tex_filter});
    jpush(J_SEMI, {s_semi_en, s_semi_mode});
    jpush(J_MASK, {s_mask_set, s_mask_check});
    jpush(J_TWIN, {static_cast<int32_t>(s_tw_word)});
    jpush(J_MOD, {s_mod_r, s_mod_g, s_mod_b, s_mod_raw});
    jpush(J_AREA, {s_area_x1, s_area_y1, s_area_x2, s_area_y2});
    jpush(J_PRECISE, {s_pc_valid, s_pc_raw[0], s_pc_raw[1], s_pc_raw[2], s_pc_raw[3], s_pc_raw[4], s_pc_raw[5]});
    jpush(J_PERSP, {s_pq_valid, fbits(s_pq[0]), fbits(s_pq[1]), fbits(s_pq[2])});
    // Configuration has to come before target selection, as selecting depends on the configured
    // width.
    jpush(J_WCONF, {g_wide_w, g_wide_off});
    if (g_wide_cur) jpush(J_WSET, {g_wide_cur_base});
}

// One backend call into the journal; a journal grown past its cap is closed by a read-back first,
// so the record starts the next one.
void jr(JournalOp op, std::initializer_list<int32_t> args, const uint16_t* px = nullptr, size_t npx = 0) {
    if (!s_journal_on) return;
    // Callers journal before they change state or VRAM. Making room can read the GPU back over the
    // whole VRAM array, so a write made beforehand and not yet queued would be lost. A record
    // takes 80 bytes, so 16 MiB hold about 209,700 calls without pixels, while one transfer of the
    // whole VRAM adds 1 MiB.
    if (s_journal.size() * sizeof(JournalRec) + (s_journal_px.size() + npx) * 2 > kJournalCap) {
        if (s_builder) {
            gl_renderer_await_context();  // nothing to read back yet: take the context now
            // Taking over the context restarts the journal, or leaves it off if the build failed
            // or dual-raster mode is on; in that case there is nothing to record into.
            if (!s_journal_on) return;
        } else {
            // ensure_cpu ends in journal_checkpoint, so the journal holds just the state records
            // when this call is appended.
            ensure_cpu();
        }
    }
    jpush(op, args);
    if (npx) s_journal_px.insert(s_journal_px.end(), px, px + npx);
}

// Journaled calls made again through a backend, in order: the software rasteriser's for a lost
// context, this backend's for a context taken over from its builder.
void replay_calls(const std::vector<JournalRec>& calls, const uint16_t* pixels, const GpuRenderBackend& b) {
    // A cursor into the shared pixel array. Transfers store no offset, so it has to advance by
    // width x height for each one, in the order they were journaled.
    size_t px = 0;
    for (const JournalRec& r : calls) {
        // The argument order here has to match the jr call in the glb_ function of the same
        // operation; the array carries no names to catch a swap.
        const int32_t* a = r.a;
        const auto u16 = [](int32_t v) { return static_cast<uint16_t>(v); };
        switch (r.op) {
        case J_INIT: b.init(s_vram); break;
        case J_FILTER: b.set_texture_filter(a[0]); break;
        case J_SEMI: b.set_semi_transparency(a[0], a[1]); break;
        case J_MASK: b.set_mask_bits(a[0], a[1]); break;
        case J_TWIN: b.set_texture_window(static_cast<uint32_t>(a[0])); break;
        case J_MOD: b.set_color_modulation(a[0], a[1], a[2], a[3]); break;
        case J_PRECISE: b.set_precise_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); break;
        case J_PERSP: b.set_perspective_triangle(a[0], bitsf(a[1]), bitsf(a[2]), bitsf(a[3])); break;
        case J_AREA: b.set_draw_area(a[0], a[1], a[2], a[3]); break;
        case J_FILL: b.fill_rect(a[0], a[1], a[2], a[3], u16(a[4])); break;
        case J_COPY: b.copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case J_FLAT: b.draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], u16(a[6])); break;
        case J_GOURAUD:
            b.draw_gouraud_triangle(a[0], a[1], u16(a[2]), a[3], a[4], u16(a[5]), a[6], a[7], u16(a[8]));
            break;
        case J_TEX:
            b.draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                      u16(a[12]), u16(a[13]), u16(a[14]));
            break;
        case J_STEX:
            b.draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                                             a[11], a[12], a[13], a[14], u16(a[15]), u16(a[16]), u16(a[17]), a[18]);
            break;
        case J_FRECT: b.draw_flat_rect(a[0], a[1], a[2], a[3], u16(a[4])); break;
        case J_TRECT:
            b.draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], u16(a[6]), u16(a[7]), u16(a[8]));
            break;
        case J_TRECT_SCALED:
            b.draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], u16(a[8]), u16(a[9]),
                                         u16(a[10]));
            break;
        case J_LINE: b.draw_line(a[0], a[1], a[2], a[3], u16(a[4])); break;
        case J_SLINE: b.draw_shaded_line(a[0], a[1], u16(a[2]), a[3], a[4], u16(a[5])); break;
        case J_WRITE: b.vram_write(a[0], a[1], u16(a[2])); break;
        case J_XFER:
            b.vram_transfer_in(a[0], a[1], a[2], a[3], pixels + px);
            // The product of the journaled sizes, the same count glb_vram_transfer_in copied.
            // Transfers with a zero or negative size were not journaled and take no pixels.
            px += static_cast<size_t>(a[2]) * a[3];
            break;
        case J_BAND_CLEAR:  // journaled with a live context only: met by a software replay
            // Corners are inclusive, hence the + 1 on the end pointer and <= on the rows.
            for (int y = a[1]; y <= a[3]; y++) std::fill(s_vram + y * kW + a[0], s_vram + y * kW + a[2] + 1, 0);
            break;
        case J_WCONF: b.wide_configure(a[0], a[1]); break;
        case J_WSET: b.wide_set_target(static_cast<uint32_t>(a[0])); break;
        case J_WOFF: b.wide_disable_target(); break;
        case J_WCLEAR: b.wide_clear(a[0], a[1], a[2], u16(a[3])); break;
        case J_WMARGINS: b.wide_clear_margins(a[0], a[1], a[2], u16(a[3]), a[4]); break;
        }
    }
}

// The software rasteriser draws the journal over the checkpoint's VRAM: `vram` then holds what the
// GPU held, at native resolution, and the twin ends in the current drawing state.
void journal_replay() {
    // Goes back to the checkpoint first. The array already has CPU writes made since, but they
    // must be repeated in order with the drawing: a write followed by a draw over it gives another
    // picture than the reverse.
    std::memcpy(s_vram, s_ckpt_vram.data(), sizeof(uint16_t) * kW * kH);
    replay_calls(s_journal, s_journal_px.data(), SW_BACKEND);
    s_journal.clear();
    s_journal_px.clear();
    s_ckpt_vram = {};
    s_journal_on = 0;
}

// ---------------------------------------------------------------------------------------------
// Programs and objects

GLuint compile_shader(GLenum kind, const char* const* parts, int n) {
    // The parts are handed to GL as one source. The null length array tells it that each string
    // ends in a zero byte.
    GLuint sh = g_gl.CreateShader(kind);
    g_gl.ShaderSource(sh, n, parts, nullptr);
    g_gl.CompileShader(sh);
    GLint ok = 0;
    g_gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        g_gl.GetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::printf("kestrovan: GL shader compile failed: %s\n", log);
        g_gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

// Returns 0 on failure, after printing the log. The first part of each stage has to open with the
// version line, either its own or kVersion, because GLSL accepts nothing but comments and blanks
// before it.
GLuint build_program_parts(const char* const* vs, int nvs, const char* const* fs, int nfs, bool dual_source) {
    GLuint v = compile_shader(GL_VERTEX_SHADER, vs, nvs);
    if (!v) return 0;
    GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs, nfs);
    if (!f) {
        g_gl.DeleteShader(v);
        return 0;
    }
    GLuint p = g_gl.CreateProgram();
    g_gl.AttachShader(p, v);
    g_gl.AttachShader(p, f);
    if (dual_source) {
        // Output locations take effect at link time, so they are bound before it. Both outputs go
        // to colour 0: index 0 is the colour, index 1 the factor that GL_SRC1_ALPHA blending
        // reads.
        g_gl.BindFragDataLocationIndexed(p, 0, 0, "frag");
        g_gl.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    g_gl.LinkProgram(p);
    // Deleting an attached shader only marks it; GL frees it when the program lets go of it.
    g_gl.DeleteShader(v);
    g_gl.DeleteShader(f);
    GLint ok = 0;
    g_gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        g_gl.GetProgramInfoLog(p, sizeof log, nullptr, log);
        std::printf("kestrovan: GL program link failed: %s\n", log);
        return 0;
    }
    return p;
}

const char kVersion[] = "#version 330 core\n";
const char kShiftDecl[] = "uniform float u_shift;\n";

// Wraps a colour texture and, if rb is not 0, a depth-stencil buffer. Leaves the default
// framebuffer bound; 0 means the combination was refused.
GLuint make_fbo(GLuint tex, GLuint rb) {
    GLuint fbo = 0;
    g_gl_perf_frame.fbo_creates++;
    g_gl.GenFramebuffers(1, &fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    const GLenum st = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("kestrovan: GL FBO incomplete (0x%X)\n", st);
        return 0;
    }
    return fbo;
}

// A whole render target to transparent black and stencil 0.
void clear_target(GLuint fbo) {
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // A clear obeys both the scissor box and the stencil write mask, so leftovers from an earlier
    // pass would limit it.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.StencilMask(0xFF);
    g_gl.ClearColor(0, 0, 0, 0);
    g_gl.ClearStencil(0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The hi-res target and the raw VRAM image as an all-zero VRAM leaves them: black, mask bits clear.
void clear_to_zero_vram() {
    clear_target(g_gl_hr_fbo);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    const GLuint zero[4] = {0, 0, 0, 0};
    // An integer texture cannot be cleared with glClear, whose colour is floating point. The
    // scissor test is still off from clear_target, so the whole image is reached.
    g_gl.ClearBufferuiv(GL_COLOR, 0, zero);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool vram_all_zero() {
    return s_vram && std::all_of(s_vram, s_vram + kW * kH, [](uint16_t p) { return p == 0; });
}

void* load_proc(const char* name) {
    if (s_hidden_proc[0] && std::strcmp(name, s_hidden_proc) == 0) return nullptr;
    return reinterpret_cast<void*>(SDL_GL_GetProcAddress(name));
}

// Goes on after a missing function, so the others are still loaded. build_context uses some of
// them to print the version before it gives up.
bool load_entry_points() {
    bool ok = true;
#define KV_GL_LOAD(type, name)                                          \
    g_gl.name = reinterpret_cast<type>(load_proc("gl" #name)); \
    ok = ok && g_gl.name != nullptr;
    KV_GL_REQUIRED(KV_GL_LOAD)
#undef KV_GL_LOAD
    return ok;
}

void apply_swap_interval() {
    // A negative interval asks for adaptive sync, which not every driver has. On refusal 1 is
    // stored as well as applied, so a later context does not ask again.
    if (!SDL_GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) {
        s_swap_interval = 1;
        SDL_GL_SetSwapInterval(1);
    }
}

// Gives a program the plain VRAM mapping that hi-res passes expect and leaves it in use.
// wide_target_begin changes these uniforms for its own pass and wide_target_end restores them.
void set_vram_pos_constants(GLuint prog, VramPosLocs& l) {
    l.shift = g_gl.GetUniformLocation(prog, "u_shift");
    l.xoff = g_gl.GetUniformLocation(prog, "u_xoff");
    l.xhalf = g_gl.GetUniformLocation(prog, "u_xhalf");
    l.xscale = g_gl.GetUniformLocation(prog, "u_xscale");
    l.xcenter = g_gl.GetUniformLocation(prog, "u_xcenter");
    g_gl.UseProgram(prog);
    if (l.xscale >= 0) g_gl.Uniform1f(l.xscale, 1.0f);
    if (l.xcenter >= 0) g_gl.Uniform1f(l.xcenter, 0.0f);
    // Half of one render pixel, 0.5 / scale, less 1/64: 0.484375 at scale 1 and 0.109375 at scale
    // 4. It is set once per context, so it relies on the scale staying fixed.
    if (l.shift >= 0) g_gl.Uniform1f(l.shift, 0.5f / g_gl_scale - 0.015625f);
    if (l.xoff >= 0) g_gl.Uniform1f(l.xoff, 0.0f);
    // Half the 1024 columns of VRAM; a wide pass puts half its own width here.
    if (l.xhalf >= 0) g_gl.Uniform1f(l.xhalf, 512.0f);
}

// Each program is built only if the one before it succeeded, so the last one being nonzero proves
// the whole chain.
bool build_pipeline_programs() {
    const char* geo_vs[] = {kVersion, kGlsl_vram_pos_glsl, kGlsl_flat_vert};
    const char* geo_fs[] = {kGlsl_flat_frag};
    s_geo_prog = build_program_parts(geo_vs, 3, geo_fs, 1, false);
    const char* tex_vs[] = {kVersion, kGlsl_vram_pos_glsl, kGlsl_textured_vert};
    const char* tex_fs[] = {s_test_break_shader ? "#version 330 core\nvoid main() { undefined_call(); }\n"
                                                : kGlsl_textured_frag};
    s_tex_prog = s_geo_prog ? build_program_parts(tex_vs, 3, tex_fs, 1, true) : 0;
    const char* blit_vs[] = {kVersion, kShiftDecl, kGlsl_blit_vert};
    const char* blit_fs[] = {kGlsl_blit_frag};
    s_blit_prog = s_tex_prog ? build_program_parts(blit_vs, 3, blit_fs, 1, false) : 0;
    const char* plain_vs[] = {kGlsl_plain_vert};
    const char* pack_fs[] = {kGlsl_pack_frag};
    s_pack_prog = s_blit_prog ? build_program_parts(plain_vs, 1, pack_fs, 1, false) : 0;
    const char* stencil_fs[] = {kGlsl_stencil_frag};
    s_stencil_prog = s_pack_prog ? build_program_parts(plain_vs, 1, stencil_fs, 1, false) : 0;
    return s_stencil_prog != 0;
}

void make_vertex_arrays() {
    // Has no attributes. A core profile refuses to draw without a vertex array bound, so passes
    // whose vertices come from the shader alone use this one.
    g_gl.GenVertexArrays(1, &s_empty_vao);
    g_gl.GenVertexArrays(1, &s_geo_vao);
    g_gl.GenBuffers(1, &s_geo_vbo);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
    g_gl.VertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(8));
    g_gl.EnableVertexAttribArray(0);
    g_gl.EnableVertexAttribArray(1);

    g_gl.GenVertexArrays(1, &s_tex_vao);
    g_gl.GenBuffers(1, &s_tex_vbo);
    g_gl.BindVertexArray(s_tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    static const struct {
        int size, offset;
    } attrs[10] = {{2, 0}, {2, 8}, {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52}, {4, 56}, {1, 72}, {1, 76}};
    // Attribute i takes row i of the table as {floats, byte offset}. For example {4, 56} is lim:
    // 14 floats precede it, and 14 x 4 = 56.
    for (GLuint i = 0; i < 10; i++) {
        g_gl.VertexAttribPointer(i, attrs[i].size, GL_FLOAT, GL_FALSE, 80,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(attrs[i].offset)));
        g_gl.EnableVertexAttribArray(i);
    }

    g_gl.GenVertexArrays(1, &s_blit_vao);
    g_gl.GenBuffers(1, &s_blit_vbo);
    g_gl.BindVertexArray(s_blit_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    g_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(0));
    g_gl.EnableVertexAttribArray(0);
    g_gl.BindVertexArray(0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Returns 0 so a failing step can end with it directly. Destroying the context takes the GL
// objects made so far with it; the conversion buffer is ordinary memory and is freed here.
int init_fail() {
    std::printf("kestrovan: GL pipeline init failed — falling back to software renderer\n");
    SDL_GL_DestroyContext(static_cast<SDL_GLContext>(g_gl_ctx));
    g_gl_ctx = nullptr;
    g_gl_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Coherence bookkeeping

void pack_grow(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, kW - 1), y1 = std::min(y1, kH - 1);
    if (x0 > x1 || y0 > y1) return;
    if (!s_pack_valid) {
        s_pack_dirty = {x0, y0, x1, y1};
        s_pack_valid = 1;
        return;
    }
    s_pack_dirty.x0 = std::min(s_pack_dirty.x0, x0);
    s_pack_dirty.y0 = std::min(s_pack_dirty.y0, y0);
    s_pack_dirty.x1 = std::max(s_pack_dirty.x1, x1);
    s_pack_dirty.y1 = std::max(s_pack_dirty.y1, y1);
}

void set_gpu_dirty() {
    // In dual-raster mode the twin has drawn the same into the VRAM array, which is then never
    // behind.
    if (!s_cpu_auth_dual) s_gpu_dirty = 1;
}

// Rectangles are joined only where the union is exact, because an upload copies the VRAM array and
// pixels nobody wrote may be stale there. (0,0)-(15,15) followed by (16,0)-(31,15) has the same
// rows and touches, so it becomes (0,0)-(31,15). Corners that merely touch stay separate. The
// origin must not be negative; just the far edges are clipped.
void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, kW - 1), y1 = std::min(y1, kH - 1);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; i++) {
        Rect& r = s_up_rects[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = {x0, y0, x1, y1};
            return;
        }
        if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && x1 + 1 >= r.x0) {
            r.x0 = std::min(r.x0, x0), r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && y1 + 1 >= r.y0) {
            r.y0 = std::min(r.y0, y0), r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (s_up_nrects == kUpMax) {
        // With a live pipeline a full queue is uploaded, not collapsed into a bounding box, which
        // would take in stale pixels.
        if (g_gl_raster_ok) {
            flush_cpu_upload();
        } else {
            // Without a pipeline nothing is drawn by the GPU, and activate_pipeline empties the
            // queue anyway, so one bounding box will do.
            Rect b{x0, y0, x1, y1};
            for (int i = 0; i < s_up_nrects; i++) {
                b.x0 = std::min(b.x0, s_up_rects[i].x0), b.y0 = std::min(b.y0, s_up_rects[i].y0);
                b.x1 = std::max(b.x1, s_up_rects[i].x1), b.y1 = std::max(b.y1, s_up_rects[i].y1);
            }
            s_up_rects[0] = b;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {x0, y0, x1, y1};
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // Transfers wrap at the VRAM edges, so up to four rectangles are queued. With x = 1000 and w =
    // 48, wa is 24: columns 1000 to 1023 and then 0 to 23.
    const int x0 = x & 1023, y0 = y & 511;
    w = std::min(w, kW), h = std::min(h, kH);
    const int wa = std::min(w, kW - x0), ha = std::min(h, kH - y0);
    up_add(x0, y0, x0 + wa - 1, y0 + ha - 1);
    if (w > wa) up_add(0, y0, w - wa - 1, y0 + ha - 1);
    if (h > ha) up_add(x0, 0, x0 + wa - 1, h - ha - 1);
    if (w > wa && h > ha) up_add(0, 0, w - wa - 1, h - ha - 1);
}

// The common ground between passes. Clears and framebuffer blits rely on the scissor test being
// off here; the stencil mask and blend colour are not reset, so each pass sets those it uses.
void restore_state() {
    g_gl.Disable(GL_BLEND);
    g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Needs s_blit_vao bound, as begin_blit leaves it. The corners stay in the buffer, so a second
// pass over the same area needs just another DrawArrays.
void blit_quad(float x0, float y0, float x1, float y1) {
    const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

// Draws without testing and writes ref to bit 0 wherever a fragment survives. One draw has one
// reference, which is why uploads need a pass for 0 and another for 1.
void stencil_always(int ref) {
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    g_gl.StencilFunc(GL_ALWAYS, ref, 1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

bool perf_diag() {
    // The environment is read on the first call and the answer kept; -1 means not read yet. An
    // empty value or one starting with 0 counts as off.
    if (s_perf_diag < 0) {
        const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_perf_diag = v && *v && *v != '0';
    }
    return s_perf_diag != 0;
}

// The blit program over the hi-res target: one texel of src per pixel at (pixel / div + offset).
void begin_blit(GLuint src, float div, int maskset) {
    const int s = g_gl_scale;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.Viewport(0, 0, kW * s, kH * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.UseProgram(s_blit_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, src);
    g_gl.Uniform1i(s_blit_u_src, 0);
    // Converts target pixels to texels of the source: the scale for the native-size upload
    // texture, 1 for the scratch image, which has the target's own size.
    g_gl.Uniform1f(s_blit_u_div, div);
    g_gl.Uniform2f(s_blit_u_off, 0.0f, 0.0f);
    g_gl.Uniform1i(s_blit_u_maskset, maskset);
    g_gl.BindVertexArray(s_blit_vao);
}

void flush_cpu_upload() {
    if (!g_gl_raster_ok || s_up_nrects == 0) return;
    GlPerfSpan span(&g_gl_perf_frame.cpu_flush_ns);
    // Waiting primitives were issued before these writes, so they are drawn first. They also
    // sample the 16-bit image that is about to be overwritten.
    flush_flat_batch();
    flush_tex_batch();
    Rect rects[kUpMax];
    const int n = s_up_nrects;
    // Works from a copy and empties the queue at once, so anything queued later starts a new list.
    std::memcpy(rects, s_up_rects, sizeof(Rect) * n);
    s_up_nrects = 0;
    s_upload_flushes++;
    const bool diag = perf_diag();
    uint64_t t0 = diag ? SDL_GetPerformanceCounter() : 0, conv = 0, up = 0;
    uint64_t pixels = 0;
    for (int i = 0; i < n; i++) {
        const Rect& r = rects[i];
        gl_coh_record(1, r.x0, r.y0, r.x1, r.y1);
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        pixels += static_cast<uint64_t>(w) * h;
        const uint64_t c0 = diag ? SDL_GetPerformanceCounter() : 0;
        for (int y = 0; y < h; y++) {
            const uint16_t* src = s_vram + (r.y0 + y) * kW + r.x0;
            uint32_t* dst = s_conv + y * w;
            for (int x = 0; x < w; x++) {
                const uint32_t p = src[x];
                // Puts the five bits of each channel in the top of a byte and the mask bit in
                // alpha. 0x801F, full red with the mask bit, becomes 0xFF0000F8. The low three
                // bits stay 0.
                dst[x] = ((p & 31) << 3) | (((p >> 5) & 31) << 11) | (((p >> 10) & 31) << 19) | (p & 0x8000 ? 0xFF000000u : 0);
            }
        }
        const uint64_t c1 = diag ? SDL_GetPerformanceCounter() : 0;
        g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
        // Rows of the VRAM array are 1024 pixels apart however narrow the rectangle is, whereas
        // s_conv was filled without gaps. The setting goes back to 0 so that the next upload from
        // s_conv is read correctly.
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, kW);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                           s_vram + r.y0 * kW + r.x0);
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        const uint64_t c2 = diag ? SDL_GetPerformanceCounter() : 0;
        conv += c1 - c0, up += c2 - c1;
    }
    const uint64_t t1 = diag ? SDL_GetPerformanceCounter() : 0;
    const int s = g_gl_scale;
    // The 16-bit image is current now, so uploads need no packing. What remains is to enlarge the
    // same pixels into the hi-res target.
    begin_blit(s_up_tex, static_cast<float>(s), 0);
    for (int i = 0; i < n; i++) {
        const Rect& r = rects[i];
        g_gl.Scissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        // The first pass leaves stencil 0, the second stencil 1, and the pass uniform tells the
        // shader which of them is running. Together they bring bit 0 into line with the uploaded
        // mask bits, even where older drawing had set it.
        stencil_always(0);
        g_gl.Uniform1i(s_blit_u_stp, 1);
        blit_quad(static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 + 1),
                  static_cast<float>(r.y1 + 1));
        stencil_always(1);
        g_gl.Uniform1i(s_blit_u_stp, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    }
    restore_state();
    if (diag) {
        // Running totals: flushes, rectangles, pixels, then performance-counter ticks for
        // conversion, texture upload and the enlarging blit.
        s_rt_up_diag[0]++;
        s_rt_up_diag[1] += n;
        s_rt_up_diag[2] += pixels;
        s_rt_up_diag[3] += conv;
        s_rt_up_diag[4] += up;
        s_rt_up_diag[5] += SDL_GetPerformanceCounter() - t1;
        (void)t0;
    }
}

void pack_flush() {
    if (!s_pack_valid || !g_gl_raster_ok) return;
    const Rect r = s_pack_dirty;
    gl_coh_record(6, r.x0, r.y0, r.x1, r.y1);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    g_gl.Viewport(0, 0, kW, kH);
    g_gl.Enable(GL_SCISSOR_TEST);
    // The scissor box limits the work to the pending area; the three vertices that follow carry no
    // data and leave placement to the shader.
    g_gl.Scissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(s_pack_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, g_gl_hr_tex);
    g_gl.Uniform1i(s_pack_u_hr, 0);
    g_gl.Uniform1i(s_pack_u_scale, g_gl_scale);
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    restore_state();
    s_pack_valid = 0;
}

void ensure_cpu() {
    // Order matters. A primitive's box enters the pending area when it is issued, so packing
    // before the batches are drawn would mark it done without its pixels. Queued CPU writes must
    // be up as well, because the read-back overwrites the entire VRAM array.
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
    pack_flush();
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(0, 0, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_vram);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    s_readbacks++;
    gl_coh_record(7, 0, 0, kW - 1, kH - 1);
    // The array and the GPU now agree, which is the condition for starting a new journal.
    journal_checkpoint();
}

void readback_if_needed() {
    if (!g_gl_raster_ok || !s_gpu_dirty) return;
    // Dual-raster mode may be entered with the flag set; the array is right already, so the flag
    // is just dropped.
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        return;
    }
    ensure_cpu();
}

void grow_d24_band(const GpuDisplayInfo& d) {
    // VRAM columns are 16 bits wide and a 24-bit pixel takes one and a half: 320 pixels need (960
    // + 1) >> 1 = 480 columns. Degenerate modes still give a band of at least 8 x 1.
    const int dw = std::max(8, (d.width * 3 + 1) >> 1), dh = std::max(1, d.height);
    const int x0 = d.display_x & 1023, y0 = d.display_y & 511;
    const Rect r{x0, y0, std::min(x0 + dw - 1, kW - 1), std::min(y0 + dh - 1, kH - 1)};
    if (!s_d24_valid) {
        s_d24_skip_fb = r;
        s_d24_valid = 1;
        return;
    }
    s_d24_skip_fb.x0 = std::min(s_d24_skip_fb.x0, r.x0), s_d24_skip_fb.y0 = std::min(s_d24_skip_fb.y0, r.y0);
    s_d24_skip_fb.x1 = std::max(s_d24_skip_fb.x1, r.x1), s_d24_skip_fb.y1 = std::max(s_d24_skip_fb.y1, r.y1);
}

// Runs on CPU writes, after the VRAM array is written and before the write is queued for upload. A
// mode change is therefore noticed at the first write that follows it, and the band cleared on
// leaving cannot wipe that write, which is uploaded later.
void depth24_upload_policy() {
    const int d24 = gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        // Queued CPU writes go to the GPU before the switch: the band cleared on leaving covers only
        // what the display showed, and a later read-back would otherwise bring back stale pixels.
        flush_cpu_upload();
        // Pixels held only by the GPU are fetched now, because the video frames to come will be
        // missing from it.
        readback_if_needed();
        s_up_nrects = 0;
        s_d24_valid = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        if (g_gl_raster_ok) {
            if (s_d24_valid) {
                flush_flat_batch();
                flush_tex_batch();
                const int s = g_gl_scale;
                const Rect b = s_d24_skip_fb;
                g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
                // The GPU images never got the skipped frames and still show what was there
                // before. Both are blackened over the band: the hi-res target in render pixels,
                // then the 16-bit image in VRAM pixels.
                g_gl.Enable(GL_SCISSOR_TEST);
                g_gl.Scissor(b.x0 * s, b.y0 * s, (b.x1 - b.x0 + 1) * s, (b.y1 - b.y0 + 1) * s);
                g_gl.ClearColor(0, 0, 0, 0);
                g_gl.StencilMask(0xFF);
                g_gl.ClearStencil(0);
                g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
                g_gl.Scissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
                const GLuint zero[4] = {0, 0, 0, 0};
                g_gl.ClearBufferuiv(GL_COLOR, 0, zero);
                restore_state();
                pack_grow(b.x0, b.y0, b.x1, b.y1);
                gl_mark_present_dirty(b.x0, b.y0, b.x1, b.y1);
                jr(J_BAND_CLEAR, {b.x0, b.y0, b.x1, b.y1});
                s_d24_valid = 0;
            }
            // Writes queued during 24-bit mode go up after the clear, so they land on top of it.
            flush_cpu_upload();
        }
        gpu_depth24_upload_span_reset();
        gl_present_on_depth24_leave();
        s_depth24_skip_up = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

void hr_begin() {
    const int s = g_gl_scale;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.Viewport(0, 0, kW * s, kH * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    // The drawing area has inclusive corners; a reversed one gives a size of 0 and hides
    // everything. It is read at flush time, not when the primitive was issued, so
    // glb_set_draw_area has to flush before it changes the area.
    g_gl.Scissor(s_area_x1 * s, s_area_y1 * s, std::max(0, s_area_x2 - s_area_x1 + 1) * s,
                 std::max(0, s_area_y2 - s_area_y1 + 1) * s);
}

void apply_psx_blend(int mode) {
    // In all four modes alpha is replaced by the source alpha, since it carries the mask bit and
    // must not be mixed. With B = 100 and F = 200 on a 255 scale the modes give 150, 255 (300
    // clamped), 0 (-100 clamped) and 150.
    g_gl.Enable(GL_BLEND);
    switch (mode & 3) {
    case 0:  // B/2 + F/2
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
        g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:  // B + F
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:  // B - F
        // Reverse subtract computes destination minus source; plain subtract would give F - B.
        g_gl.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:  // B + F/4
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        g_gl.BlendColor(0.25f, 0.25f, 0.25f, 0.25f);
        g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

// Stencil bit 0 mirrors the mask bit: checked primitives need EQUAL 0; written bits follow op.
void apply_mask_stencil(GLenum op, int ref) {
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    // A pixel that passes the check has bit 0 clear, and the reference has to be 0 for the
    // comparison, so GL_REPLACE could write nothing but 0. The bit is set by inverting it. Without
    // a check the reference is free and is written directly.
    if (s_mask_check) {
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, op);
    } else {
        g_gl.StencilFunc(GL_ALWAYS, ref, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// ---------------------------------------------------------------------------------------------
// Wide targets

void set_uniform_f(GLint loc, float v) {
    if (loc >= 0) g_gl.Uniform1f(loc, v);
}

// Width of the 4:3 picture in VRAM columns: a 426-wide target with margins of 53 leaves 320.
int wide_inner() { return g_wide_w - 2 * g_wide_off; }

int wide_slot_of(int base) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; i++)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return i;
    return -1;
}

void wide_free_all() {
    for (int i = 0; i < kWideSlots; i++) {
        // With the context gone the names mean nothing, so they are dropped without a GL call.
        if (s_wide_fbo[i] && g_gl_ctx) {
            g_gl.DeleteFramebuffers(1, &s_wide_fbo[i]);
            g_gl.DeleteTextures(1, &s_wide_tex[i]);
            g_gl.DeleteRenderbuffers(1, &s_wide_rb[i]);
        }
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
    }
    g_wide_cur = 0;
}

// The target of a frame buffer, made on first use (cleared to transparent black, stencil 0); 0 when
// all four slots are taken or the framebuffer cannot be built.
GLuint wide_fbo_for(int base) {
    if (g_wide_w <= 0) return 0;
    if (const int i = wide_slot_of(base); i >= 0) return s_wide_fbo[i];
    // Takes the first free slot. Slots are not reclaimed one by one; wide_free_all empties them
    // together when the width changes or the feature is turned off.
    for (int i = 0; i < kWideSlots; i++) {
        if (s_wide_fbo[i]) continue;
        const int s = g_gl_scale;
        GLuint tex = gl_make_texture(GL_RGBA8, g_wide_w * s, kH * s, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        GLuint rb = 0;
        g_gl.GenRenderbuffers(1, &rb);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
        g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, g_wide_w * s, kH * s);
        g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        const GLuint fbo = make_fbo(tex, rb);
        // A refused framebuffer gives back its texture and buffer, and the slot stays free because
        // its fields are filled in only after success.
        if (!fbo) {
            g_gl.DeleteTextures(1, &tex);
            g_gl.DeleteRenderbuffers(1, &rb);
            return 0;
        }
        clear_target(fbo);
        s_wide_tex[i] = tex, s_wide_rb[i] = rb, s_wide_fbo[i] = fbo, s_wide_base[i] = base;
        return fbo;
    }
    return 0;
}

// Whether what spans [minx, maxx] is drawn into the selected wide target too. With the fast path,
// primitives wholly inside the 4:3 centre are left to the centre refresh from the hi-res target.
bool wide_pass_wanted(bool stretch, float minx, float maxx) {
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1) return false;
    // With base 0 and an inner width of 320, a batch spanning 10 to 300 is skipped, while one
    // reaching 319.5 rounds up to 320 and is drawn. Stretched content is drawn in any case, since
    // stretching can push it out into the margins.
    return !(s_wide_fast && !stretch && std::floor(minx) >= g_wide_cur_base &&
             std::ceil(maxx) < g_wide_cur_base + wide_inner());
}

// Backdrops are stretched about the centre of the 4:3 picture: gate 2 (textured edges) stretches
// only what lies outside the centre band.
void wide_set_bd_scale(int gate, const VramPosLocs& l) {
    const int inner = wide_inner();
    float xscale = 1.0f, xcenter = 0.0f;
    if (gate && g_ws_bd_stretch_on && g_wide_w > 0 && inner > 0) {
        // A percentage below 100 means automatic, the ratio of the two widths: 426 / 320 =
        // 1.33125.
        const float factor = g_ws_bd_stretch_pct >= 100 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                                         : static_cast<float>(g_wide_w) / static_cast<float>(inner);
        xcenter = static_cast<float>(g_wide_cur_base) + static_cast<float>(inner) * 0.5f;
        // The sign carries the mode to the shader: a negative scale marks textured edges, a
        // positive one a full stretch. The magnitude is the factor either way.
        if (gate == 2)
            xscale = -(g_ws_tex_edge_pct >= 100 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : factor);
        else
            xscale = factor;
    }
    set_uniform_f(l.xscale, xscale);
    set_uniform_f(l.xcenter, xcenter);
}

// The program in use draws into the selected wide target: the drawing area's rows, every column.
uint64_t s_wide_pass_start;

void wide_target_begin(int gate, const VramPosLocs& l) {
    g_gl_perf_frame.mirror_passes++;
    if (g_gl_perf_on) {
        s_wide_pass_start = gl_perf_now_ns();
        gl_perf_mirror_begin();
    }
    const int s = g_gl_scale;
    // The program must already be in use, since the calls after this set its uniforms.
    if (s_ws_ablate != 3) g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    g_gl.Viewport(0, 0, g_wide_w * s, kH * s);
    const int y1 = std::clamp(s_area_y1, 0, kH - 1), y2 = std::clamp(s_area_y2, 0, kH - 1);
    g_gl.Enable(GL_SCISSOR_TEST);
    // Columns are left open because the drawing area normally ends at the 4:3 picture, and
    // clipping to it would cut the margins off. The rows still follow it.
    g_gl.Scissor(0, y1 * s, g_wide_w * s, std::max(0, y2 - y1 + 1) * s);
    // Moves a VRAM column to its place in the target: with base 320 and a margin of 53, column 330
    // lands at 330 - 320 + 53 = 63.
    set_uniform_f(l.xoff, static_cast<float>(g_wide_off - g_wide_cur_base));
    set_uniform_f(l.xhalf, static_cast<float>(g_wide_w) * 0.5f);
    wide_set_bd_scale(gate, l);
}

void wide_target_end(const VramPosLocs& l) {
    // Hi-res passes do not set these uniforms themselves, so the plain VRAM mapping has to be put
    // back before the program is used again.
    set_uniform_f(l.xscale, 1.0f);
    set_uniform_f(l.xcenter, 0.0f);
    set_uniform_f(l.xoff, 0.0f);
    set_uniform_f(l.xhalf, 512.0f);
    if (s_ws_ablate != 3) g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
    if (g_gl_perf_on) {
        g_gl_perf_frame.cpu_wide_ns += gl_perf_now_ns() - s_wide_pass_start;
        gl_perf_mirror_end();
    }
}

// The gate of a textured primitive or line: whether it belongs to the backdrop (2: textured edge).
int backdrop_decide(int minx, int maxx, bool line) {
    if (line && gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
    const int inner = wide_inner(), base = g_wide_cur_base;
    // Judged by position: an untagged primitive counts as backdrop if it stays within the 4:3
    // picture widened by the threshold. With base 0, inner width 320 and threshold 24, that is -24
    // to 344.
    return inner > 0 && !psx_ws_prim_is_tagged() && minx >= base - g_ws_bd_phase_thresh &&
           maxx <= base + inner + g_ws_bd_phase_thresh;
}

int backdrop_gate(int minx, int maxx, bool line) {
    // Gate 0 means ordinary placement. Nothing is noted when stretching is off or no wide width is
    // configured.
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return 0;
    const int gate = backdrop_decide(minx, maxx, line);
    psx_ws_bdg_note(gate, g_wide_cur != 0, g_wide_cur_base, g_wide_w, g_wide_off);
    return gate;
}

// Rows [y, y + h) of a wide target, columns [c0, c1) at render scale, to one colour and mask bit.
void wide_clear_cols(GLuint fbo, int y, int h, int c0, int c1, uint16_t c) {
    const int s = g_gl_scale;
    const int r0 = std::max(0, y * s), r1 = std::min((y + h) * s, kH * s);
    if (r1 <= r0 || c1 <= c0) return;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(c0, r0, c1 - c0, r1 - r0);
    g_gl.ClearColor((c & 31) / 31.0f, ((c >> 5) & 31) / 31.0f, ((c >> 10) & 31) / 31.0f, c & 0x8000 ? 1.0f : 0.0f);
    // Clears ignore the stencil test but obey its write mask. The stencil value follows the
    // colour's mask bit, so later mask checks see these rows as they would in VRAM.
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(c & 0x8000 ? 1 : 0);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    restore_state();
}

// The 4:3 centre of a wide target comes from the hi-res target, which holds everything drawn there.
void wide_blit_center(int slot) {
    const int inner = wide_inner(), s = g_gl_scale, base = s_wide_base[slot];
    if (!s_wide_fast || inner <= 0) return;
    // A picture that sticks out of VRAM is cut at its edges, and d0 moves by the same amount so
    // that the rest stays aligned. Just colour is copied; the target's stencil is left as it was.
    const int x0 = std::max(base, 0), x1 = std::min(base + inner, kW);
    if (x1 <= x0) return;
    const int d0 = g_wide_off + (x0 - base);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide_fbo[slot]);
    g_gl.BlitFramebuffer(x0 * s, 0, x1 * s, kH * s, d0 * s, 0, (d0 + x1 - x0) * s, kH * s, GL_COLOR_BUFFER_BIT,
                         GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows of a wide target as 0xFFRRGGBB into dst (byte pitch); the number of pixels copied.
int wide_read_rows(int slot, int r0, int n, uint32_t* dst, int pitch) {
    const int W = g_wide_w * g_gl_scale;
    if (n <= 0 || W <= 0) return 0;
    std::vector<uint32_t> tmp;
    try {
        // Allocated before any GL work, so running out of memory returns 0 with nothing changed.
        tmp.resize(static_cast<size_t>(W) * n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Pending drawing has to reach the hi-res target before the centre is copied from it, and the
    // centre has to be in place before the rows are read.
    gl_flush_all_pending();
    wide_blit_center(slot);
    g_gl.Finish();
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[slot]);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, r0, W, n, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, tmp.data());
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int k = 0; k < n; k++) {
        uint32_t* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + static_cast<std::ptrdiff_t>(k) * pitch);
        const uint32_t* src = tmp.data() + static_cast<size_t>(k) * W;
        // The stored alpha is the mask bit, not opacity, so it is overwritten for display.
        for (int i = 0; i < W; i++) o[i] = src[i] | 0xFF000000u;
    }
    return W * n;
}

void flush_flat_batch() {
    if (s_fb_n == 0) return;
    hr_begin();
    if (s_fb_semi < 0) g_gl.Disable(GL_BLEND);
    else apply_psx_blend(s_fb_semi);
    // Checking uses the current setting, whereas setting uses the batch's own flag. That is why
    // glb_set_mask_bits flushes when the check changes but not when the set bit does.
    apply_mask_stencil(s_fb_mask ? GL_INVERT : GL_KEEP, s_fb_mask);
    g_gl.UseProgram(s_geo_prog);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(FlatVtx)) * s_fb_n, s_fb, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_TRIANGLES, 0, s_fb_n);
    // With stretching on, flat batches skip the inside-the-centre shortcut even though they are
    // drawn at gate 0. The vertices are still in the buffer, so the second target costs one more
    // draw call.
    if (wide_pass_wanted(g_ws_bd_stretch_on != 0, s_fb_minx, s_fb_maxx)) {
        wide_target_begin(0, s_geo_u);
        if (s_ws_ablate != 2) g_gl.DrawArrays(GL_TRIANGLES, 0, s_fb_n);
        wide_target_end(s_geo_u);
    }
    restore_state();
    s_fb_n = 0;
    // -2 matches no blend mode, so it cannot be mistaken for the state of an open batch.
    s_fb_semi = -2;
}

// Draws the vertices already in the buffer, once for the hi-res target and perhaps again for a
// wide one. One, two or more passes are needed because blending and stencil settings are fixed for
// a draw call, while a texture can mix texels that need different ones.
void tex_batch_draw_passes(int n) {
    const int mode = s_tb_semi;
    g_gl.Uniform1i(s_tex_u_semimode, mode < 0 ? 0 : mode);
    const GLenum op = s_tb_mask ? GL_INVERT : GL_KEEP;
    if (mode == -1) {
        g_gl.Disable(GL_BLEND);
        apply_mask_stencil(op, s_tb_mask);
        g_gl.Uniform1i(s_tex_u_semipass, 0);
        g_gl.DrawArrays(GL_TRIANGLES, 0, n);
        // While checking is on, the stencil must be exact for the next primitive. The colours are
        // in place, so a second pass with colour writes off adds the mask bits that came from the
        // texture.
        if (s_mask_check) {
            g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            apply_mask_stencil(GL_INVERT, 1);
            g_gl.Uniform1i(s_tex_u_semipass, 2);
            g_gl.DrawArrays(GL_TRIANGLES, 0, n);
            g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!s_tb_mask) {
            // Stencil 0 was written for every texel, including those with their own mask bit, so
            // the mirror may now be wrong. With the mask-set flag on, 1 was written and is right.
            s_stencil_valid = 0;
        }
    } else if (mode <= 3) {
        g_gl.Disable(GL_BLEND);
        apply_mask_stencil(op, s_tb_mask);
        // The first pass draws the texels that do not blend, the second blends the rest over the
        // frame. The second writes stencil 1 because blended texels are the ones whose mask bit is
        // set.
        g_gl.Uniform1i(s_tex_u_semipass, 1);
        g_gl.DrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(mode);
        apply_mask_stencil(GL_INVERT, 1);
        g_gl.Uniform1i(s_tex_u_semipass, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, n);
    } else {
        g_gl.Enable(GL_BLEND);
        g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The result is F + B x factor, with the factor taken from the shader's second output.
        // Blended and plain texels can therefore share one pass. This mode is chosen only with
        // checking off, so no stencil test is lost.
        g_gl.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (s_tb_mask) apply_mask_stencil(GL_INVERT, 1);
        else g_gl.Disable(GL_STENCIL_TEST);
        g_gl.Uniform1i(s_tex_u_semipass, 0);
        g_gl.DrawArrays(GL_TRIANGLES, 0, n);
        if (!s_tb_mask) s_stencil_valid = 0;
    }
}

void flush_tex_batch() {
    if (s_tb_n == 0) return;
    hr_begin();
    g_gl.UseProgram(s_tex_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    // Sampling reads the 16-bit image, not the target being drawn. Areas drawn but not yet packed
    // would look old, which textured_prim has already ruled out for these triangles.
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    g_gl.Uniform1i(s_tex_u_vram, 0);
    g_gl.Uniform4i(s_tex_u_twin, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]);
    g_gl.Uniform1i(s_tex_u_maskset, s_tb_mask);
    g_gl.Uniform1i(s_tex_u_filter, s_tb_filter);
    g_gl.BindVertexArray(s_tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(TexVtx)) * s_tb_n, s_tb, GL_STREAM_DRAW);
    tex_batch_draw_passes(s_tb_n);
    if (wide_pass_wanted(s_tb_gate != 0, s_tb_minx, s_tb_maxx)) {
        wide_target_begin(s_tb_gate, s_tex_u);
        if (s_ws_ablate != 2) tex_batch_draw_passes(s_tb_n);
        wide_target_end(s_tex_u);
    }
    restore_state();
    s_batch_total++;
    g_gl_perf_frame.batches++;
    s_tb_n = 0;
    s_tb_semi = -2;
}

// Bounding box of a primitive into the pending-pack region and the coherence ring.
void mark_prim_dirty(int minx, int miny, int maxx, int maxy) {
    s_scene_prims++;
    g_gl_perf_frame.prims++;
    // Precise corners can lie a fraction beyond the integer ones, so the box gets one more column
    // and row.
    if (s_pc_valid) maxx++, maxy++;
    const int ux0 = minx, uy0 = miny, ux1 = maxx, uy1 = maxy;
    minx = std::max({minx, s_area_x1, 0}), miny = std::max({miny, s_area_y1, 0});
    maxx = std::min({maxx, s_area_x2, kW - 1}), maxy = std::min({maxy, s_area_y2, kH - 1});
    if (minx <= maxx && miny <= maxy) pack_grow(minx, miny, maxx, maxy);
    set_gpu_dirty();
    // The ring keeps the box before clipping to the drawing area, which shows what was asked for.
    // It also marks the presentation tiles, so these may cover more than was drawn.
    gl_coh_record(5, ux0, uy0, ux1, uy1);
}

// Gives the same levels as an upload: 16 becomes 128 / 255, and 31 becomes 248 / 255 rather than
// 1.
float c5f(uint16_t c, int shift) { return static_cast<float>(((c >> shift) & 31) << 3) / 255.0f; }

void flat_prim(const int* xs, const int* ys, const uint16_t* cols) {
    // Flat and textured triangles wait in separate arrays, so the other kind is flushed before one
    // is added. At most one batch holds triangles at a time, which keeps the drawing order.
    flush_tex_batch();
    flush_cpu_upload();
    mark_prim_dirty(std::min({xs[0], xs[1], xs[2]}), std::min({ys[0], ys[1], ys[2]}), std::max({xs[0], xs[1], xs[2]}),
                    std::max({ys[0], ys[1], ys[2]}));
    const int semi = s_semi_en ? s_semi_mode : -1;
    // A batch is one draw call with one blend mode and one mask setting. The drawing area and the
    // mask check are not compared, because their setters flush.
    if (s_fb_n && (s_fb_semi != semi || s_fb_mask != s_mask_set)) flush_flat_batch();
    if (s_fb_n > kBatchMax - 3) flush_flat_batch();
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    // Starts the x extent beyond any real coordinate, so the first vertex sets both ends.
    if (s_fb_n == 0) s_fb_minx = 1e30f, s_fb_maxx = -1e30f;
    for (int i = 0; i < 3; i++) {
        FlatVtx& v = s_fb[s_fb_n++];
        v.x = s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]);
        s_fb_minx = std::min(s_fb_minx, v.x), s_fb_maxx = std::max(s_fb_maxx, v.x);
        v.y = s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]);
        v.r = c5f(cols[i], 0), v.g = c5f(cols[i], 5), v.b = c5f(cols[i], 10);
        v.a = s_mask_set ? 1.0f : 0.0f;
    }
}

// The coordinates are not const because triangle_limits may shift u and v. limits points to the
// caller's array and is read before textured_prim returns; null means the bounds are to be worked
// out from the corners.
struct TexPrim {
    int x[3], y[3], u[3], v[3];
    float r[3], g[3], b[3];
    uint16_t clut_x, clut_y, texpage;
    int raw;
    const int* limits;  // given for rectangles
};

bool overlaps(const Rect& r, int x0, int y0, int x1, int y1) {
    return r.x0 <= x1 && x0 <= r.x1 && r.y0 <= y1 && y0 <= r.y1;
}

// Sampling bounds of one axis; coordinates may be raised by one for decreasing gradients.
void axis_bounds(int* c, int g, int out[2]) {
    int mn = std::min({c[0], c[1], c[2]}), mx = std::max({c[0], c[1], c[2]});
    // The far texel is not sampled when coordinates grow: 0, 16, 0 gives bounds 0 to 15. When they
    // fall, 16, 0, 16 becomes 17, 1, 17 with bounds 1 to 16. A zero gradient leaves the corner
    // values as they are.
    if (g > 0 && mn < mx) mx--;
    if (g < 0 && mn < mx) {
        mn++;
        for (int i = 0; i < 3; i++) c[i]++;
    }
    // Within one block of 256 the bounds are kept to 8 bits. A span that crosses into another
    // block wraps inside the page, so any texel may be needed and the bounds open to 0 to 255.
    if ((mn >> 8) == (mx >> 8)) out[0] = mn & 255, out[1] = mx & 255;
    else out[0] = 0, out[1] = 255;
}

void triangle_limits(TexPrim& p, int lim[4]) {
    const int* x = p.x;
    const int* y = p.y;
    // Twice the signed area. Its sign tells the winding; 0 means the corners lie on a line and
    // there is no gradient to find.
    const long a = static_cast<long>(x[1] - x[0]) * (y[2] - y[0]) - static_cast<long>(x[2] - x[0]) * (y[1] - y[0]);
    const auto grad = [&](const int* c) {
        const long gx = static_cast<long>(c[0]) * (y[1] - y[2]) + static_cast<long>(c[1]) * (y[2] - y[0]) +
                        static_cast<long>(c[2]) * (y[0] - y[1]);
        const long gy = static_cast<long>(c[0]) * (x[2] - x[1]) + static_cast<long>(c[1]) * (x[0] - x[2]) +
                        static_cast<long>(c[2]) * (x[1] - x[0]);
        // A direction is reported only if the coordinate changes along one screen axis alone. For
        // corners (0,0), (16,0), (0,16) with u = 0, 16, 0, gx is 256 and gy is 0, so u grows.
        // Rotated or skewed textures give 0 and keep their full bounds.
        long g = gx == 0 ? gy : gy == 0 ? gx : 0;
        // The opposite winding flips the sign of both sums, so it is undone here.
        if (a < 0) g = -g;
        return g > 0 ? 1 : g < 0 ? -1 : 0;
    };
    const int gu = a ? grad(p.u) : 0, gv = a ? grad(p.v) : 0;
    int ub[2], vb[2];
    axis_bounds(p.u, gu, ub);
    axis_bounds(p.v, gv, vb);
    lim[0] = ub[0], lim[1] = vb[0], lim[2] = ub[1], lim[3] = vb[1];
}

void textured_prim(TexPrim& p) {
    s_scene_prims_tex++;
    // Page position from the low five bits. For 0x11A, x is 10 x 64 = 640, y is 256 and the depth
    // field is 2, meaning 16-bit texels.
    const int tpx = (p.texpage & 15) * 64, tpy = ((p.texpage >> 4) & 1) * 256;
    int depth = (p.texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    // Textures often arrive just before they are used, so queued writes must reach the 16-bit
    // image first.
    flush_cpu_upload();
    if (s_pack_valid) {
        // A page is 256 texels wide, which is 64 VRAM columns at 4 bits, 128 at 8 bits and 256 at
        // 16 bits.
        const int pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        bool hit = overlaps(s_pack_dirty, tpx, tpy, tpx + pw - 1, tpy + 255);
        if (depth < 2) hit = hit || overlaps(s_pack_dirty, p.clut_x, p.clut_y, p.clut_x + (depth ? 255 : 15), p.clut_y);
        // The page or palette may have been drawn by the GPU since the last pack. The batches go
        // first, because the pending area can include triangles that are not drawn yet.
        if (hit) {
            flush_flat_batch();
            flush_tex_batch();
            pack_flush();
        }
    }
    // The triangle's own box is added after the test above. Added earlier, it could be packed and
    // cleared before the triangle had been drawn.
    mark_prim_dirty(std::min({p.x[0], p.x[1], p.x[2]}), std::min({p.y[0], p.y[1], p.y[2]}),
                    std::max({p.x[0], p.x[1], p.x[2]}), std::max({p.y[0], p.y[1], p.y[2]}));
    flush_flat_batch();
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    const int gate = backdrop_gate(std::min({p.x[0], p.x[1], p.x[2]}), std::max({p.x[0], p.x[1], p.x[2]}), false);
    const int semi = s_semi_en ? s_semi_mode : -1;
    int mode = -1;
    if (semi < 0) {
        if (s_tb_n) {
            int reason = -1;
            if (s_tb_semi >= 0) reason = 1;
            else if (s_tb_mask != s_mask_set) reason = 2;
            else if (s_tb_filter != s_tex_filter) reason = 3;
            else if (s_tb_gate != gate) reason = 4;
            else if (std::memcmp(s_tb_twin, twin, sizeof twin) != 0) reason = 5;
            else if (s_tb_n > kBatchMax - 3) reason = 6;
            if (reason >= 0) {
                s_batch_reason[reason]++;
                flush_tex_batch();
            }
        }
    } else {
        // Subtraction needs another blend equation, which cannot change from pixel to pixel, and
        // mask checking needs exact stencil values. Those cases keep their mode and use two
        // passes; modes 0, 1 and 3 without checking become 4.
        mode = (s_mask_check || semi == 2) ? semi : 4;
        if (s_tb_n) {
            s_batch_reason[0]++;
            flush_tex_batch();
        }
    }
    // The settings are copied when the batch opens, so changing the filter, texture window or
    // mask-set flag later needs no flush in their setters.
    if (s_tb_n == 0) {
        s_tb_semi = mode;
        s_tb_mask = s_mask_set;
        s_tb_filter = s_tex_filter;
        s_tb_gate = gate;
        std::memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_minx = 1e30f, s_tb_maxx = -1e30f;
    }
    int lim[4];
    if (p.limits) std::memcpy(lim, p.limits, sizeof lim);
    else triangle_limits(p, lim);
    for (int i = 0; i < 3; i++) {
        TexVtx& v = s_tb[s_tb_n++];
        v.x = s_pc_valid ? s_pc_x[i] : static_cast<float>(p.x[i]);
        v.y = s_pc_valid ? s_pc_y[i] : static_cast<float>(p.y[i]);
        s_tb_minx = std::min(s_tb_minx, v.x), s_tb_maxx = std::max(s_tb_maxx, v.x);
        v.u = static_cast<float>(p.u[i]), v.v = static_cast<float>(p.v[i]);
        v.r = p.r[i], v.g = p.g[i], v.b = p.b[i], v.a = 1.0f;
        v.tpx = static_cast<float>(tpx), v.tpy = static_cast<float>(tpy);
        v.clx = p.clut_x, v.cly = p.clut_y;
        v.depth = static_cast<float>(depth), v.raw = static_cast<float>(p.raw);
        for (int k = 0; k < 4; k++) v.lim[k] = static_cast<float>(lim[k]);
        // 0 for opaque, otherwise the blend mode plus one, so mode 0 stays distinguishable from no
        // blending.
        v.semi = semi < 0 ? 0.0f : static_cast<float>(semi + 1);
        v.q = s_pq_valid ? s_pq[i] : 0.0f;
    }
    // A semi-transparent triangle is drawn at once and alone. In a shared two-pass batch, all
    // first passes would run before any second pass, and overlapping triangles would blend in the
    // wrong order.
    if (semi >= 0) flush_tex_batch();
}

bool gl_side() { return g_gl_raster_ok != 0; }
// The twin also draws when there is no pipeline, which includes the time a context is being built,
// so the picture is complete even if the build fails.
bool sw_twin_draws() { return s_cpu_auth_dual || !g_gl_raster_ok; }

// Runs even when the GL side did not draw, so a hint cannot leak into the next triangle.
void end_triangle() { s_pc_valid = s_pq_valid = 0; }

// Rectangle texture coordinates and their bounds: the far edge is exclusive, mirrored spans start one in.
void rect_axis(int& c0, int& c1, int out[2]) {
    int mn = std::min(c0, c1), mx = std::max(c0, c1);
    // From 0 to 16 the bounds are 0 to 15. Mirrored, 16 to 0, the ends move to 17 and 1 and the
    // bounds are 1 to 16.
    if (c1 > c0) mx = std::max(mn, mx - 1);
    else if (c1 < c0) {
        mn++;
        c0++, c1++;
    }
    if ((mn >> 8) == (mx >> 8)) out[0] = mn & 255, out[1] = mx & 255;
    else out[0] = 0, out[1] = 255;
}

void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                   uint16_t texpage) {
    int ub[2], vb[2];
    rect_axis(u0, u1, ub);
    rect_axis(v0, v1, vb);
    // Both triangles share bounds taken from the whole rectangle, so the diagonal between them
    // cannot show. The array lives until both are queued, which is as long as the pointer is used.
    const int lim[4] = {ub[0], vb[0], ub[1], vb[1]};
    const float r = s_mod_r / 255.0f, g = s_mod_g / 255.0f, b = s_mod_b / 255.0f;
    TexPrim a{{x, x + w, x}, {y, y, y + h}, {u0, u1, u0}, {v0, v0, v1}, {r, r, r}, {g, g, g}, {b, b, b},
              clut_x, clut_y, texpage, s_mod_raw, lim};
    TexPrim c{{x + w, x, x + w}, {y, y + h, y + h}, {u1, u0, u1}, {v0, v1, v1}, {r, r, r}, {g, g, g}, {b, b, b},
              clut_x, clut_y, texpage, s_mod_raw, lim};
    textured_prim(a);
    textured_prim(c);
}

// ---------------------------------------------------------------------------------------------
// Backend slots

// A GPU reset: the drawing state goes back to its initial values, as the software twin's does.
void glb_init(uint16_t* vram) {
    if (gl_side()) {
        // Pending triangles belong to the old drawing area and mask state, so they are drawn
        // before the reset.
        flush_flat_batch();
        flush_tex_batch();
    }
    // Comes before s_vram is replaced, so a read-back made to shorten the journal still fills the
    // array that the earlier drawing belongs to.
    jr(J_INIT, {});
    s_vram = vram;
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    s_tw_word = 0;
    s_mod_r = s_mod_g = s_mod_b = 128, s_mod_raw = 0;
    s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
    s_pc_valid = s_pq_valid = 0;
    sw_renderer_init(vram);
}

void glb_set_scale(int n) {
    // Takes effect when the next context is built, not on the running one. The twin stays at
    // native resolution because the VRAM array has one pixel per VRAM pixel.
    s_req_scale = n <= 0 ? 1 : n > 4 ? 4 : n;
    sw_renderer_set_scale(1);
}

int glb_scale() { return g_gl_scale; }

void glb_set_texture_filter(int on) {
    jr(J_FILTER, {on});
    s_tex_filter = on != 0;
    sw_set_texture_filter(on);
}

int glb_texture_filter() { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
    jr(J_SEMI, {enabled, mode});
    // No flush: an open batch remembers its own mode, and a triangle with another one closes it.
    s_semi_en = enabled != 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

// Stencil bit 0 of a target (w x h pixels) from its alpha, through the scratch image.
void rebuild_target_stencil(GLuint fbo, int w, int h) {
    // A texture must not be sampled while it is attached to the framebuffer being drawn, so the
    // colours go through the scratch image. The target may not be larger than that image.
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.Viewport(0, 0, w, h);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.StencilMask(1);
    g_gl.ClearStencil(0);
    g_gl.Clear(GL_STENCIL_BUFFER_BIT);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilFunc(GL_ALWAYS, 1, 1);
    g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // Only the stencil is meant to change: it was cleared to 0, and what the shader lets through
    // is set to 1.
    g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g_gl.UseProgram(s_stencil_prog);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g_gl.Uniform1i(s_stencil_u_src, 0);
    g_gl.BindVertexArray(s_empty_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    restore_state();
}

void glb_set_mask_bits(int set, int check) {
    jr(J_MASK, {set, check});
    const int check_on = check != 0;
    if (gl_side() && check_on != s_mask_check) {
        // Pending primitives keep the check state they were issued under.
        flush_flat_batch();
        flush_tex_batch();
        // The mirror matters from now on. Queued uploads bring their mask bits with them, and
        // whatever the faster passes left behind is rebuilt from alpha, in the wide targets as
        // well.
        if (check_on) {
            flush_cpu_upload();
            if (!s_stencil_valid) {
                const int s = g_gl_scale;
                rebuild_target_stencil(g_gl_hr_fbo, kW * s, kH * s);
                for (int i = 0; i < kWideSlots; i++)
                    if (s_wide_fbo[i]) rebuild_target_stencil(s_wide_fbo[i], g_wide_w * s, kH * s);
            }
            s_stencil_valid = 1;
        }
    }
    s_mask_set = set != 0;
    s_mask_check = check_on;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t word) {
    jr(J_TWIN, {static_cast<int32_t>(word)});
    s_tw_word = word;
    // Four fields of five bits each, from the bottom up: mask x, mask y, offset x, offset y.
    // 0x8421 sets each of them to 1.
    s_tw_mask_x = word & 31, s_tw_mask_y = (word >> 5) & 31;
    s_tw_off_x = (word >> 10) & 31, s_tw_off_y = (word >> 15) & 31;
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    jr(J_MOD, {r, g, b, raw});
    s_mod_r = r, s_mod_g = g, s_mod_b = b, s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int enable, int x0, int y0, int x1, int y1, int x2, int y2) {
    jr(J_PRECISE, {enable, x0, y0, x1, y1, x2, y2});
    const int raw[6] = {x0, y0, x1, y1, x2, y2};
    std::memcpy(s_pc_raw, raw, sizeof raw);
    s_pc_valid = enable != 0;
    // Corners arrive in 16.16 fixed point, so 98304 is 1.5.
    s_pc_x[0] = x0 / 65536.0f, s_pc_y[0] = y0 / 65536.0f;
    s_pc_x[1] = x1 / 65536.0f, s_pc_y[1] = y1 / 65536.0f;
    s_pc_x[2] = x2 / 65536.0f, s_pc_y[2] = y2 / 65536.0f;
    sw_set_precise_triangle(enable, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int enable, float q0, float q1, float q2) {
    jr(J_PERSP, {enable, fbits(q0), fbits(q1), fbits(q2)});
    // One value of zero or less turns the hint off for the whole triangle, since the correction
    // needs all three to be positive.
    s_pq_valid = enable && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0, s_pq[1] = q1, s_pq[2] = q2;
    sw_set_perspective_triangle(enable, q0, q1, q2);
}

// A fill ignores the drawing area and both mask settings: it uses clears limited to its own
// rectangle, and leaves mask bit and stencil at 0.
void glb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    jr(J_FILL, {x, y, w, h, c});
    if (sw_twin_draws()) sw_fill_rect(x, y, w, h, c);
    if (!gl_side() || w < 1 || h < 1) return;
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
    x &= 1023, y &= 511;
    w = std::min(w, kW), h = std::min(h, kH);
    const int s = g_gl_scale;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.Viewport(0, 0, kW * s, kH * s);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.ClearColor((c & 31) / 31.0f, ((c >> 5) & 31) / 31.0f, ((c >> 10) & 31) / 31.0f, 0.0f);
    g_gl.StencilMask(0xFF);
    g_gl.ClearStencil(0);
    const int wa = std::min(w, kW - x), ha = std::min(h, kH - y);
    // The rectangle may wrap at the right and bottom edges, so it is cut into up to four. Parts
    // that do not occur come out with an end of -1 and are skipped.
    const Rect segs[4] = {{x, y, x + wa - 1, y + ha - 1},
                          {0, y, w - wa - 1, y + ha - 1},
                          {x, 0, x + wa - 1, h - ha - 1},
                          {0, 0, w - wa - 1, h - ha - 1}};
    for (const Rect& r : segs) {
        if (r.x1 < r.x0 || r.y1 < r.y0) continue;
        g_gl.Scissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pack_grow(r.x0, r.y0, r.x1, r.y1);
    }
    restore_state();
    set_gpu_dirty();
    gl_coh_record(2, x, y, x + w - 1, y + h - 1);
}

// Copies wrap at the VRAM edges like the console's (and the software rasteriser's): the rectangle is
// cut where either the source or the destination crosses column 1023 or row 511.
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    jr(J_COPY, {sx, sy, dx, dy, w, h});
    if (sw_twin_draws()) sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!gl_side() || w < 1 || h < 1) return;
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
    w = std::min(w, kW), h = std::min(h, kH);
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    // Room for both ends and two cuts per axis, so at most 3 x 3 pieces. With sx = 1000, dx = 1010
    // and w = 48 the cuts are 24 and 14, giving pieces 0 to 14, 14 to 24 and 24 to 48.
    int cx[4] = {0, w, w, w}, cy[4] = {0, h, h, h};
    int ncx = 1, ncy = 1;
    for (int cut : {kW - sx, kW - dx})
        if (cut > 0 && cut < w) cx[ncx++] = cut;
    for (int cut : {kH - sy, kH - dy})
        if (cut > 0 && cut < h) cy[ncy++] = cut;
    cx[ncx] = w, cy[ncy] = h;
    std::sort(cx, cx + ncx + 1);
    std::sort(cy, cy + ncy + 1);
    struct Seg {
        int sx, sy, dx, dy, w, h;
    };
    Seg segs[9];
    int nseg = 0;
    for (int i = 0; i < ncx; i++)
        for (int j = 0; j < ncy; j++) {
            const int ox = cx[i], oy = cy[j], sw = cx[i + 1] - ox, sh = cy[j + 1] - oy;
            // Source and destination in the same column give the same cut twice, and so a piece of
            // no width.
            if (sw <= 0 || sh <= 0) continue;
            segs[nseg++] = {(sx + ox) & 1023, (sy + oy) & 511, (dx + ox) & 1023, (dy + oy) & 511, sw, sh};
        }
    const int s = g_gl_scale;
    // Every source piece into the scratch image first, so the copy reads VRAM as it was before it.
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    for (int i = 0; i < nseg; i++) {
        const Seg& g = segs[i];
        // Pieces keep their source position in the scratch image, which is why the offset set
        // later is source minus destination in render pixels.
        g_gl.BlitFramebuffer(g.sx * s, g.sy * s, (g.sx + g.w) * s, (g.sy + g.h) * s, g.sx * s, g.sy * s,
                             (g.sx + g.w) * s, (g.sy + g.h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    begin_blit(s_scratch_tex, 1.0f, s_mask_set);
    for (int i = 0; i < nseg; i++) {
        const Seg& g = segs[i];
        g_gl.Scissor(g.dx * s, g.dy * s, g.w * s, g.h * s);
        g_gl.Uniform2f(s_blit_u_off, static_cast<float>(s * (g.sx - g.dx)), static_cast<float>(s * (g.sy - g.dy)));
        // The first pass takes its mask bit from the mask-set flag, the second writes 1, like the
        // textured passes. Both honour the mask check against the destination.
        apply_mask_stencil(s_mask_set ? GL_INVERT : GL_KEEP, s_mask_set);
        g_gl.Uniform1i(s_blit_u_stp, 1);
        blit_quad(static_cast<float>(g.dx), static_cast<float>(g.dy), static_cast<float>(g.dx + g.w),
                  static_cast<float>(g.dy + g.h));
        apply_mask_stencil(GL_INVERT, 1);
        g_gl.Uniform1i(s_blit_u_stp, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
        pack_grow(g.dx, g.dy, g.dx + g.w - 1, g.dy + g.h - 1);
    }
    restore_state();
    set_gpu_dirty();
    gl_coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
    gl_coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    // Before the journal entry: a pending context is taken over first, so this triangle is
    // recorded in the live pipeline's journal and drawn once by it.
    need_context();
    jr(J_FLAT, {x0, y0, x1, y1, x2, y2, c});
    if (sw_twin_draws()) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    if (gl_side()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {c, c, c};
        flat_prim(xs, ys, cs);
    }
    end_triangle();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    need_context();
    jr(J_GOURAUD, {x0, y0, c0, x1, y1, c1, x2, y2, c2});
    if (sw_twin_draws()) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (gl_side()) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cs[3] = {c0, c1, c2};
        flat_prim(xs, ys, cs);
    }
    end_triangle();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    need_context();
    jr(J_TEX, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage});
    if (sw_twin_draws()) sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (gl_side()) {
        const float r = s_mod_r / 255.0f, g = s_mod_g / 255.0f, b = s_mod_b / 255.0f;
        TexPrim p{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {r, r, r}, {g, g, g}, {b, b, b},
                  clut_x, clut_y, texpage, s_mod_raw, nullptr};
        textured_prim(p);
    }
    end_triangle();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                       int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    need_context();
    jr(J_STEX, {x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x, clut_y, texpage, raw});
    if (sw_twin_draws())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x,
                                         clut_y, texpage, raw);
    if (gl_side()) {
        // Colours are packed with red in the low byte, then green and blue. They replace the
        // modulation set by glb_set_color_modulation, and the raw flag likewise comes with the
        // call.
        const auto ch = [](int rgb, int sh) { return static_cast<float>((rgb >> sh) & 255) / 255.0f; };
        TexPrim p{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2},
                  {ch(rgb0, 0), ch(rgb1, 0), ch(rgb2, 0)}, {ch(rgb0, 8), ch(rgb1, 8), ch(rgb2, 8)},
                  {ch(rgb0, 16), ch(rgb1, 16), ch(rgb2, 16)}, clut_x, clut_y, texpage, raw, nullptr};
        textured_prim(p);
    }
    end_triangle();
}

// Rows [y, y + h) over the whole width of the selected wide target, with the rectangle's blending
// and mask rules.
void wide_band_rect(int y, int h, uint16_t c) {
    const int s = g_gl_scale;
    const float a = s_mask_set ? 1.0f : 0.0f, r = c5f(c, 0), g = c5f(c, 5), b = c5f(c, 10);
    const float x1 = static_cast<float>(g_wide_w), y0 = static_cast<float>(y), y1 = static_cast<float>(y + h);
    const FlatVtx v[6] = {{0, y0, r, g, b, a}, {x1, y0, r, g, b, a}, {0, y1, r, g, b, a},
                          {x1, y0, r, g, b, a}, {0, y1, r, g, b, a}, {x1, y1, r, g, b, a}};
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    g_gl.Viewport(0, 0, g_wide_w * s, kH * s);
    g_gl.Disable(GL_SCISSOR_TEST);
    const int semi = s_semi_en ? s_semi_mode : -1;
    if (semi < 0) g_gl.Disable(GL_BLEND);
    else apply_psx_blend(semi);
    apply_mask_stencil(s_mask_set ? GL_INVERT : GL_KEEP, s_mask_set);
    g_gl.UseProgram(s_geo_prog);
    // The corners are already columns of the wide target, so the offset is 0 instead of the usual
    // shift from VRAM.
    set_uniform_f(s_geo_u.xoff, 0.0f);
    set_uniform_f(s_geo_u.xhalf, static_cast<float>(g_wide_w) * 0.5f);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    set_uniform_f(s_geo_u.xoff, 0.0f);
    set_uniform_f(s_geo_u.xhalf, 512.0f);
    restore_state();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    need_context();
    jr(J_FRECT, {x, y, w, h, c});
    if (sw_twin_draws()) sw_draw_flat_rect(x, y, w, h, c);
    if (!gl_side() || w < 1 || h < 1) return;
    const uint16_t cs[3] = {c, c, c};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    const int pc = s_pc_valid;
    // A precise hint belongs to the next triangle, not to the two that make up this rectangle. It
    // is set aside and put back at the end.
    s_pc_valid = 0;
    const int inner = wide_inner();
    // True when the rectangle covers the 4:3 picture from edge to edge: with base 0 and inner
    // width 320, x = 0 and w = 320 qualifies, x = 1 and w = 319 does not.
    if (g_wide_cur && inner > 0 && x <= g_wide_cur_base && x + w >= g_wide_cur_base + inner) {
        // A band across the whole 4:3 centre (a clear or a backdrop) spans the margins too.
        flush_flat_batch();
        // Earlier triangles were flushed first, so they keep their own wide pass. This rectangle's
        // is held back because the band replaces it; drawn twice, a semi-transparent one would
        // blend twice.
        s_wide_suppress = 1;
        flat_prim(xa, ya, cs);
        flat_prim(xb, yb, cs);
        flush_flat_batch();
        s_wide_suppress = 0;
        if (s_ws_ablate != 1) wide_band_rect(y, h, c);
    } else {
        flat_prim(xa, ya, cs);
        flat_prim(xb, yb, cs);
    }
    s_pc_valid = pc;
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    need_context();
    jr(J_TRECT, {x, y, w, h, u, v, clut_x, clut_y, texpage});
    if (sw_twin_draws()) sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (!gl_side() || w < 1 || h < 1) return;
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    need_context();
    jr(J_TRECT_SCALED, {x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage});
    if (sw_twin_draws()) sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (!gl_side() || w < 1 || h < 1) return;
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void gl_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    flush_tex_batch();
    flush_cpu_upload();
    s_scene_prims++;
    g_gl_perf_frame.prims++;
    const int ux0 = std::min(x0, x1), uy0 = std::min(y0, y1), ux1 = std::max(x0, x1), uy1 = std::max(y0, y1);
    pack_grow(std::max(ux0, s_area_x1), std::max(uy0, s_area_y1), std::min(ux1, s_area_x2), std::min(uy1, s_area_y2));
    set_gpu_dirty();
    gl_coh_record(5, ux0, uy0, ux1, uy1);
    // Lines are not batched: both kinds of waiting triangles are drawn first and the line at once,
    // which preserves the order.
    flush_flat_batch();
    const float a = s_mask_set ? 1.0f : 0.0f;
    // The half pixel puts the ends on pixel centres; a line along pixel edges could fall to either
    // side.
    const FlatVtx v[2] = {{x0 + 0.5f, y0 + 0.5f, c5f(c0, 0), c5f(c0, 5), c5f(c0, 10), a},
                          {x1 + 0.5f, y1 + 0.5f, c5f(c1, 0), c5f(c1, 5), c5f(c1, 10), a}};
    hr_begin();
    const int semi = s_semi_en ? s_semi_mode : -1;
    if (semi < 0) g_gl.Disable(GL_BLEND);
    else apply_psx_blend(semi);
    apply_mask_stencil(s_mask_set ? GL_INVERT : GL_KEEP, s_mask_set);
    // Keeps a line about one VRAM pixel thick at any scale, as far as the driver supports wide
    // lines.
    g_gl.LineWidth(static_cast<float>(g_gl_scale));
    g_gl.UseProgram(s_geo_prog);
    g_gl.BindVertexArray(s_geo_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    g_gl.DrawArrays(GL_LINES, 0, 2);
    if (wide_pass_wanted(g_ws_bd_stretch_on != 0, static_cast<float>(ux0), static_cast<float>(ux1))) {
        wide_target_begin(backdrop_gate(ux0, ux1, true), s_geo_u);
        if (s_ws_ablate != 2) g_gl.DrawArrays(GL_LINES, 0, 2);
        wide_target_end(s_geo_u);
    }
    restore_state();
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    need_context();
    jr(J_LINE, {x0, y0, x1, y1, c});
    if (sw_twin_draws()) sw_draw_line(x0, y0, x1, y1, c);
    if (gl_side()) gl_line(x0, y0, c, x1, y1, c);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    need_context();
    jr(J_SLINE, {x0, y0, c0, x1, y1, c1});
    if (sw_twin_draws()) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gl_side()) gl_line(x0, y0, c0, x1, y1, c1);
}

int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    need_context();
    // The picture is produced by the software side from the VRAM array, so the GPU's pixels have
    // to be in it.
    readback_if_needed();
    return sw_render_display(dst, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    need_context();
    readback_if_needed();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}

void glb_vram_write(int x, int y, uint16_t value) {
    // Journaled before the array is written: a read-back triggered here would otherwise overwrite
    // the new value with the GPU's old one.
    jr(J_WRITE, {x, y, value});
    sw_vram_write(x, y, value);
    depth24_upload_policy();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int x, int y) {
    // While a context is being built there is no pipeline and this does nothing; the twin has kept
    // the array current.
    readback_if_needed();
    return sw_vram_read(x, y);
}

bool is_fmv_frame(int x, int y, int w, int h, const GpuDisplayInfo& d) {
    // Width of the display in 16-bit columns, as in grow_d24_band.
    const int dw = std::max(8, (d.width * 3 + 1) >> 1), dh = std::max(1, d.height);
    // Small transfers are treated as ordinary data, which includes video that arrives in narrow
    // strips such as 24 x 240.
    if (w <= 256 && h <= 256) return false;
    const int xm = x & 1023, ym = y & 511, dx = d.display_x & 1023, dy = d.display_y & 511;
    if (!(xm < dx + dw && dx < xm + w && ym < dy + dh && dy < ym + h)) return false;
    // For a 320 x 240 display dw is 480 and dh is 240. A transfer passes with a height of 232 to
    // 256 and a width of at least 360, or with half the display's area, 57,600 pixels.
    return (h >= dh - 8 && h <= dh + 16 && w >= (3 * dw) >> 2) || w * h >= (dw * dh) >> 1;
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (w > 0 && h > 0) jr(J_XFER, {x, y, w, h}, src, static_cast<size_t>(w) * h);
    sw_vram_transfer_in(x, y, w, h, src);
    depth24_upload_policy();
    bool queue = true;
    if (s_depth24_skip_up && gpu_display_is_depth24() && w > 0 && h > 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (is_fmv_frame(x, y, w, h, d)) {
            // A transfer over the whole VRAM replaces everything, the band included, so it is
            // uploaded as usual and no band is left to clear.
            if (w > 1023 && h > 511) {
                s_d24_valid = 0;
            } else {
                // The frame is in the VRAM array but stays off the GPU. The band remembers the
                // display area, so it can be cleared when 24-bit mode ends.
                queue = false;
                grow_d24_band(d);
            }
        }
    }
    if (queue) up_add_transfer(x, y, w, h);
    gl_coh_record(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    readback_if_needed();
    sw_vram_transfer_out(x, y, w, h, dst);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    jr(J_AREA, {x1, y1, x2, y2});
    if (gl_side()) {
        // Batches are clipped to the area in force when they are flushed, so the old one must
        // still be set.
        flush_flat_batch();
        flush_tex_batch();
    }
    s_area_x1 = x1, s_area_y1 = y1, s_area_x2 = x2, s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int, int) {
    if (!gl_side()) return;
    // The offset is not kept here, as vertices are drawn at the coordinates they arrive with.
    flush_flat_batch();
    flush_tex_batch();
}

// Wide targets. Without the pipeline the software twin keeps the wide surfaces.
void glb_wide_configure(int width, int margin) {
    jr(J_WCONF, {width, margin});
    if (!gl_side()) {
        sw_wide_configure(width, margin);
        return;
    }
    flush_flat_batch();
    flush_tex_batch();
    // Stencil rebuilds go through the 1024-wide scratch image: wider pictures are not made here.
    if (width <= 0 || width > kW) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // A new width needs new textures. A new margin alone keeps the targets and changes where later
    // drawing lands in them.
    if (width != g_wide_w) wide_free_all();
    g_wide_w = width;
    g_wide_off = margin;
}

void glb_wide_set_target(uint32_t base) {
    jr(J_WSET, {static_cast<int32_t>(base)});
    if (!gl_side()) {
        sw_wide_set_target(base);
        g_wide_cur = 0;
        return;
    }
    // Waiting triangles belong to the target selected so far, so they are drawn before the switch.
    flush_flat_batch();
    flush_tex_batch();
    g_gl_perf_frame.wide_sets++;
    // Becomes 0 when no slot is free, and drawing then goes to the hi-res target alone.
    g_wide_cur = wide_fbo_for(static_cast<int>(base));
    g_wide_cur_base = static_cast<int>(base);
}

void glb_wide_disable_target() {
    jr(J_WOFF, {});
    if (!gl_side()) {
        sw_wide_disable_target();
        return;
    }
    flush_flat_batch();
    flush_tex_batch();
    g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, uint16_t c) {
    jr(J_WCLEAR, {base, y, h, c});
    if (!gl_side()) {
        sw_wide_clear(base, y, h, c);
        return;
    }
    if (s_ws_ablate == 1) return;
    flush_flat_batch();
    flush_tex_batch();
    if (const GLuint fbo = wide_fbo_for(base)) wide_clear_cols(fbo, y, h, 0, g_wide_w * g_gl_scale, c);
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
    jr(J_WMARGINS, {base, y, h, c, sides});
    if (!gl_side()) {
        sw_wide_clear_margins(base, y, h, c, sides);
        return;
    }
    // Without a margin, or with margins that leave no centre, there are no sides to clear.
    if (s_ws_ablate == 1 || g_wide_off <= 0 || 2 * g_wide_off >= g_wide_w) return;
    flush_flat_batch();
    flush_tex_batch();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    const int s = g_gl_scale;
    // Bit 0 selects the left margin, bit 1 the right. For width 426, margin 53 and scale 2, these
    // are columns 0 to 106 and 746 to 852, ends excluded.
    if (sides & 1) wide_clear_cols(fbo, y, h, 0, g_wide_off * s, c);
    if (sides & 2) wide_clear_cols(fbo, y, h, (g_wide_w - g_wide_off) * s, g_wide_w * s, c);
}

int glb_render_wide_display(uint32_t* dst, int pitch, int base, int y, int rows) {
    need_context();
    if (!gl_side()) return sw_render_wide_display(dst, pitch, base, y, rows);
    const int slot = wide_slot_of(base);
    if (!g_gl_ctx || !dst || slot < 0) return 0;
    const int s = g_gl_scale, r0 = std::max(0, y * s);
    // The rows are cut to the target at render scale; if nothing is left, wide_read_rows returns
    // 0.
    return wide_read_rows(slot, r0, std::min(rows * s, kH * s - r0), dst, pitch);
}

int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int base) {
    need_context();
    if (!gl_side()) return sw_wide_dump_full(dst, max_pixels, out_w, out_h, base);
    const int slot = wide_slot_of(base);
    if (!g_gl_ctx || !dst || slot < 0) return 0;
    const int W = g_wide_w * g_gl_scale;
    int H = kH * g_gl_scale;
    // A small buffer gets fewer rows, not cut ones: 10,000 pixels at a width of 852 hold 11.
    if (max_pixels > 0 && max_pixels < W * H) H = max_pixels / W;
    const int n = H > 0 ? wide_read_rows(slot, 0, H, dst, W * 4) : 0;
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return n;
}

// The context is gone and nothing more is asked of it. `vram` gets what the GPU held from the journal
// (dual-raster mode keeps it current anyway; queued uploads are in it already), and the software twin,
// which has every drawing state, carries on with the wide surfaces configured as they were.
void lose_context() {
    // Waiting triangles are dropped, not drawn. They were journaled when issued, so the replay
    // draws them.
    s_fb_n = s_tb_n = 0;
    s_fb_semi = s_tb_semi = -2;
    s_up_nrects = 0;
    s_pack_valid = 0;
    s_gpu_dirty = 0;
    s_depth24_skip_up = 0;
    s_d24_valid = 0;
    g_gl_raster_ok = 0;
    // The journal carries the wide configuration too, so only the other branch has to hand it to
    // the twin by itself. Both need g_wide_w and the current target, which are reset further down.
    if (s_journal_on) {
        journal_replay();
    } else if (g_wide_w > 0) {
        sw_wide_configure(g_wide_w, g_wide_off);
        if (g_wide_cur) sw_wide_set_target(static_cast<uint32_t>(g_wide_cur_base));
    }
    // The GL objects vanish with the context, so the names are forgotten without delete calls.
    for (int i = 0; i < kWideSlots; i++) s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0, s_wide_base[i] = -1;
    g_wide_cur = 0;
    g_wide_w = g_wide_off = 0;
    gl_present_shutdown();
    g_gl_present_tex = 0;
    SDL_GL_DestroyContext(static_cast<SDL_GLContext>(g_gl_ctx));
    g_gl_ctx = nullptr;
    std::free(s_conv);
    s_conv = nullptr;
    // A simulated loss leaves no entry point behind, so a stray call cannot pass unnoticed.
    if (s_test_lost) std::memset(&g_gl, 0, sizeof g_gl);
}

// Filled by position, so the order has to match the members of GpuRenderBackend. Neighbours with
// the same signature could be swapped without a compiler error.
const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

}  // namespace

const GpuRenderBackend* gl_backend_get() { return &GL_BACKEND; }

// ---------------------------------------------------------------------------------------------
// Shared with the presenter

GLuint gl_build_program(const char* vs, const char* fs, bool dual_source) {
    return build_program_parts(&vs, 1, &fs, 1, dual_source);
}

GLuint gl_make_texture(GLenum internal, int w, int h, GLenum format, GLenum type, GLint filter) {
    GLuint t = 0;
    g_gl.GenTextures(1, &t);
    g_gl.BindTexture(GL_TEXTURE_2D, t);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A zero size creates the name and its sampling settings but no storage. The texture stays
    // bound on return.
    if (w > 0 && h > 0) g_gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
    return t;
}

void gl_flush_all_pending() {
    if (!g_gl_raster_ok) return;
    flush_flat_batch();
    flush_tex_batch();
    flush_cpu_upload();
}

void gl_mark_present_dirty(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, kW - 1), y1 = std::min(y1, kH - 1);
    if (x0 > x1 || y0 > y1) return;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // Sets bits c0 to c1. Columns 0 to 319 are tiles 0 to 19, giving (1 << 20) - 1. Tile 63 is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t bits = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
    for (int r = y0 >> 4; r <= y1 >> 4; r++) g_gl_present_dirty[r] |= bits;
    g_gl_dirty_marks++;
}

bool gl_wide_target(int base, GLuint* tex, GLuint* fbo, int* width) {
    // On failure the outputs are left untouched, so the caller has to look at the result first.
    const int i = g_gl_raster_ok ? wide_slot_of(base) : -1;
    if (i < 0) return false;
    *tex = s_wide_tex[i], *fbo = s_wide_fbo[i], *width = g_wide_w;
    return true;
}

void gl_wide_refresh_center(int base) {
    if (const int i = g_gl_raster_ok ? wide_slot_of(base) : -1; i >= 0) wide_blit_center(i);
}

void gl_coh_record(int kind, int x0, int y0, int x1, int y1) {
    GlCoherenceRecord& r = s_coh_ring[s_coh_seq++ & 65535];
    r.frame = &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0;
    r.kind = static_cast<uint8_t>(kind);
    r.x0 = static_cast<int16_t>(x0), r.y0 = static_cast<int16_t>(y0);
    r.x1 = static_cast<int16_t>(x1), r.y1 = static_cast<int16_t>(y1);
    // These kinds change pixels that may be on screen: uploads, fills, copy destinations and
    // primitives. Sources of copies, packs and read-backs are logged without marking tiles.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) gl_mark_present_dirty(x0, y0, x1, y1);
}

// ---------------------------------------------------------------------------------------------
// Context

namespace {

// What the build does with the window before the pipeline: nothing (a context made in place),
// show it black, or only ready its buffers (the window system already shows it black).
enum class BlackFirst { kNone, kSwap, kReady };

// Mesa's software driver takes the memory of its render targets and of its shader compiler (~25 MiB
// at scale 1) from the C heap of the thread that builds the context. Written page by page that is
// ~6,000 page faults on the way to the first picture, ~12 us each on a virtual machine; mapped in
// one call it costs a tenth. glibc serves blocks below its mmap threshold from the thread's heap
// and keeps a freed top below its trim threshold, so a block mapped and freed here is what the
// driver's allocations use next. A GPU driver keeps its textures elsewhere: nothing is done.
bool premap_heap() {
#if defined(__GLIBC__)
    constexpr size_t kHeap = size_t{28} << 20;
    // Has to stay above kHeap, or the block would be mapped separately and returned to the system
    // when freed. The trim threshold below it keeps the freed top of the heap. Both settings hold
    // for the whole process.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (void* p = std::malloc(kHeap)) {
        host_pages_populate(p, kHeap);
        std::free(p);
        return true;
    }
#endif
    return false;
}

// Whether Mesa's software driver is the one to come: asked for, or no GPU for a driver to open (no
// DRM device, no proprietary driver). The heap is then mapped before the context is made, whose
// own allocations (the rasteriser's scenes, ~20 ms of page faults here) take it too.
bool software_driver_expected() {
    // An empty value or one starting with 0 does not count as a request.
    if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE"); v && *v && *v != '0') return true;
    return access("/dev/dri", F_OK) != 0 && access("/proc/driver/nvidia", F_OK) != 0;
}

// Once the context says which driver draws, for a software one not foreseen.
void premap_software_driver_heap() {
    const auto* renderer = g_gl.GetString ? reinterpret_cast<const char*>(g_gl.GetString(GL_RENDERER)) : nullptr;
    if (renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"))) premap_heap();
}

// The context and every GL object of the pipeline, on the emulation thread or the builder's. The
// drawing state is the emulation thread's: activate_pipeline sets it once that thread holds the
// context. The builder shows the window's black frame as soon as the context exists (or readies
// the window's buffers when the window is black already).
int build_context(SDL_Window* window, BlackFirst black_first) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    // Reset notification where the driver offers it, so a GPU reset reports a lost context.
    SDL_GLContext ctx = nullptr;
    bool premapped = false;
    if (window) {
        // A null window skips this block and so ends in the failure message below.
        premapped = software_driver_expected() && premap_heap();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
        ctx = SDL_GL_CreateContext(window);
        // Attributes stay set for later contexts, so the request is withdrawn at once. The second
        // attempt then serves drivers that refuse a context with reset notification.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
        if (!ctx) ctx = SDL_GL_CreateContext(window);
    }
    if (!ctx) {
        std::printf("kestrovan: GL context creation failed (%s)\n", SDL_GetError());
        return 0;
    }
    if (!SDL_GL_MakeCurrent(window, ctx)) {
        std::printf("kestrovan: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DestroyContext(ctx);
        return 0;
    }
    // Published early, because init_fail destroys the context through this variable.
    g_gl_ctx = ctx;
    const bool have_all = load_entry_points();
    s_reset_status = reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSPROC>(load_proc("glGetGraphicsResetStatus"));
    if (!s_reset_status)
        s_reset_status = reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSPROC>(load_proc("glGetGraphicsResetStatusARB"));
    s_test_lost = 0;
    apply_swap_interval();
    // Tested for null because a missing entry point is reported only a little later, after the
    // version has been printed.
    if (g_gl.Disable) {
        g_gl.Disable(GL_DEPTH_TEST);
        g_gl.Disable(GL_CULL_FACE);
    }
    const char* version = g_gl.GetString ? reinterpret_cast<const char*>(g_gl.GetString(GL_VERSION)) : nullptr;
    std::printf("kestrovan: OpenGL context created (%s)\n", version ? version : "?");
    if (!have_all) return init_fail();
    // A context below 3.3 cannot run the programs.
    int major = 0, minor = 0;
    // Compares as a two-digit number: "4.6" gives 46 and passes, "3.2" gives 32 and does not.
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 33) return init_fail();
    if (!premapped) premap_software_driver_heap();
    if (black_first != BlackFirst::kNone) gl_present_black_first(black_first == BlackFirst::kSwap);

    gl_reset_present_state();
    g_gl_present_tex = gl_make_texture(GL_RGBA, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    {
        const char* vs[] = {kVersion, kGlsl_fullscreen_vert};
        const char* pfs[] = {kVersion, kGlsl_scanline_glsl, kGlsl_present_frag};
        const char* bfs[] = {kVersion, kGlsl_scanline_glsl, kGlsl_blend_frag};
        g_gl_present_prog = build_program_parts(vs, 2, pfs, 3, false);
        g_gl_interp_prog = g_gl_present_prog ? build_program_parts(vs, 2, bfs, 3, false) : 0;
    }
    if (!g_gl_present_prog || !g_gl_interp_prog) return init_fail();
    g_gl.GenVertexArrays(1, &g_gl_present_vao);
    gl_present_init_uniforms();
    for (GLuint& t : g_gl_interp_tex) t = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);

    if (!build_pipeline_programs()) return init_fail();
    // Four bytes for each of 1024 x 512 pixels, 2 MiB, enough for the largest single upload.
    s_conv = static_cast<uint32_t*>(std::malloc(size_t{kW} * kH * 4));
    if (!s_conv) return init_fail();
    host_pages_populate(s_conv, size_t{kW} * kH * 4);  // here, not in the first upload on the guest's path

    const int s = g_gl_scale;
    g_gl_hr_tex = gl_make_texture(GL_RGBA8, kW * s, kH * s, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    s_scratch_tex = gl_make_texture(GL_RGBA8, kW * s, kH * s, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    s_up_tex = gl_make_texture(GL_RGBA8, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    s_raw_tex = gl_make_texture(GL_R16UI, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_NEAREST);
    const uint32_t zero32 = 0;
    const uint16_t zero16 = 0;
    g_gl.BindTexture(GL_TEXTURE_2D, s_up_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero32);
    g_gl.BindTexture(GL_TEXTURE_2D, s_raw_tex);
    g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
    g_gl.Finish();
    g_gl.GenRenderbuffers(1, &s_hr_rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kW * s, kH * s);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    // Each framebuffer is made only if the one before it is complete, so testing the last covers
    // all three.
    g_gl_hr_fbo = make_fbo(g_gl_hr_tex, s_hr_rb);
    s_raw_fbo = g_gl_hr_fbo ? make_fbo(s_raw_tex, 0) : 0;
    s_scratch_fbo = s_raw_fbo ? make_fbo(s_scratch_tex, 0) : 0;
    if (!s_scratch_fbo) return init_fail();

    set_vram_pos_constants(s_geo_prog, s_geo_u);
    set_vram_pos_constants(s_tex_prog, s_tex_u);
    s_tex_u_vram = g_gl.GetUniformLocation(s_tex_prog, "u_vram");
    s_tex_u_semipass = g_gl.GetUniformLocation(s_tex_prog, "u_semipass");
    s_tex_u_semimode = g_gl.GetUniformLocation(s_tex_prog, "u_semimode");
    s_tex_u_twin = g_gl.GetUniformLocation(s_tex_prog, "u_twin");
    s_tex_u_maskset = g_gl.GetUniformLocation(s_tex_prog, "u_maskset");
    s_tex_u_filter = g_gl.GetUniformLocation(s_tex_prog, "u_filter");
    // Needs the textured program in use, which the set_vram_pos_constants call just above leaves
    // it.
    if (const GLint l = g_gl.GetUniformLocation(s_tex_prog, "u_shift"); l >= 0) g_gl.Uniform1f(l, 0.5f / s - 0.015625f);
    s_blit_u_src = g_gl.GetUniformLocation(s_blit_prog, "u_src");
    s_blit_u_stp = g_gl.GetUniformLocation(s_blit_prog, "u_stp_pass");
    s_blit_u_maskset = g_gl.GetUniformLocation(s_blit_prog, "u_maskset");
    s_blit_u_div = g_gl.GetUniformLocation(s_blit_prog, "u_src_div");
    s_blit_u_off = g_gl.GetUniformLocation(s_blit_prog, "u_src_off");
    s_blit_u_shift = g_gl.GetUniformLocation(s_blit_prog, "u_shift");
    g_gl.UseProgram(s_blit_prog);
    if (s_blit_u_shift >= 0) g_gl.Uniform1f(s_blit_u_shift, 0.5f / s - 0.015625f);
    s_pack_u_hr = g_gl.GetUniformLocation(s_pack_prog, "u_hr");
    s_pack_u_scale = g_gl.GetUniformLocation(s_pack_prog, "u_scale");
    s_stencil_u_src = g_gl.GetUniformLocation(s_stencil_prog, "u_src");
    g_gl.UseProgram(0);

    make_vertex_arrays();

    // activate_pipeline relies on this: if VRAM is all zero it uploads nothing and takes the
    // targets as they are.
    clear_to_zero_vram();
    return 1;
}

void activate_pipeline() {
    const int s = g_gl_scale;
    s_pack_valid = 0;
    s_up_nrects = 0;
    s_fb_n = s_tb_n = 0;
    s_fb_semi = s_tb_semi = -2;
    // The targets were built holding all-zero VRAM: a start from it (the console's power-on, before the
    // guest's first transfer) uploads nothing, a conversion and two passes over the whole VRAM less on
    // the way to the first picture.
    if (!vram_all_zero()) up_add(0, 0, kW - 1, kH - 1);
    s_gpu_dirty = 0;
    s_stencil_valid = 1;
    s_depth24_skip_up = 0;
    s_d24_valid = 0;
    // Names from an earlier context mean nothing in this one, so they are cleared, not deleted.
    for (int i = 0; i < kWideSlots; i++) s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0, s_wide_base[i] = -1;
    g_wide_w = g_wide_off = 0;
    g_wide_cur = 0;
    // Nothing has been presented from these targets yet, so every tile counts as changed.
    std::memset(g_gl_present_dirty, 0xFF, sizeof g_gl_present_dirty);
    // Set before the checkpoint, which starts a journal only if the pipeline is marked ready.
    g_gl_raster_ok = 1;
    journal_checkpoint();
    if (s_cpu_auth_dual)
        std::printf("kestrovan: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO "
                    "readback)\n",
                    s);
    else
        std::printf("kestrovan: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s);
}

// The builder's thread: the context is released at the end so the emulation thread can take it.
void builder_main(SDL_Window* window, BlackFirst black_first) {
    int ok = build_context(window, black_first);
    // A context can be current on one thread at a time. Unless it is released here, the emulation
    // thread cannot take it.
    if (ok && !SDL_GL_MakeCurrent(window, nullptr)) {
        std::printf("kestrovan: GL context could not be handed over (%s)\n", SDL_GetError());
        ok = init_fail();
    }
    // SDL keeps per-thread data (the error text) that only its own threads free on exit.
    SDL_CleanupTLS();
    s_builder_state.store(ok ? 1 : 2, std::memory_order_release);
}

void wait_for_builder_at_exit() {
    // Keeps the process from ending under a builder that is still inside SDL or the driver.
    if (s_builder && s_builder->joinable()) s_builder->join();
}

}  // namespace

int gl_renderer_init_context(SDL_Window* window) {
    // Two builds must not run side by side, as both fill the same globals.
    gl_renderer_await_context();
    g_gl_win = window;
    g_gl_scale = s_req_scale;
    if (!build_context(window, BlackFirst::kNone)) return 0;
    activate_pipeline();
    return 1;
}

int gl_renderer_start_context(SDL_Window* window, bool window_black) {
    gl_renderer_await_context();
    // Without a VRAM array there is nothing to take a snapshot of, so the context is built in
    // place.
    if (!window || !s_vram) return gl_renderer_init_context(window);
    g_gl_win = window;
    g_gl_scale = s_req_scale;
    // Reset before the thread exists; starting a thread orders earlier writes before its first
    // step, so relaxed order is enough.
    s_builder_state.store(0, std::memory_order_relaxed);
    try {
        s_builder = new std::thread(builder_main, window, window_black ? BlackFirst::kReady : BlackFirst::kSwap);
    } catch (const std::system_error&) {
        // If no thread can be created, s_builder is still null and the build happens here, at the
        // price of waiting for it.
        return gl_renderer_init_context(window);
    }
    static bool s_exit_hook = false;
    if (!s_exit_hook) s_exit_hook = std::atexit(wait_for_builder_at_exit) == 0;
    // Everything drawn from here on is journaled for the GPU, from today's VRAM.
    journal_checkpoint();
    return 1;
}

int gl_renderer_context_pending() { return s_builder != nullptr; }

int gl_renderer_context_built() {
    // Does not block. True also for a failed build, so it means that taking over will not have to
    // wait, not that it will succeed.
    return s_builder && s_builder_state.load(std::memory_order_acquire) != 0;
}

void gl_renderer_await_context() {
    if (!s_builder) return;
    s_builder->join();
    delete s_builder;
    // Cleared before the replay, whose drawing slots call need_context and would otherwise come
    // back here.
    s_builder = nullptr;
    std::vector<JournalRec> calls;
    std::vector<uint16_t> pixels, start;
    // The journal is moved out because the replay goes through this backend, which journals each
    // call again into s_journal while the old one is being read.
    calls.swap(s_journal);
    pixels.swap(s_journal_px);
    start.swap(s_ckpt_vram);
    s_journal_on = 0;
    // A failed build said why; the software twin has drawn everything so far.
    if (s_builder_state.load(std::memory_order_acquire) != 1) return;
    if (!SDL_GL_MakeCurrent(g_gl_win, static_cast<SDL_GLContext>(g_gl_ctx))) {
        std::printf("kestrovan: MakeCurrent failed (%s)\n", SDL_GetError());
        init_fail();
        return;
    }
    // The GPU starts from the VRAM of the build's start and draws what was journaled since; the
    // twin's wide surfaces go back to unconfigured, as a context made in place leaves them.
    if (!start.empty()) std::memcpy(s_vram, start.data(), sizeof(uint16_t) * kW * kH);
    sw_wide_disable_target();
    sw_wide_configure(0, 0);
    activate_pipeline();
    replay_calls(calls, pixels.data(), GL_BACKEND);
}

void gl_renderer_shutdown() {
    gl_renderer_await_context();
    if (g_gl_ctx) {
        // The last chance to fetch what only the GPU holds; afterwards the software side works
        // from the VRAM array.
        if (g_gl_raster_ok && s_gpu_dirty) {
            if (s_cpu_auth_dual) s_gpu_dirty = 0;
            else if (s_vram) ensure_cpu();
        }
        gl_present_shutdown();
        SDL_GL_DestroyContext(static_cast<SDL_GLContext>(g_gl_ctx));
        g_gl_ctx = nullptr;
    }
    std::free(s_conv);
    s_conv = nullptr;
    g_gl_raster_ok = 0;
    g_gl_present_tex = 0;
    s_depth24_skip_up = 0;
    s_d24_valid = 0;
}

void gl_renderer_set_swap_interval(int n) {
    gl_renderer_await_context();
    s_swap_interval = n;
    if (g_gl_ctx) apply_swap_interval();
}

void gl_renderer_test_break_shader(int on) {
    gl_renderer_await_context();
    s_test_break_shader = on;
}

void gl_renderer_test_lose_context_after(int presents) {
    gl_renderer_await_context();
    s_test_lose_after = presents;
}

int gl_renderer_context_ok() {
    gl_renderer_await_context();
    if (!g_gl_ctx) return 0;
    const char* why = nullptr;
    // Counts calls of this function: 0 loses the context at the next call, 2 at the third. It ends
    // at -1 and stays there.
    if (s_test_lose_after >= 0 && s_test_lose_after-- == 0) {
        why = "reset reported by the driver";
        s_test_lost = 1;
    } else if (SDL_GL_GetCurrentContext() != g_gl_ctx && !SDL_GL_MakeCurrent(g_gl_win, static_cast<SDL_GLContext>(g_gl_ctx))) {
        why = "MakeCurrent failed";
    } else if (s_reset_status && s_reset_status() != GL_NO_ERROR) {
        why = "reset reported by the driver";
    } else {
        // Reads pending errors until the queue is empty. The limit matters because a lost context
        // may keep reporting an error. Errors other than the loss are discarded.
        for (int i = 0; i < 8; i++) {
            const GLenum e = g_gl.GetError();
            if (e == GL_NO_ERROR) break;
            if (e == GL_CONTEXT_LOST) why = "GL_CONTEXT_LOST";
        }
    }
    if (!why) return 1;
    std::printf("kestrovan: GL context lost (%s)\n", why);
    std::printf("kestrovan: GL pipeline init failed — falling back to software renderer\n");
    std::fflush(stdout);
    lose_context();
    return 0;
}

void gl_renderer_test_hide_proc(const char* name) {
    gl_renderer_await_context();
    // Applies when the next context loads its functions; a null name hides nothing again.
    std::snprintf(s_hidden_proc, sizeof s_hidden_proc, "%s", name ? name : "");
}

// ---------------------------------------------------------------------------------------------
// Coherence entry points

void gl_renderer_sync_cpu() {
    gl_renderer_await_context();
    readback_if_needed();
}

void gl_renderer_flush_cpu_uploads() {
    gl_renderer_await_context();
    gl_flush_all_pending();
}

void gl_renderer_restage_vram_after_savestate() {
    gl_renderer_await_context();
    if (!g_gl_raster_ok || !s_vram) return;
    // A loaded state has replaced the VRAM array, so triangles waiting for the old picture are
    // dropped. Drawing them would put old content over the new.
    s_fb_n = s_tb_n = 0;
    s_fb_semi = s_tb_semi = -2;
    s_up_nrects = 0;
    s_d24_valid = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, kW - 1, kH - 1);
    flush_cpu_upload();
    // The full upload wrote both GPU images and the stencil bits of the hi-res target, so nothing
    // is left to pack.
    s_pack_valid = 0;
    s_stencil_valid = 1;
    if (gpu_display_is_depth24()) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        // The state was loaded in 24-bit mode. Entering it here without the read-back of
        // depth24_upload_policy is right, since the array is the newest copy, and the band notes
        // the display area for the later clear.
        s_depth24_skip_up = 1;
        grow_d24_band(d);
    }
    // The GPU images now equal VRAM.
    s_gpu_dirty = 0;
    journal_checkpoint();
}

void gl_renderer_set_cpu_auth_dual(int on) {
    gl_renderer_await_context();
    if ((on != 0) == (s_cpu_auth_dual != 0)) return;
    // `vram` becomes the authority: what only the GPU holds comes back first.
    if (on) readback_if_needed();
    // Changed after the read-back, because readback_if_needed fetches nothing once this flag is
    // on.
    s_cpu_auth_dual = on != 0;
    if (s_cpu_auth_dual) s_gpu_dirty = 0;
    journal_checkpoint();
}

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_renderer_await_context();
    if (!g_gl_raster_ok || w <= 0 || h <= 0) return 0;
    // Tests the same 16 x 16 tiles that gl_mark_present_dirty sets, so a change near the rectangle
    // can count as one inside it. The tiles are not cleared here.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, kW - 1), y1 = std::min(y + h - 1, kH - 1);
    if (x0 > x1 || y0 > y1) return 0;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    const uint64_t bits = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
    for (int r = y0 >> 4; r <= y1 >> 4; r++)
        if (g_gl_present_dirty[r] & bits) return 1;
    return 0;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    gl_renderer_await_context();
    // The rectangle has to lie wholly inside VRAM; otherwise 0 is returned and dst is not written.
    if (!g_gl_raster_ok || !g_gl_ctx || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kW || y + h > kH) return 0;
    if (s_up_nrects) flush_cpu_upload();
    // Adds the area to the pending box even if the 16-bit image seems current, so the answer comes
    // from the hi-res target itself.
    pack_grow(x, y, x + w - 1, y + h - 1);
    pack_flush();
    gl_coh_record(10, x, y, x + w - 1, y + h - 1);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_vram_diff(int* count_out, int rect_out[4], int xy_out[16], uint32_t values_out[8]) {
    gl_renderer_await_context();
    if (!g_gl_raster_ok || !g_gl_ctx || !s_vram) return 0;
    uint16_t* buf = static_cast<uint16_t*>(std::malloc(size_t{kW} * kH * 2));
    if (!buf) return 0;
    if (s_up_nrects) flush_cpu_upload();
    pack_grow(0, 0, kW - 1, kH - 1);
    pack_flush();
    gl_coh_record(11, 0, 0, kW - 1, kH - 1);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(0, 0, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, buf);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    int count = 0, samples = 0;
    // Starts inside out, so the first difference sets all four sides. With no difference it is
    // returned as 1024, 512, -1, -1.
    int r[4] = {kW, kH, -1, -1};
    for (int i = 0; i < kW * kH; i++) {
        if (buf[i] == s_vram[i]) continue;
        const int x = i & 1023, y = i >> 10;
        r[0] = std::min(r[0], x), r[1] = std::min(r[1], y), r[2] = std::max(r[2], x), r[3] = std::max(r[3], y);
        // Spreads up to eight samples over the image by taking every 977th difference: numbers 0,
        // 977, 1954 and so on.
        if (samples < 8 && count % 977 == 0) {
            if (xy_out) xy_out[samples * 2] = x, xy_out[samples * 2 + 1] = y;
            // The VRAM array's pixel in the upper half, the GPU's in the lower.
            if (values_out) values_out[samples] = static_cast<uint32_t>(s_vram[i]) << 16 | buf[i];
            samples++;
        }
        count++;
    }
    std::free(buf);
    if (count_out) *count_out = count;
    if (rect_out) std::memcpy(rect_out, r, sizeof r);
    // One more than the number of samples, so that 1 means success without differences and 0 is
    // kept for failure.
    return samples + 1;
}

void gl_renderer_diag(int* dirty_out, int upload_out[5], int pack_out[5]) {
    if (dirty_out) *dirty_out = s_gpu_dirty;
    if (upload_out) {
        Rect b{0, 0, 0, 0};
        for (int i = 0; i < s_up_nrects; i++) {
            const Rect& r = s_up_rects[i];
            if (i == 0) b = r;
            b.x0 = std::min(b.x0, r.x0), b.y0 = std::min(b.y0, r.y0), b.x1 = std::max(b.x1, r.x1), b.y1 = std::max(b.y1, r.y1);
        }
        // The number of queued rectangles and their common bounding box, which is all zero for an
        // empty queue.
        upload_out[0] = s_up_nrects, upload_out[1] = b.x0, upload_out[2] = b.y0, upload_out[3] = b.x1, upload_out[4] = b.y1;
    }
    if (pack_out) {
        pack_out[0] = s_pack_valid;
        pack_out[1] = s_pack_valid ? s_pack_dirty.x0 : 0, pack_out[2] = s_pack_valid ? s_pack_dirty.y0 : 0;
        pack_out[3] = s_pack_valid ? s_pack_dirty.x1 : 0, pack_out[4] = s_pack_valid ? s_pack_dirty.y1 : 0;
    }
}

void gl_renderer_runtime_diag(uint64_t out[6]) { std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag); }
uint64_t gl_renderer_readback_count() { return s_readbacks; }
uint64_t gl_renderer_upload_flush_count() { return s_upload_flushes; }

int gl_renderer_read_hires(int x, int y, int w, int h, uint32_t* dst) {
    gl_renderer_await_context();
    if (!g_gl_raster_ok || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > kW || y + h > kH) return 0;
    gl_flush_all_pending();
    const int s = g_gl_scale;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(x * s, y * s, w * s, h * s, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, dst);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Channels hold c5 << 3 (or c5 / 31): widen as the display read-out does.
    for (int i = 0; i < w * s * h * s; i++) {
        uint32_t p = dst[i], o = 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) {
            // The top five bits are the same for both ways a colour is stored: 16 is kept as 128
            // by an upload and 132 by a clear, and both give 16. Repeating the top bits below then
            // makes 132, and 31 becomes a full 255.
            const uint32_t c5 = ((p >> sh) & 255) >> 3;
            o |= ((c5 << 3) | (c5 >> 2)) << sh;
        }
        dst[i] = o;
    }
    // The number of pixels written, so dst needs room for that many: 320 x 240 at scale 2 gives
    // 307,200.
    return w * s * h * s;
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on != 0; }
int gl_renderer_get_wide_fast() { return s_wide_fast; }
// A mode outside 0 to 3 turns the switch off.
void gl_renderer_set_ws_ablate(int mode) { s_ws_ablate = mode > 3 || mode < 0 ? 0 : mode; }
int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

uint64_t gl_renderer_coh_total() { return s_coh_seq; }

int gl_renderer_coh_get(uint64_t n, GlCoherenceRecord* out) {
    // Refuses numbers not yet reached and those already overwritten: after 70,000 records, 4,464
    // is the oldest that can be fetched.
    if (n >= s_coh_seq || s_coh_seq - n > 65536 || !out) return 0;
    *out = s_coh_ring[n & 65535];
    return 1;
}

void gl_renderer_batch_diag(uint64_t out[8]) {
    out[0] = s_batch_total;
    // Seven reasons follow the total, so the array is filled exactly.
    for (int i = 0; i < 7; i++) out[i + 1] = s_batch_reason[i];
}

int gl_renderer_perf_prim_split(double* ratio_out) {
    // Rectangles count as two primitives, one per triangle, and lines as one. With nothing drawn
    // the share is 0 and so is the return value.
    const double r = s_scene_prims ? static_cast<double>(s_scene_prims_tex) / static_cast<double>(s_scene_prims) : 0.0;
    if (ratio_out) *ratio_out = r;
    return s_scene_prims ? 1 : 0;
}
