// OpenGL presenter: a finished guest frame into the SDL window, fitted at the configured aspect, with
// scanlines, sharp filtering, a bezel, frame blending to a higher host rate, screenshots and the swap.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/frame_interpolation.h"
#include "gpu/gpu_gl_internal.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_present_hooks.h"
#include "gpu/gpu_ws.h"

// The frontend's side, absent from processes without the frontend (tests of the GPU alone).
extern uint64_t s_frame_count __attribute__((weak));

namespace {

// Present state.
int s_last_path = -1;  // 0 hi-res VRAM, 1 wide, 2 CPU frame, 3 black, 4 blended
// The rectangle of the last VRAM or wide present, which the next one compares with its own before
// it may skip. After a wide present s_last_dx holds the frame buffer base, not the x of a drawn
// rectangle.
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
// Presents still to be drawn in full before can_skip may answer yes. It starts at eight and goes
// back to eight on a reset or an invalidate; redrawing the held image does not count it down.
int s_force_present = 8;

// Settings.
int s_aspect_num = 4, s_aspect_den = 3;
// 0 samples nearest; 1 to 3 sample linearly and pass the shader u_sharp 0, 1 or 2. Used for CPU
// frames presented with `smooth` set.
int s_fmv_filter = 0;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
GLuint s_bezel_tex = 0;

// Size of the picture last uploaded to g_gl_present_tex. Zero makes upload_bgra specify the
// texture again, so it must be cleared whenever that texture is recreated.
int s_present_w = 0, s_present_h = 0;
int s_swap_w = 0, s_swap_h = 0;  // the window's size at the last swap

// Hold image: 1 the window's back buffer, 2 a render target's rectangle, 3 the presented rectangle at
// its place in a copy of its render target (s_src_hold_*), drawn again as the present drew it.
GLuint s_hold_tex = 0, s_hold_fbo = 0;
// Kind 0 means nothing is held. The size is in texels and belongs to s_hold_tex, which kinds 1 and
// 2 share; kind 3 has its own texture.
int s_hold_tw = 0, s_hold_th = 0, s_hold_kind = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_src_hold_tex = 0, s_src_hold_fbo = 0;
int s_src_hold_texw = 0, s_src_hold_texh = 0;  // texels
struct SourceHold {
    int tw, th, x, y, w, h;  // the target's size and the rectangle, in target units before scaling
    bool fit_4_3, bezel;
};
SourceHold s_src_hold{};

GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;

// Frame blending.
int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_blend_mode = 0;
double s_interp_source_hz = 0, s_interp_target_hz = 0, s_interp_host_hz = 0;
int s_interp_diag = 0;
FrameInterpSchedule s_interp_schedule;
// s_interp_valid counts the usable captures, 0 to 2. s_interp_cur and s_interp_prev index
// g_gl_interp_tex and mean something only as far as that count reaches.
int s_interp_w = 0, s_interp_h = 0, s_interp_cur = 0, s_interp_prev = 1, s_interp_valid = 0;
int s_interp_source_path = -1, s_interp_force_4_3 = 0, s_interp_linear = 0;
uint64_t s_interp_captures = 0, s_interp_swaps = 0;
uint64_t s_cad_start = 0, s_cad_captures = 0, s_cad_swaps = 0;

uint64_t s_probe_skip = 0, s_probe_swap = 0;
GlPresentProbeRecord s_pres_ring[4096];
uint64_t s_pres_seq = 0;
// -1 until the first present reads the environment variable, then 0 or 1 for the rest of the run.
int s_probe_detail = -1;

// A location of -1 is ignored by the glUniform calls, so a uniform the linker dropped needs no
// special case.
struct PresentLocs {
    GLint tex = -1, uv_rect = -1, tex_size = -1, sharp_scale = -1, sharp = -1;
    GLint scanline = -1, strength = -1, lines = -1, scale = -1;
};
PresentLocs s_pl;
struct BlendLocs {
    GLint prev = -1, curr = -1, alpha = -1, mode = -1, uv_rect = -1;
    GLint scanline = -1, strength = -1, lines = -1, scale = -1;
};
BlendLocs s_bl;

struct Viewport {
    int x, y, w, h;
};

// The symbol is weak: its address is null when no frontend is linked in, so the address is tested
// before the value is read.
uint32_t frame_no() { return &s_frame_count ? static_cast<uint32_t>(s_frame_count) : 0; }

// Leaves 0 x 0 when there is no window, which callers take as nothing to draw into.
void window_size(int* w, int* h) {
    *w = *h = 0;
    if (g_gl_win) SDL_GetWindowSizeInPixels(g_gl_win, w, h);
}

// The picture's place in a W x H window at num:den; y measured from the bottom as GL does.
Viewport fit(int W, int H, int num, int den) {
    Viewport v{0, 0, W, H};
    // The height the full width would need. A 1920 x 1080 window at 4:3 needs 1440, more than it
    // has, so the height limits: 1080 * 4 / 3 = 1440 wide, at x = 240.
    const int fh = W * den / num;
    if (H < fh) {
        v.h = H;
        v.w = H * num / den;
        v.x = (W - v.w) / 2;
    } else {
        // Here the width limits: a 1280 x 1024 window at 4:3 gives 960 rows with 32 left below and
        // above.
        v.w = W;
        v.h = fh;
        v.y = (H - fh) >> 1;
    }
    return v;
}

bool fills(const Viewport& v, int W, int H) { return v.x == 0 && v.y == 0 && v.w == W && v.h == H; }

// Puts back the state drawing into VRAM may have left on. A scissor left enabled would cut both
// the black clear and the framebuffer blits that follow, and blending or stencil would alter the
// picture.
void bind_window(int W, int H) {
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Viewport(0, 0, W, H);
}

void clear_black() {
    g_gl.ClearColor(0, 0, 0, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Sets uniforms of the program in use, so it must follow UseProgram. `nlines` counts the rows of
// the whole texture and `src_h` the rows shown; the scale is window pixels per shown row, such as
// 960 / 240 = 4. With scanlines off just the switch is written.
void set_scanlines(GLint on, GLint strength, GLint lines, GLint scale, float nlines, float src_h, float vp_h) {
    const int active = s_scanline_on && nlines > 0 && src_h > 0 && vp_h > 0;
    g_gl.Uniform1i(on, active);
    if (!active) return;
    g_gl.Uniform1f(strength, s_scanline_strength);
    g_gl.Uniform1f(lines, nlines);
    g_gl.Uniform1f(scale, vp_h / src_h);
}

// Leaves the program bound so the caller can add uniforms before drawing. Uniform values stay in a
// program between draws, so scanlines are switched off here and a caller that wants them turns
// them on afterwards; otherwise the bezel and messages would inherit them from the last picture.
void use_present(int sharp, float u0, float v0, float u1, float v1) {
    g_gl.UseProgram(g_gl_present_prog);
    g_gl.Uniform1i(s_pl.tex, 0);
    g_gl.Uniform1i(s_pl.sharp, sharp);
    g_gl.Uniform4f(s_pl.uv_rect, u0, v0, u1, v1);
    g_gl.Uniform1i(s_pl.scanline, 0);
}

// The triangle is placed by the current viewport, which the caller must have set; that is how the
// same draw serves the picture, the bezel and the small overlay images.
void draw_fullscreen() {
    g_gl.BindVertexArray(g_gl_present_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindVertexArray(0);
}

// The filter is stored in the texture, not in the program, so it is set at each bind: the same
// target may be shown sharp in one frame and smoothed in the next. `unit` stays the active unit
// afterwards.
void bind_tex_filter(GLuint tex, bool linear, GLenum unit = GL_TEXTURE0) {
    g_gl.ActiveTexture(unit);
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void present_target_quad(GLuint tex, int tw, int th, int x, int y, int w, int h, bool linear, const Viewport& vp,
                         bool top_down) {
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.Viewport(vp.x, vp.y, vp.w, vp.h);
    bind_tex_filter(tex, linear);
    // Pulled in by half a unit so linear filtering does not mix in pixels beside the rectangle.
    // For x = 0, w = 320, tw = 1024 the span is 0.5 / 1024 to 319.5 / 1024. Sizes are in unscaled
    // target units; the render scale cancels out in the division.
    float v0 = (y + 0.5f) / th, v1 = (y + h - 0.5f) / th;
    // A window copy has its bottom row first, so the vertical span is turned over.
    if (!top_down) std::swap(v0, v1);
    use_present(0, (x + 0.5f) / tw, v0, (x + w - 0.5f) / tw, v1);
    // A window copy already contains the scanlines of its first present; drawing them again would
    // darken it twice.
    if (top_down)
        set_scanlines(s_pl.scanline, s_pl.strength, s_pl.lines, s_pl.scale, static_cast<float>(th),
                      static_cast<float>(h), static_cast<float>(vp.h));
    draw_fullscreen();
    g_gl.UseProgram(0);
}

// Stretched over the whole window and drawn before the picture, which then covers its part. It
// leaves the viewport at window size, so the caller has to set the picture's own again.
void present_bezel(int W, int H) {
    g_gl.Viewport(0, 0, W, H);
    bind_tex_filter(s_bezel_tex, true);
    use_present(0, 0, 0, 1, 1);
    draw_fullscreen();
    g_gl.UseProgram(0);
}

// Must run before the swap, because the detailed part reads the back buffer, whose contents are
// undefined afterwards. The sequence number keeps growing and its low 12 bits pick the slot, so
// record 4096 overwrites record 0.
void pres_record(int path, int sx, int sy, int sw, int sh, const Viewport& vp) {
    GlPresentProbeRecord& r = s_pres_ring[s_pres_seq++ & 4095];
    r = GlPresentProbeRecord{};
    r.frame = frame_no();
    r.ticks = static_cast<uint32_t>(SDL_GetTicks());
    r.path = static_cast<uint8_t>(path);
    r.src[0] = static_cast<int16_t>(sx), r.src[1] = static_cast<int16_t>(sy);
    r.src[2] = static_cast<int16_t>(sw), r.src[3] = static_cast<int16_t>(sh);
    r.viewport[0] = static_cast<int16_t>(vp.x), r.viewport[1] = static_cast<int16_t>(vp.y);
    r.viewport[2] = static_cast<int16_t>(vp.w), r.viewport[3] = static_cast<int16_t>(vp.h);
    if (s_probe_detail < 0) {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_probe_detail = v && v[0] == '1';
    }
    // The rest reads pixels back, which makes the CPU wait for the GPU, so it runs only when the
    // environment asks for it.
    if (!s_probe_detail) return;
    r.gl_error = static_cast<uint16_t>(g_gl.GetError());
    uint8_t px[4] = {};
    if (vp.w > 0 && vp.h > 0) {
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl.ReadPixels(vp.x + vp.w / 2, vp.y + vp.h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        std::memcpy(r.win_rgb, px, 3);
    }
    // For a VRAM present the matching centre pixel of the hi-res target is taken too, so the two
    // colours can be compared. A 320 x 240 rectangle at the origin reads (320, 240) at scale 2.
    if (path == 0) {
        const int s = g_gl_scale;
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_gl_hr_fbo);
        g_gl.ReadPixels((sx + sw / 2) * s, (sy + sh / 2) * s, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        std::memcpy(r.hr_rgb, px, 3);
        r.hr_taken = 1;
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// Creates the texture and its framebuffer on first use and gives them new storage only when the
// size changes. With an unchanged size it returns without binding anything, so callers bind what
// they need.
void ensure_hold(int w, int h) {
    if (!s_hold_tex) {
        s_hold_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        g_gl.GenFramebuffers(1, &s_hold_fbo);
    }
    if (w == s_hold_tw && h == s_hold_th) return;
    g_gl.BindTexture(GL_TEXTURE_2D, s_hold_tex);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_tw = w, s_hold_th = h;
}

// The window's back buffer, stored bottom row first.
void hold_capture_drawable() {
    int W, H;
    window_size(&W, &H);
    // A window without a size, such as a minimised one, keeps the image held before.
    if (W <= 0 || H <= 0) return;
    ensure_hold(W, H);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.BindTexture(GL_TEXTURE_2D, s_hold_tex);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    // The copy includes the black borders and the bezel, so the aspect choice is cleared: it must
    // not be applied a second time.
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

// A render target's rectangle at render scale, top row first.
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
    const int s = g_gl_scale;
    ensure_hold(w * s, h * s);
    // Both rectangles have the same size, so nothing is scaled. The blit obeys the scissor test,
    // which bind_window has turned off earlier in the present.
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    g_gl.BlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3;
    s_hold_linear = linear;
}

// Outside the target the present samples clamped edges, which a copy of the rectangle does not hold.
bool hold_fits_target(int tw, int th, int x, int y, int w, int h) {
    // The far edges are exclusive: x = 704 with w = 320 ends at 1024 and still fits a target 1024
    // wide, x = 705 does not.
    return x >= 0 && y >= 0 && x + w <= tw && y + h <= th;
}

// The presented rectangle into a target-sized copy at the same place, so drawing the copy with the
// present's own arguments gives the same picture. A copy of equal formats needs no shader (a window
// capture does: it flips), which keeps a software driver from compiling one before the first picture.
void hold_capture_source(GLuint fbo, int tw, int th, int x, int y, int w, int h, bool fit_4_3, bool linear,
                         bool bezel) {
    const int s = g_gl_scale;
    if (!s_src_hold_tex) {
        s_src_hold_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
        g_gl.GenFramebuffers(1, &s_src_hold_fbo);
    }
    // New storage when the target's size or the render scale has changed, since both are part of
    // the texel size.
    if (s_src_hold_texw != tw * s || s_src_hold_texh != th * s) {
        g_gl.BindTexture(GL_TEXTURE_2D, s_src_hold_tex);
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw * s, th * s, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, s_src_hold_fbo);
        g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_src_hold_tex, 0);
        s_src_hold_texw = tw * s, s_src_hold_texh = th * s;
    }
    // Only the rectangle is written and the rest of the texture stays as it was; the half-unit
    // inset in present_target_quad keeps the filter from reaching it. An empty rectangle copies
    // nothing but is still recorded, so the hold repeats the black frame with its bezel.
    if (w > 0 && h > 0) {
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_src_hold_fbo);
        g_gl.BlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, x * s, y * s, (x + w) * s, (y + h) * s,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_src_hold = SourceHold{tw, th, x, y, w, h, fit_4_3, bezel};
    s_hold_kind = 3;
    s_hold_linear = linear;
}

// Keeps the textures but zeroes the remembered size, so the next capture sees a mismatch,
// specifies them again and starts from a single picture. Old and new pictures are then never
// blended across a break.
void interp_reset() {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
}

// BGRA pixels into a texture whose size is remembered: replaced in place, re-specified on a new size.
void upload_bgra(GLuint tex, GLint internal, const uint32_t* pixels, int w, int h, int& tw, int& th) {
    // `tw` and `th` must be the variables kept for this very texture. Updating in place spares the
    // driver a new allocation for each frame of unchanged size.
    g_gl.BindTexture(GL_TEXTURE_2D, tex);
    if (w == tw && h == th) {
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        tw = w, th = h;
    }
}

void draw_osd_image(const uint32_t* pixels, int w, int h, int dw, int dh, int x, int y, int W, int H) {
    if (!pixels || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
    if (!s_osd_tex) s_osd_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
    upload_bgra(s_osd_tex, GL_RGBA8, pixels, w, h, s_osd_tw, s_osd_th);
    // Clip the destination to the window; what is left shows the whole image squeezed.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + dw, W), y1 = std::min(y + dh, H);
    if (x1 <= x0 || y1 <= y0) return;
    bind_window(W, H);
    // Overlay positions count from the top of the window and GL's from the bottom. With H = 480, y
    // = 8 and dh = 32, y1 is 40 and the viewport starts at 440.
    g_gl.Viewport(x0, H - y1, x1 - x0, y1 - y0);
    bind_tex_filter(s_osd_tex, false);
    use_present(0, 0, 0, 1, 1);
    draw_fullscreen();
    g_gl.UseProgram(0);
}

// Reads the back buffer, so it has to come after the overlays and before the swap. Once shot_take
// has handed over a path the request is used up, and shot_done must report a result even when
// memory or the writer fails.
void take_screenshot(int W, int H) {
    const GpuPresentHooks& h = g_gpu_present_hooks;
    char path[512];
    if (!h.shot_take || !h.shot_take(path, sizeof path)) return;
    int ok = 0;
    if (W > 0 && H > 0 && h.png_write_rgb) {
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> flipped;
        try {
            rgb.resize(static_cast<size_t>(W) * H * 3);
            flipped.resize(rgb.size());
        } catch (const std::bad_alloc&) {
            // The second allocation can fail after the first succeeded; emptying `rgb` makes the
            // test below cover both cases.
            rgb.clear();
        }
        if (!rgb.empty()) {
            g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            // Rows are packed without padding. At W = 1366 a row is 4098 bytes; the default
            // alignment of 4 would write 4100 and run past the end of the buffer.
            g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
            g_gl.ReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
            g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
            const size_t row = static_cast<size_t>(W) * 3;
            // GL returns the bottom row first and the image writer gets the top row first.
            for (int y = 0; y < H; y++) std::memcpy(&flipped[y * row], &rgb[(H - 1 - y) * row], row);
            ok = h.png_write_rgb(path, flipped.data(), W, H);
        }
    }
    if (h.shot_done) h.shot_done(ok ? 1 : 0);
}

// The one way a guest picture reaches the screen. The order matters: messages go over the picture,
// the menu over the messages, the screenshot sees all of them, and the swap comes last. Hold
// copies of the window are taken before this call, so they carry no overlays.
void swap_with_osd() {
    const GpuPresentHooks& hk = g_gpu_present_hooks;
    int W, H;
    window_size(&W, &H);
    if (g_gl_ctx && W > 0 && H > 0) {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        // The on-screen message top left and the volume bar at the right edge, placed as the
        // software presenter places them.
        int scale = 1, margin = 8;
        if (hk.osd_scale_for) hk.osd_scale_for(H, &scale, &margin);
        if (hk.osd_image && hk.osd_image(&px, &w, &h))
            draw_osd_image(px, w, h, scale * w, scale * h, margin, margin, W, H);
        if (hk.osd_volume_image && hk.osd_volume_image(&px, &w, &h)) {
            // A bar 32 wide in a 640 window with margin 8 starts at 600. One too wide for the
            // window starts at the margin and is clipped by draw_osd_image.
            const int x = margin + scale * w < W ? W - scale * w - margin : margin;
            const int y = scale * h < H ? (H - scale * h) / 2 : margin;
            draw_osd_image(px, w, h, scale * w, scale * h, x, y, W, H);
        }
        if (hk.osd_present_done) hk.osd_present_done();
        if (hk.savestate_menu_image && hk.savestate_menu_image(&px, &w, &h))
            draw_osd_image(px, w, h, W, H, 0, 0, W, H);
        take_screenshot(W, H);
        // Remembered for can_skip, which refuses to skip once the window has another size.
        s_swap_w = W, s_swap_h = H;
    } else if (hk.shot_take) {
        char path[8];
        // Without a context or a window size there is nothing to read, so a waiting request is
        // taken and reported as failed instead of staying open. The short path buffer is never
        // used.
        if (hk.shot_take(path, sizeof path) && hk.shot_done) hk.shot_done(0);
    }
    SDL_GL_SwapWindow(g_gl_win);
    s_probe_swap++;
}

void count_down_forced() {
    if (s_force_present > 0) s_force_present--;
}

// The dirty map has one 64-bit word per row of 16 x 16 tiles: 64 columns by 32 rows for the 1024 x
// 512 VRAM. The rectangle is clipped first, so the shifts and the row index stay in range.
void clear_present_dirty(int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x0 > x1 || y0 > y1) return;
    // Tiles that straddle the edge of the rectangle may hold changes outside it: keep those.
    const int c0 = (x0 + 15) >> 4, c1 = ((x1 + 1) >> 4) - 1;
    if (c0 > c1) return;
    // Column 63 needs its own case because shifting a 64-bit value by 64 is undefined.
    const uint64_t bits = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
    for (int r = (y0 + 15) >> 4; r <= ((y1 + 1) >> 4) - 1; r++) g_gl_present_dirty[r] &= ~bits;
}

// The conditions shared by VRAM and wide presents. The caller must still check that its rectangle
// is the same and that no tile under it is dirty.
bool can_skip(int path) {
    const GpuPresentHooks& h = g_gpu_present_hooks;
    if (s_force_present > 0 || s_last_path != path) return false;
    // The window changed size since the last swap (a window manager settling or maximising it): that
    // swap sits where the old size put it, off-centre, until the picture is drawn again.
    int W, H;
    window_size(&W, &H);
    if (W != s_swap_w || H != s_swap_h) return false;
    if (h.osd_needs_present && h.osd_needs_present()) return false;  // a message shows or goes
    if (h.vsync_owns_cadence && h.vsync_owns_cadence()) return false;
    // Blending needs a capture and its timed waits for each guest frame, even when the picture has
    // not changed.
    if (gl_renderer_interpolation_owns_cadence()) return false;
    return true;
}

void interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path) {
    const int s = g_gl_scale;
    const int cw = w * s, ch = h * s;
    // A change of size, source or aspect makes the earlier pictures unfit to blend with, so both
    // textures are specified again. The filter is not compared, because it is applied only when
    // drawing.
    if (cw != s_interp_w || ch != s_interp_h || path != s_interp_source_path || force_4_3 != s_interp_force_4_3) {
        s_interp_valid = 0;
        s_interp_cur = 0, s_interp_prev = 1;
        for (GLuint t : g_gl_interp_tex) {
            g_gl.BindTexture(GL_TEXTURE_2D, t);
            g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        s_interp_w = cw, s_interp_h = ch;
    }
    // The first capture goes to texture 0, the second to the other one, and later ones overwrite
    // the older picture. Captures A, B, C land in 0, 1, 0; after C, prev is 1 (B) and cur is 0
    // (C).
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.BindTexture(GL_TEXTURE_2D, g_gl_interp_tex[target]);
    g_gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * s, y * s, cw, ch);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Has to come before s_interp_cur changes, or both indices would name the new picture.
    if (s_interp_valid) s_interp_prev = s_interp_cur;
    s_interp_cur = target;
    s_interp_valid = std::min(s_interp_valid + 1, 2);
    s_interp_linear = linear, s_interp_force_4_3 = force_4_3, s_interp_source_path = path;
    s_interp_captures++;
}

// Sleeps to about a millisecond before the deadline and spins for the rest, since a sleep may
// overrun. With 5 ms to go it sleeps 4. A time already past returns at once.
void wait_until(uint64_t when) {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    for (;;) {
        const uint64_t now = SDL_GetPerformanceCounter();
        if (now >= when) return;
        const uint64_t ms = (when - now) * 1000 / freq;
        if (ms > 1) SDL_Delay(static_cast<uint32_t>(ms - 1));
    }
}

// Blocks the emulation thread for one guest frame's interval and swaps as often as the schedule
// asks. The caller must have captured the new frame first.
void interp_present_source_interval() {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (!frame_interpolation_schedule_begin(&s_interp_schedule, SDL_GetPerformanceCounter(), freq,
                                            s_interp_source_hz, s_interp_target_hz))
        return;
    uint64_t when = 0;
    float weight = 0;
    while (frame_interpolation_schedule_next(&s_interp_schedule, SDL_GetPerformanceCounter(), &when, &weight)) {
        wait_until(when);
        // Skips the drawing but keeps asking the schedule, so the interval still runs to its end.
        if (!g_gl_ctx || !s_interp_enabled || s_interp_suspended || s_interp_valid < 1) continue;
        int W, H;
        window_size(&W, &H);
        const Viewport vp = s_interp_force_4_3 ? fit(W, H, 4, 3) : fit(W, H, s_aspect_num, s_aspect_den);
        bind_window(W, H);
        if (!fills(vp, W, H)) {
            clear_black();
            if (s_bezel_tex) present_bezel(W, H);
        }
        // Set again because present_bezel has widened it to the whole window.
        g_gl.Viewport(vp.x, vp.y, vp.w, vp.h);
        // With a single capture both inputs are the same picture, so the weight has no visible
        // effect.
        const GLuint prev = g_gl_interp_tex[s_interp_valid >= 2 ? s_interp_prev : s_interp_cur];
        // Unit 1 is bound first so that unit 0 is the active one afterwards, as the other texture
        // code expects.
        bind_tex_filter(g_gl_interp_tex[s_interp_cur], s_interp_linear != 0, GL_TEXTURE1);
        bind_tex_filter(prev, s_interp_linear != 0);
        g_gl.UseProgram(g_gl_interp_prog);
        g_gl.Uniform1i(s_bl.prev, 0);
        g_gl.Uniform1i(s_bl.curr, 1);
        g_gl.Uniform1f(s_bl.alpha, weight);
        g_gl.Uniform1i(s_bl.mode, s_interp_blend_mode);
        g_gl.Uniform4f(s_bl.uv_rect, 0, 0, 1, 1);
        set_scanlines(s_bl.scanline, s_bl.strength, s_bl.lines, s_bl.scale, static_cast<float>(s_interp_h),
                      static_cast<float>(s_interp_h), static_cast<float>(vp.h));
        draw_fullscreen();
        g_gl.UseProgram(0);
        pres_record(4, 0, 0, s_interp_w, s_interp_h, vp);
        swap_with_osd();
        s_interp_swaps++;
        s_cad_swaps++;
    }
    // Waiting out the interval, not just the last swap, is what holds the guest to its own frame
    // rate.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule));
    const uint64_t now = SDL_GetPerformanceCounter();
    s_cad_captures++;
    // The first interval only opens the measuring window; its counts are thrown away. With
    // diagnostics on, a line is printed after at least five seconds: 300 captures in 5 s print as
    // 60.00.
    if (!s_cad_start) {
        s_cad_start = now;
        s_cad_captures = s_cad_swaps = 0;
    } else if (s_interp_diag && now - s_cad_start >= 5 * freq) {
        const double secs = static_cast<double>(now - s_cad_start) / static_cast<double>(freq);
        std::printf("kestrovan: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    s_cad_captures / secs, s_cad_swaps / secs);
        std::fflush(stdout);
        s_cad_start = now;
        s_cad_captures = s_cad_swaps = 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle hooks from the drawing half

void gl_reset_present_state() {
    // Forgets the GL names without deleting them and makes no GL call itself, so it does not need
    // a current context; each object is made again on its next use. Aspect, filter, scanline and
    // blend settings survive, but the bezel is lost and has to be set again.
    s_present_w = s_present_h = 0;
    s_swap_w = s_swap_h = 0;
    s_last_path = -1;
    s_force_present = 8;
    s_hold_kind = 0;
    s_hold_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = 0;
    s_src_hold_tex = s_src_hold_fbo = 0;
    s_src_hold_texw = s_src_hold_texh = 0;
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
    s_bezel_tex = 0;
    interp_reset();
}

// Needs a current context and both programs linked. Locations belong to one linked program, so
// this must run again after the programs are rebuilt.
void gl_present_init_uniforms() {
    const GLuint p = g_gl_present_prog, b = g_gl_interp_prog;
    s_pl.tex = g_gl.GetUniformLocation(p, "u_tex");
    s_pl.uv_rect = g_gl.GetUniformLocation(p, "u_uv_rect");
    s_pl.tex_size = g_gl.GetUniformLocation(p, "u_tex_size");
    s_pl.sharp_scale = g_gl.GetUniformLocation(p, "u_sharp_scale");
    s_pl.sharp = g_gl.GetUniformLocation(p, "u_sharp");
    s_pl.scanline = g_gl.GetUniformLocation(p, "u_scanline");
    s_pl.strength = g_gl.GetUniformLocation(p, "u_scanline_strength");
    s_pl.lines = g_gl.GetUniformLocation(p, "u_scanline_lines");
    s_pl.scale = g_gl.GetUniformLocation(p, "u_scanline_scale");
    gl_perf_init();
    s_bl.prev = g_gl.GetUniformLocation(b, "u_prev");
    s_bl.curr = g_gl.GetUniformLocation(b, "u_curr");
    s_bl.alpha = g_gl.GetUniformLocation(b, "u_alpha");
    s_bl.mode = g_gl.GetUniformLocation(b, "u_blend_mode");
    s_bl.uv_rect = g_gl.GetUniformLocation(b, "u_uv_rect");
    s_bl.scanline = g_gl.GetUniformLocation(b, "u_scanline");
    s_bl.strength = g_gl.GetUniformLocation(b, "u_scanline_strength");
    s_bl.lines = g_gl.GetUniformLocation(b, "u_scanline_lines");
    s_bl.scale = g_gl.GetUniformLocation(b, "u_scanline_scale");
}

// Clears the names and sizes tied to the context. Unlike gl_reset_present_state it leaves the last
// path, the forced count and the blend schedule alone.
void gl_present_shutdown() {
    gl_perf_shutdown();
    s_present_w = s_present_h = 0;
    s_osd_tw = s_osd_th = 0;
    s_osd_tex = 0;
    s_hold_kind = 0;
    s_hold_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = 0;
    s_src_hold_tex = s_src_hold_fbo = 0;
    s_src_hold_texw = s_src_hold_texh = 0;
    s_bezel_tex = 0;
}

// Uses a clear and no shader program, so it can run before the pipeline has been built.
void gl_present_black_first(bool swap) {
    int W, H;
    window_size(&W, &H);
    bind_window(W, H);
    clear_black();
    // Without the swap the clear still makes the driver allocate the window's buffers now.
    if (swap) SDL_GL_SwapWindow(g_gl_win);
    else g_gl.Finish();
}

// What the window shows no longer matches VRAM after the mode change, so the next present must not
// be skipped.
void gl_present_on_depth24_leave() { gl_renderer_invalidate_present(); }

// ---------------------------------------------------------------------------------------------
// Present entry points

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    gl_renderer_await_context();
    if (!g_gl_ctx || !g_gl_raster_ok) return;
    // Queued drawing must reach the target before the dirty check and the copy, or the frame would
    // miss its last primitives.
    gl_flush_all_pending();
    psx_ws_dbg_gate_frame_snapshot();
    const bool empty = w <= 0 || h <= 0;
    // A skip returns before the bookkeeping below, so the dirty tiles and the forced count stay
    // untouched.
    if (can_skip(0) && x == s_last_dx && y == s_last_dy && w == s_last_dw && h == s_last_dh &&
        (empty || !gl_renderer_present_rect_dirty(x, y, w, h))) {
        s_probe_skip++;
        return;
    }
    gl_perf_present_begin();
    int W, H;
    window_size(&W, &H);
    const Viewport vp = force_4_3 ? fit(W, H, 4, 3) : fit(W, H, s_aspect_num, s_aspect_den);
    bind_window(W, H);
    const bool letterboxed = !fills(vp, W, H);
    if (letterboxed) clear_black();
    if (s_interp_enabled && !s_interp_suspended && !empty) {
        interp_capture(g_gl_hr_fbo, x, y, w, h, linear, force_4_3, 0);
        // Holds the unblended frame, so a later hold shows the newest guest picture and not a mix.
        // The copy is complete before the swaps start.
        hold_capture_native_fbo(g_gl_hr_fbo, x, y, w, h, force_4_3, linear);
        interp_present_source_interval();
    } else {
        if (s_bezel_tex && letterboxed) present_bezel(W, H);
        if (!empty) present_target_quad(g_gl_hr_tex, 1024, 512, x, y, w, h, linear != 0, vp, true);
        pres_record(0, x, y, w, h, vp);
        // The window can only be copied before its swap; the render target keeps its rectangle after it,
        // so that copy waits until the frame is on screen.
        const bool in_target = hold_fits_target(1024, 512, x, y, w, h);
        if (!in_target) hold_capture_drawable();
        swap_with_osd();
        if (in_target) hold_capture_source(g_gl_hr_fbo, 1024, 512, x, y, w, h, force_4_3 != 0, linear != 0, true);
        gl_coh_record(8, x, y, x + w - 1, y + h - 1);
    }
    // Only after the rectangle has been drawn may its tiles count as shown.
    clear_present_dirty(x, y, w, h);
    count_down_forced();
    // Tells the timing code whether the frame was wider or narrower than 4:3, compared without
    // division: 16:9 gives 48 against 36, 4:3 gives 12 against 12.
    gl_perf_present_end(!force_4_3 && s_aspect_num * 3 != s_aspect_den * 4);
    s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
    s_last_path = 0;
}

// A native-wide frame: the wide target of the displayed frame buffer, at the configured aspect (the
// picture is already as wide as the aspect asks), without a bezel.
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear) {
    gl_renderer_await_context();
    if (!g_gl_ctx || !g_gl_raster_ok) return 0;
    GLuint tex = 0, fbo = 0;
    int ww = 0;
    // 0 tells the caller that this base has no wide picture and that it must present another way;
    // a skipped frame below still returns 1, since the window already shows it.
    if (!gl_wide_target(base, &tex, &fbo, &ww)) return 0;
    gl_flush_all_pending();
    psx_ws_dbg_gate_frame_snapshot();
    // The full 1024 columns are checked, not just the buffer at `base`, so a change anywhere in
    // these rows draws the frame again.
    if (can_skip(1) && base == s_last_dx && y == s_last_dy && ww == s_last_dw && h == s_last_dh &&
        (h <= 0 || !gl_renderer_present_rect_dirty(0, y, 1024, h))) {
        s_probe_skip++;
        return 1;
    }
    gl_perf_present_begin();
    int W, H;
    window_size(&W, &H);
    const Viewport vp = fit(W, H, s_aspect_num, s_aspect_den);
    // Done after the skip test, so an unchanged frame does not pay for it, and before bind_window,
    // which makes the window the draw target for the rest.
    gl_wide_refresh_center(base);
    bind_window(W, H);
    if (!fills(vp, W, H)) clear_black();
    if (s_interp_enabled && !s_interp_suspended && h > 0) {
        interp_capture(fbo, 0, y, ww, h, linear, 0, 1);
        hold_capture_native_fbo(fbo, 0, y, ww, h, 0, linear);
        interp_present_source_interval();
    } else {
        if (h > 0) present_target_quad(tex, ww, 512, 0, y, ww, h, linear != 0, vp, true);
        pres_record(1, base, y, ww, h, vp);
        const bool in_target = hold_fits_target(ww, 512, 0, y, ww, h);
        if (!in_target) hold_capture_drawable();
        swap_with_osd();
        if (in_target) hold_capture_source(fbo, ww, 512, 0, y, ww, h, false, linear != 0, false);
        gl_coh_record(8, 0, y, ww - 1, y + h - 1);
    }
    // Covers the same columns as the dirty test above; a narrower clear would leave tiles set and
    // keep later frames from being skipped.
    clear_present_dirty(0, y, 1024, h);
    count_down_forced();
    gl_perf_present_end(true);
    s_last_dx = base, s_last_dy = y, s_last_dw = ww, s_last_dh = h;
    s_last_path = 1;
    return 1;
}

// Presents a frame prepared by the CPU. It needs the context but not a working GPU rasteriser, and
// it does not take part in skipping or blending.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int crop_w) {
    gl_renderer_await_context();
    if (!g_gl_ctx || !pixels || w <= 0 || h <= 0) return;
    gl_perf_present_begin();
    // These frames are not captured, so older pictures must not be blended with whatever comes
    // after them.
    interp_reset();
    int W, H;
    window_size(&W, &H);
    bind_window(W, H);
    clear_black();
    Viewport vp = force_4_3 ? fit(W, H, 4, 3) : fit(W, H, s_aspect_num, s_aspect_den);
    // A short picture keeps its share of a 240-line screen and is not stretched: 160 lines in a
    // 960-pixel area take 640 pixels, moved in by 160.
    if (h < 192) {
        const int fh = vp.h;
        vp.h = std::max(1, h * fh / 240);
        vp.y += (fh - vp.h) / 2;
    }
    float right = 1.0f;
    // Shows the left `crop_w` columns at unchanged scale: 256 of 512 in a 1440-wide area take 720
    // pixels and sample up to 0.5. The picture stays at the left edge of its area and the rest
    // remains black.
    if (crop_w > 0 && crop_w < w) {
        vp.w = std::max(1, crop_w * vp.w / w);
        right = static_cast<float>(crop_w) / w;
    }
    const int mode = smooth ? s_fmv_filter : 0;
    g_gl.ActiveTexture(GL_TEXTURE0);
    upload_bgra(g_gl_present_tex, GL_RGBA, pixels, w, h, s_present_w, s_present_h);
    bind_tex_filter(g_gl_present_tex, mode != 0);
    g_gl.Viewport(vp.x, vp.y, vp.w, vp.h);
    use_present(mode == 0 ? 0 : mode - 1, 0.5f / w, 0.5f / h, right - 0.5f / w, 1.0f - 0.5f / h);
    g_gl.Uniform2f(s_pl.tex_size, static_cast<float>(w), static_cast<float>(h));
    g_gl.Uniform2f(s_pl.sharp_scale, static_cast<float>(vp.w) / w, static_cast<float>(vp.h) / h);
    set_scanlines(s_pl.scanline, s_pl.strength, s_pl.lines, s_pl.scale, static_cast<float>(h), static_cast<float>(h),
                  static_cast<float>(vp.h));
    draw_fullscreen();
    g_gl.UseProgram(0);
    pres_record(2, 0, 0, w, h, vp);
    // Taken before the swap and before the overlays, so a hold repeats the picture with whatever
    // messages are current then.
    hold_capture_drawable();
    swap_with_osd();
    count_down_forced();
    gl_perf_present_end(!force_4_3 && s_aspect_num * 3 != s_aspect_den * 4);
    // The window no longer shows VRAM, so the next VRAM or wide present fails the path test in
    // can_skip and is drawn.
    s_last_path = 2;
}

void gl_renderer_present_blank() {
    gl_renderer_await_context();
    if (!g_gl_ctx) return;
    interp_reset();
    int W, H;
    window_size(&W, &H);
    bind_window(W, H);
    clear_black();
    pres_record(3, 0, 0, 0, 0, Viewport{0, 0, W, H});
    // Nothing to hold: a held black frame is the blank present again.
    s_hold_kind = 0;
    swap_with_osd();
    count_down_forced();
    s_last_path = 3;
}

// Draws the last picture again with current overlays, for a frame without new output. Returns 0
// when nothing is held, so the caller must present something else. Last path and dirty tiles stay
// as they are, because the picture shown is the same.
int gl_renderer_present_hold_last() {
    gl_renderer_await_context();
    if (!g_gl_ctx || !g_gl_win || !s_hold_kind || !(s_hold_kind == 3 ? s_src_hold_tex : s_hold_tex)) return 0;
    int W, H;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    bind_window(W, H);
    clear_black();
    if (s_hold_kind == 3) {
        const SourceHold& sh = s_src_hold;
        const Viewport vp = sh.fit_4_3 ? fit(W, H, 4, 3) : fit(W, H, s_aspect_num, s_aspect_den);
        if (sh.bezel && s_bezel_tex && !fills(vp, W, H)) present_bezel(W, H);
        if (sh.w > 0 && sh.h > 0)
            present_target_quad(s_src_hold_tex, sh.tw, sh.th, sh.x, sh.y, sh.w, sh.h, s_hold_linear != 0, vp, true);
    } else if (s_hold_kind == 1) {
        Viewport vp{0, 0, W, H};
        // The window has changed shape since the copy, so the copy is fitted with its proportions
        // kept. 1280 x 960 in 1920 x 1080 becomes 1440 wide at x = 240; 1280 x 720 in 800 x 600
        // would need 1066, so it becomes 450 high at y = 75.
        if (static_cast<int64_t>(s_hold_tw) * H != static_cast<int64_t>(s_hold_th) * W) {
            const int fw = std::max(1, s_hold_tw * H / s_hold_th);
            if (fw <= W) vp = {(W - fw) / 2, 0, fw, H};
            else {
                const int fh = std::max(1, s_hold_th * W / s_hold_tw);
                vp = {0, (H - fh) / 2, W, fh};
            }
        }
        present_target_quad(s_hold_tex, s_hold_tw, s_hold_th, 0, 0, s_hold_tw, s_hold_th, false, vp, false);
    } else {
        const Viewport vp = s_hold_force_4_3 ? fit(W, H, 4, 3) : fit(W, H, s_aspect_num, s_aspect_den);
        present_target_quad(s_hold_tex, s_hold_tw, s_hold_th, 0, 0, s_hold_tw, s_hold_th, s_hold_linear != 0, vp, true);
        // Turns the held image into a window copy, so the next hold takes the simpler kind 1 path.
        // It reuses s_hold_tex and therefore has to follow the draw that reads it.
        hold_capture_drawable();
    }
    swap_with_osd();
    return 1;
}

void gl_renderer_invalidate_present() {
    gl_renderer_await_context();
    s_last_path = -1;
    s_force_present = 8;
    s_hold_kind = 0;
    interp_reset();
    // One bit per tile, so filling with 0xFF marks the whole VRAM as not yet shown.
    std::memset(g_gl_present_dirty, 0xFF, sizeof g_gl_present_dirty);
}

// ---------------------------------------------------------------------------------------------
// Settings

void gl_renderer_set_display_aspect(int num, int den) {
    gl_renderer_await_context();
    // fit divides by both numbers, so zero or negative values fall back to 4:3.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num, s_aspect_den = den;
}

void gl_renderer_set_fmv_filter(int mode) {
    gl_renderer_await_context();
    // A mode outside 0 to 3 is ignored and the earlier one stays.
    if (mode >= 0 && mode <= 3) s_fmv_filter = mode;
}

int gl_renderer_get_fmv_filter() { return s_fmv_filter; }

void gl_renderer_set_scanlines(int on, float strength) {
    gl_renderer_await_context();
    s_scanline_on = on != 0;
    s_scanline_strength = std::clamp(strength, 0.0f, 1.0f);
}

int gl_renderer_get_scanlines(float* strength_out) {
    if (strength_out) *strength_out = s_scanline_strength;
    return s_scanline_on;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    gl_renderer_await_context();
    // The old bezel goes first, so a failed upload leaves none rather than the previous one.
    // Passing no image is the way to remove it and counts as success.
    if (s_bezel_tex && g_gl_ctx) g_gl.DeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (w <= 0 || h <= 0 || !rgba) return 1;
    if (!g_gl_ctx || !g_gl_raster_ok) return 0;
    s_bezel_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);
    if (!s_bezel_tex) return 0;
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Relies on gl_make_texture leaving the new texture bound.
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return 1;
}

int gl_renderer_has_bezel() {
    gl_renderer_await_context();
    return s_bezel_tex != 0;
}

void gl_renderer_set_interpolation(int on, int blend_mode, double host_hz, int target_hz, double source_hz) {
    gl_renderer_await_context();
    // Without a target of its own the host rate is used, and the rate is never below the guest's:
    // a target of 30 with a 60 Hz source becomes 60.
    double target = target_hz > 0 ? target_hz : host_hz;
    if (source_hz > target) target = source_hz;
    const int enabled = on && source_hz >= 1.0 && source_hz <= 1000.0 && target <= 1000.0;
    const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = diag && *diag && *diag != '0';
    // Repeating the same settings keeps the captured pictures and the schedule; a new rate or a
    // switch starts over.
    if (enabled != s_interp_enabled || (enabled && (source_hz != s_interp_source_hz || target != s_interp_target_hz)))
        interp_reset();
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = blend_mode == 1 ? 1 : 0;
    s_interp_enabled = enabled;
    if (enabled) {
        s_interp_source_hz = source_hz;
        s_interp_target_hz = target;
        std::printf("kestrovan: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s blend; no motion vectors)\n",
                    target, source_hz, s_interp_blend_mode ? "change-adaptive" : "linear");
    } else {
        s_interp_source_hz = s_interp_target_hz = 0;
        std::printf("kestrovan: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    }
}

void gl_renderer_set_interpolation_suspended(int on) {
    gl_renderer_await_context();
    // Reset on both edges, so a picture from before the pause is not blended with one after it.
    if ((on != 0) != (s_interp_suspended != 0)) interp_reset();
    s_interp_suspended = on != 0;
}

int gl_renderer_interpolation_owns_cadence() {
    // Asked every frame: a context still being built owns nothing yet.
    if (gl_renderer_context_pending()) return 0;
    return g_gl_ctx && s_interp_enabled && !s_interp_suspended;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    gl_renderer_await_context();
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (valid) *valid = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

void gl_renderer_present_probe_reset() {
    gl_renderer_await_context();
    s_probe_skip = s_probe_swap = 0;
    g_gl_dirty_marks = 0;
}

// Reads and clears in one step, so each call reports the counts since the previous one. The forced
// count is only reported, not reset.
void gl_renderer_present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* marks, int* forced) {
    gl_renderer_await_context();
    if (skip) *skip = s_probe_skip;
    if (swap) *swap = s_probe_swap;
    if (marks) *marks = g_gl_dirty_marks;
    if (forced) *forced = s_force_present;
    gl_renderer_present_probe_reset();
}

uint32_t gl_renderer_pres_now_ticks() { return static_cast<uint32_t>(SDL_GetTicks()); }

uint64_t gl_renderer_pres_total() { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t n, GlPresentProbeRecord* out) {
    // `n` is the absolute sequence number, and only the last 4096 records remain: with 5000
    // written, 904 to 4999 can be read. The first test also keeps the subtraction from wrapping.
    if (n >= s_pres_seq || s_pres_seq - n > 4096 || !out) return 0;
    *out = s_pres_ring[n & 4095];
    return 1;
}
