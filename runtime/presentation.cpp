/*
 * Takes the guest's current display and puts it in the window through the GL, Vulkan or SDL
 * software presenter. present_frame is the per-frame entry: it follows window and aspect changes,
 * reads the display state, then presents either black or the picture. Pictures go straight from
 * the hardware renderer's images where possible, otherwise through the staging buffer
 * sdl_pixel_buf. The software objects are made on demand by ensure_sw_sdl_present and released by
 * presentation_shutdown. Static flags remember what was last shown, so boot, state load and
 * shutdown each have a function that resets the ones they affect.
 */
#include "presentation.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "core/fntrace.h"
#include "debug/latency_ring.h"
#include "devices/gte.h"
#include "devices/mdec.h"
#include "frame_pacing.h"
#include "frame_policy.h"
#include "frontend_diag.h"
#include "frontend_state.h"
#include "gpu/gpu_display.h"
#include "gpu/gpu_gl_renderer.h"
#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_config.h"
#include "host_osd.h"
#include "png_writer.h"
#include "screenshots.h"

SDL_Window* sdl_window;
SDL_Renderer* sdl_renderer;
SDL_Texture* sdl_texture;
uint32_t* sdl_pixel_buf;
int g_gl_active, g_vk_active;
int g_logical_w = 640;
int g_ws_adaptive_view, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
// Mode -1 matches no real mode, so the next refresh pushes the projection again.
int g_ws_projection_mode = -1, g_ws_projection_num, g_ws_projection_den;
int g_present_slow_count;
bool s_force_present_after_load;

namespace {

constexpr int kLogicalH = 480;
constexpr int kBlackPadPixels = 2560;
// Larger pictures are not blended; 640x480 is 307200 pixels and fits.
constexpr int kBlendMaxPixels = 327680;
constexpr double kSlowPresentMs = 250.0;
constexpr int kSlowPresentsToDropVsync = 3;

struct HoldRect {
    float x, y, w, h;
};

// Set once black has been shown for a display that is off, so later frames need not draw it again.
bool s_disabled_frame_presented;
bool s_picture_shown;  // a frame with the display on was presented since the boot
int s_blank_w, s_blank_h;  // the window's size when the disabled display was presented
// State of the switch into 24-bit video: whether decoding was recent at the last update, whether a
// break has been seen since the last blanking, and how many frames are still to be blacked out.
int s_d24_prev_mdec, s_d24_saw_gap, s_d24_cutover_blank;
// The rectangles of the last software picture, kept so rewind_pause_present can draw the texture
// again.
HoldRect s_sw_hold_src, s_sw_hold_dst;
int s_sw_hold_valid;
int s_sw_scale_mode = -1;  // the texture's current scale mode
// The scale the staging buffer was allocated for. present_picture compares against it before
// writing a larger picture.
int s_pixel_buf_scale;
const uint32_t s_black_pad[kBlackPadPixels] = {};
int s_blend_cfg = -1;
std::vector<uint32_t> s_prev_frame;  // frame blend's previous frame
size_t s_prev_pixels;

uint32_t black() { return 0xFF000000u; }

int scale_e() { return g_settings.video.scale >= 1 ? g_settings.video.scale : 1; }

bool blend_enabled() {
    if (s_blend_cfg < 0) {
        // Read once; a value beginning with '1' turns blending on.
        const char* v = std::getenv("PSX_FRAME_BLEND");
        s_blend_cfg = v && v[0] == '1';
    }
    return s_blend_cfg;
}

void frame_blend(uint32_t* px, size_t count) {
    if (count > kBlendMaxPixels) return;
    if (s_prev_frame.size() < kBlendMaxPixels) s_prev_frame.resize(kBlendMaxPixels);
    if (count == s_prev_pixels) {
        for (size_t i = 0; i < count; i++) {
            const uint32_t cur = px[i];
            // Each channel is halved before the addition, so no sum can spill into its neighbour;
            // the mask removes the bit shifted in from the channel above. Two white pixels give
            // 0xFEFEFE, white and black give 0x7F7F7F.
            px[i] = 0xFF000000u | (((s_prev_frame[i] >> 1) & 0x7F7F7F) + ((cur >> 1) & 0x7F7F7F));
            // The unblended pixel is stored, so a picture mixes two frames and not a growing
            // trail.
            s_prev_frame[i] = cur;
        }
    } else {
        // After a change of size the old pixels do not line up, so this frame is just remembered.
        std::copy(px, px + count, s_prev_frame.begin());
    }
    s_prev_pixels = count;
}

// Reads the rendered picture back and writes the pending screenshot, if one is pending.
void sw_take_screenshot() {
    char path[512];
    // Must be called after drawing and before SDL_RenderPresent, because the back buffer's
    // contents are not defined once it has been presented.
    if (!present_shot_take(path, sizeof path)) return;
    int ok = 0;
    // The whole window, letterbox bars included, not only the logical picture.
    int lw = 0, lh = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    SDL_GetRenderLogicalPresentation(sdl_renderer, &lw, &lh, &mode);
    SDL_SetRenderLogicalPresentation(sdl_renderer, 0, 0, SDL_LOGICAL_PRESENTATION_DISABLED);
    SDL_Surface* shot = SDL_RenderReadPixels(sdl_renderer, nullptr);
    // The logical size is restored at once, as later drawing relies on it for scaling and
    // letterboxing.
    SDL_SetRenderLogicalPresentation(sdl_renderer, lw, lh, mode);
    if (shot) {
        if (SDL_Surface* rgb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_RGB24)) {
            const int w = rgb->w, h = rgb->h;
            // The encoder expects rows without padding, whereas a surface's pitch may exceed w *
            // 3; hence the copy row by row.
            std::vector<uint8_t> tight;
            try {
                tight.resize(static_cast<size_t>(w) * h * 3);
            } catch (const std::bad_alloc&) {
                tight.clear();
            }
            if (!tight.empty()) {
                for (int y = 0; y < h; y++)
                    std::memcpy(&tight[static_cast<size_t>(y) * w * 3],
                                static_cast<const uint8_t*>(rgb->pixels) + static_cast<size_t>(y) * rgb->pitch,
                                static_cast<size_t>(w) * 3);
                ok = png_write_rgb(path, tight.data(), w, h);
            }
            SDL_DestroySurface(rgb);
        }
        SDL_DestroySurface(shot);
    }
    if (!ok) std::fprintf(stderr, "kestrovan: screenshot not written: %s\n", path);
    // Completion is reported on failure too, so the request does not stay open.
    present_shot_done(ok);
}

void sw_present_now() {
    latency_ring_mark(LATENCY_SWAP_BEGIN);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    const uint64_t t1 = SDL_GetPerformanceCounter();
    latency_ring_mark(LATENCY_SWAP_END);
    const double ms = static_cast<double>(t1 - t0) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency());
    if (ms > kSlowPresentMs && !g_present_vsync_disabled) {
        // A fast present does not reset the count here. The flag is set when SDL accepts the
        // change, so a refusal is tried again at the next slow present.
        if (++g_present_slow_count >= kSlowPresentsToDropVsync && SDL_SetRenderVSync(sdl_renderer, 0))
            g_present_vsync_disabled = 1;
    }
}

void sw_present_blank() {
    if (!sdl_renderer && ensure_sw_sdl_present() != 0) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    sw_take_screenshot();
    sw_present_now();
}

void sw_present(int w, int h, int rows, int four_three, bool depth24) {
    if ((!sdl_renderer || !sdl_texture) && ensure_sw_sdl_present() != 0) return;
    if (!sdl_renderer || !sdl_texture) return;
    const int e = scale_e();
    const SDL_Rect src_rect{0, 0, w, h};
    SDL_UpdateTexture(sdl_texture, &src_rect, sdl_pixel_buf, w * 4);
    // A black row under the picture, so linear filtering never reads stale rows.
    if (w > 0 && h > 0 && h < kStageH * e) {
        const SDL_Rect pad{0, h, std::min(w, kBlackPadPixels), 1};
        SDL_UpdateTexture(sdl_texture, &pad, s_black_pad, pad.w * 4);
    }
    const PresentRect d = sw_present_dest(g_logical_w, e, rows, four_three);
    // 24-bit pictures are drawn with nearest sampling whatever the aa setting.
    const int mode = depth24 || !g_settings.video.aa ? SDL_SCALEMODE_NEAREST : SDL_SCALEMODE_LINEAR;
    if (mode != s_sw_scale_mode) {
        SDL_SetTextureScaleMode(sdl_texture, static_cast<SDL_ScaleMode>(mode));
        s_sw_scale_mode = mode;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    const SDL_FRect src{0, 0, static_cast<float>(w), static_cast<float>(h)};
    const SDL_FRect dst{d.x, d.y, d.w, d.h};
    SDL_RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    sw_take_screenshot();
    // Saved for the pause screen. The texture keeps the picture without the on-screen display,
    // which is drawn afresh there.
    s_sw_hold_src = {src.x, src.y, src.w, src.h};
    s_sw_hold_dst = {dst.x, dst.y, dst.w, dst.h};
    s_sw_hold_valid = 1;
    sw_present_now();
}

void present_black() {
    if (g_gl_active) gl_renderer_present_blank();
    else if (g_vk_active) vk_renderer_present_blank();
    else sw_present_blank();
}

void present_blank(const GpuDisplayInfo& info) {
    smooth_60_present(nullptr, 0, 0, 0);
    // The ring gets a record of kind 0 even when nothing is drawn below.
    present_ring_commit(0, info.width, info.height, info.width);
    // Once is enough while the display stays off, unless the window changed size since: then the
    // grown part has never been drawn.
    int w = 0, h = 0;
    if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &w, &h);
    const bool resized = w != s_blank_w || h != s_blank_h;
    if (s_disabled_frame_presented && !s_force_present_after_load && !resized) return;
    // Returns before the flags change, so the next frame tries again once the context is there.
    if (gl_renderer_context_pending()) return;  // the context's builder shows the black frame
    s_blank_w = w, s_blank_h = h;
    s_disabled_frame_presented = true;
    s_force_present_after_load = false;
    present_black();
}

// Arms two black frames when video decoding starts in 24-bit mode after a break. On entry with
// decoding recent, the gap flag from the earlier mode makes trigger true and the counter becomes
// 2. A short pause, quiet over the window of 3 but not of 30, leaves the gap flag at 0 and does
// not blank again.
void depth24_cutover_update(const GpuDisplayInfo& info) {
    if (!info.depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const int m3 = mdec_recently_active(3), m30 = mdec_recently_active(30);
    int trigger;
    if (!m30) {
        s_d24_saw_gap = 1;
        trigger = m3;
    } else {
        trigger = m3 && s_d24_saw_gap;
    }
    // Reacts to the rising edge, so continuous decoding arms the counter once.
    if (trigger && !s_d24_prev_mdec) {
        s_d24_cutover_blank = 2;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = m3;
}

void present_picture(const GpuDisplayInfo& info) {
    const bool d24 = info.depth24 != 0;
    const int rows = d24 && info.frame_rows ? info.frame_rows : info.height;
    // Kind 1 is the plain 4:3 picture, 2 the natively wide one, and 3 widescreen without a wide
    // image.
    int kind = 1, presented_w = info.width, four_three = 1;
    bool wide = false;
    if (!d24 && g_ws_engaged && !gpu_ws_present_native_43()) {
        // With native_wide off the picture is stretched over the whole canvas; with it on but not
        // available, the picture keeps its 4:3 shape.
        four_three = g_settings.ws.native_wide != 0;
        if (ws_native_wide_active() && gr_wide_supported()) {
            kind = 2;
            presented_w = info.width + ws_nw_extra();
            wide = true;
        } else {
            kind = 3;
        }
    }
    if (g_gl_active) gl_renderer_set_interpolation_suspended(kind == 1 ? 1 : mdec_recently_active(2));
    // The record is kept because a failed wide render below has to correct it.
    PresentRingRecord* rec = present_ring_commit(kind, info.width, rows, presented_w);

    // Hardware presenters straight from their own images.
    if (g_gl_active && !d24) {
        if (g_settings.video.gl_fbo_present) {
            if (wide) {
                if (gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_settings.video.aa))
                    return;
                // The wide image could not be shown, so video memory is brought up to date for the
                // CPU path that follows.
                gl_renderer_sync_cpu();
            } else {
                gl_renderer_present_vram(info.display_x, info.display_y, presented_w, info.height, g_settings.video.aa,
                                         four_three);
                return;
            }
        } else {
            gl_renderer_sync_cpu();
        }
    }
    if (g_vk_active) {
        if (!d24) {
            // If the wide present fails, the ordinary one is used in the same frame.
            if (!(wide && vk_renderer_present_wide(info.display_x, info.display_y, info.height, g_settings.video.aa)))
                vk_renderer_present_vram(info.display_x, info.display_y, presented_w, info.height, g_settings.video.aa,
                                         four_three);
        } else {
            depth24_stage_scanout(&info, sdl_pixel_buf, presented_w);
            vk_renderer_present_cpu(sdl_pixel_buf, presented_w, rows, 0, 1);
        }
        return;
    }

    // The CPU path: the picture into the staging buffer at scale s.
    if (!sdl_pixel_buf && ensure_sw_sdl_present() != 0) return;
    if (!sdl_pixel_buf) return;
    int s = 1;
    bool wide_rendered = false;
    if (wide) {
        s = gr_scale();
        // A result of 0 or less means no wide picture. Kind, width and scale then go back to the
        // normal picture, and the ring record is marked as a fallback.
        if (gr_render_wide_display(sdl_pixel_buf, s * presented_w * 4, info.display_x, info.display_y, info.height) > 0) {
            wide_rendered = true;
        } else {
            rec->kind = 3;
            rec->fallback = 1;
            rec->presented_width = static_cast<uint16_t>(info.width);
            presented_w = info.width;
            kind = 3;
            s = 1;
        }
    }
    if (!wide_rendered) {
        // The 24-bit picture stays at scale 1, as does the pixel loop at the end.
        if (d24) {
            depth24_stage_scanout(&info, sdl_pixel_buf, info.width);
        } else if (g_settings.video.scale >= 2 && g_settings.video.scale <= s_pixel_buf_scale) {
            s = g_settings.video.scale;
            gr_render_display_hires(sdl_pixel_buf, info.width * s * 4, info.display_x, info.display_y, info.width,
                                    info.height);
        } else {
            uint32_t* out = sdl_pixel_buf;
            for (int y = 0; y < info.height; y++)
                for (int x = 0; x < info.width; x++) *out++ = gpu_display_pixel_argb(&info, x, y);
        }
    }
    const int W = presented_w * s, H = rows * s;
    const bool software = !g_gl_active && !g_vk_active;
    smooth_60_present(sdl_pixel_buf, W, H, software && !d24 && kind != 1 ? 1 : 0);
    // Blending comes after smooth_60_present has been given the untouched picture, and is skipped
    // when 60 fps smoothing is on.
    if (software && !d24 && s == 1 && !wide_rendered && blend_enabled() && !g_settings.video.smooth_60fps)
        frame_blend(sdl_pixel_buf, static_cast<size_t>(W) * H);
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_settings.video.fmv_filter);
        // A picture rendered wide already has the full width, so the 4:3 fit is switched off for
        // it.
        gl_renderer_present(sdl_pixel_buf, W, H, g_settings.video.aa, wide_rendered ? 0 : four_three, 0);
        return;
    }
    sw_present(W, H, rows, wide_rendered ? 0 : four_three, d24);
}

// The GL context was lost: the software rasteriser, which the backend brought up to date, draws from
// now on and the SDL renderer presents.
void continue_in_software() {
    g_gl_active = 0;
    gr_set_backend(0);
    // The scale must be taken over before ensure_sw_sdl_present, which sizes the canvas, texture
    // and staging buffer from it.
    g_settings.video.scale = gr_scale();
    latency_ring_set_backend("software");
    ensure_sw_sdl_present();
}

}  // namespace

// Places the picture on the logical canvas, whose width already includes the scale. With width
// 853, scale 1 and 224 rows in 4:3, the result is 640 wide at x 106.5 and 448 high at y 16. From
// 240 rows up the full height is used; without the 4:3 fit the canvas is filled.
PresentRect sw_present_dest(int logical_w, int scale, int rows, int four_three) {
    const float e = static_cast<float>(scale);
    PresentRect d{0, 0, static_cast<float>(logical_w), kLogicalH * e};
    if (four_three) {
        d.w = 640 * e;
        d.x = (logical_w - 640 * e) / 2;
        if (rows < 240) {
            const int h = std::max(1, rows * kLogicalH * scale / 240);
            d.h = static_cast<float>(h);
            d.y = static_cast<float>((kLogicalH * scale - h) / 2);
        }
    }
    return d;
}

void adaptive_view_aspect(int w, int h, int max_num, int max_den, int* num, int* den) {
    // The w - 1 allows one pixel of rounding: 641x480 still counts as 4:3, while 642x480 becomes
    // 107:80. Products are 64-bit so large sizes cannot overflow.
    if (static_cast<int64_t>(w - 1) * 3 > static_cast<int64_t>(4) * h) {
        // Between 4:3 and the maximum the window's own ratio is reduced, so 1280x800 gives 8:5.
        // With a 16:9 limit, 3440x1440 is held at 16:9.
        if (static_cast<int64_t>(w) * max_den < static_cast<int64_t>(max_num) * h) {
            const int g = std::gcd(w, h);
            *num = w / g;
            *den = h / g;
        } else {
            *num = max_num;
            *den = max_den;
        }
    } else {
        *num = 4;
        *den = 3;
    }
}

int refresh_widescreen_projection() {
    if (!g_ws_engaged) return 0;
    const int a = g_settings.video.aspect_num, b = g_settings.video.aspect_den;
    // Mode 0 is 4:3, 2 renders extra width, and 1 has the GTE scale the geometry for the wide
    // screen. Cross-multiplying also recognises ratios such as 8:6 as 4:3.
    const int mode = a * 3 == b * 4 ? 0 : g_settings.ws.native_wide ? 2 : 1;
    if (mode == g_ws_projection_mode && a == g_ws_projection_num && b == g_ws_projection_den) return 0;
    g_ws_projection_mode = mode;
    g_ws_projection_num = a;
    g_ws_projection_den = b;
    // The other modes restore 4:3, so a scaling left by mode 1 does not persist.
    if (mode == 1) gte_set_display_aspect(a, b);
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(a, b, g_settings.ws.anchor_addr, g_settings.ws.hud_sprt, mode);
    return 1;
}

void widescreen_follow_game() {
    if (g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        // Widescreen waits for the game itself to start. Mode -1 then forces a first projection
        // even if the aspect matches the stored one.
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }
}

// Writes frame_rows rows of pitch pixels, so the buffer must hold at least that many. Rows outside
// the picture stay black.
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int pitch) {
    if (!info || !pixels || pitch <= 0 || info->frame_rows <= 0) return;
    std::fill(pixels, pixels + static_cast<size_t>(pitch) * info->frame_rows, black());
    if (info->first_row >= info->frame_rows) return;
    // The picture is cut off at the bottom of the frame, so an offset first row cannot write past
    // the buffer.
    const int count = std::min(info->height, info->frame_rows - info->first_row);
    for (int i = 0; i < count; i++)
        gpu_depth24_present_row(info, i + info->skip_rows, pixels + static_cast<size_t>(info->first_row + i) * pitch,
                                pitch);
    if (pitch < 8) return;
    if (s_d24_cutover_blank <= 0) {
        // At least the last 8 pixels of a row are blacked out. With pitch 320 the cut is at 312; a
        // limit of 300 moves it to 300, while 0 or 316 leaves it at 312.
        int h = pitch - 8;
        const int limit = gpu_depth24_rgb_limit(static_cast<uint32_t>(info->display_x), pitch);
        if (limit != 0 && limit < pitch && limit < h) h = limit;
        for (int i = 0; i < count; i++) {
            uint32_t* row = pixels + static_cast<size_t>(info->first_row + i) * pitch;
            std::fill(row + h, row + pitch, black());
        }
    } else {
        // Counts presented frames, not time: the 2 set by depth24_cutover_update gives two black
        // pictures.
        s_d24_cutover_blank--;
        for (int i = 0; i < count; i++) {
            uint32_t* row = pixels + static_cast<size_t>(info->first_row + i) * pitch;
            std::fill(row, row + pitch, black());
        }
    }
}

// Creates whichever of renderer, texture and staging buffer is missing and returns 0, or -1 on
// failure. What was made before a failure is kept, so a later call resumes from there.
int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    const int e = scale_e();
    if (!sdl_renderer) {
        sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, nullptr);
        if (!sdl_renderer) {
            std::fprintf(stderr, "kestrovan: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        if (present_vsync_owns_cadence() && g_settings.video.vsync) SDL_SetRenderVSync(sdl_renderer, 1);
        const int num = g_settings.video.aspect_num, den = g_settings.video.aspect_den;
        // At scale 2 and 16:9 this is 2 * 480 * 16 / 9 = 1706; without a usable aspect the width
        // is 640.
        g_logical_w = num > 0 && den > 0 ? e * kLogicalH * num / den : 640;
        if (g_logical_w <= 0) g_logical_w = 640;
        SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, kLogicalH * e, SDL_LOGICAL_PRESENTATION_LETTERBOX);
        // A renderer made on a window that already had a context (a lost GL one) places its first
        // frame with stale viewport state; one cleared frame settles it before a picture is shown.
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        SDL_RenderPresent(sdl_renderer);
    }
    if (!sdl_texture) {
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        kStageW * e, kStageH * e);
        if (!sdl_texture) {
            std::fprintf(stderr, "kestrovan: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        s_sw_scale_mode = g_settings.video.aa ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST;
        SDL_SetTextureScaleMode(sdl_texture, static_cast<SDL_ScaleMode>(s_sw_scale_mode));
    }
    if (!sdl_pixel_buf) {
        sdl_pixel_buf = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(e) * e * kStageW * kStageH, 4));
        if (!sdl_pixel_buf) {
            std::fprintf(stderr, "kestrovan: netplay SW present: staging alloc failed\n");
            return -1;
        }
        s_pixel_buf_scale = e;
    }
    return 0;
}

// Returns 0 when a 24-bit hold keeps the earlier picture on screen, and 1 otherwise, including for
// a blank display.
int present_frame() {
    // While the GL context is still being built and the guest shows nothing yet, its frames go by
    // without waiting for the build (the builder shows the black frame).
    const bool building =
        gl_renderer_context_pending() && !gl_renderer_context_built() && presentation_blank_before_first_picture();
    if (g_gl_active && !building && !gl_renderer_context_ok()) continue_in_software();
    if (g_ws_adaptive_view && sdl_window) {
        int w = 0, h = 0;
        SDL_GetWindowSize(sdl_window, &w, &h);
        if (w > 0 && h > 0) {
            int num, den;
            adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
            // Work is done just on a change of ratio, so resizing beyond the widest allowed shape
            // costs nothing.
            if (num != g_settings.video.aspect_num || den != g_settings.video.aspect_den) {
                g_settings.video.aspect_num = num;
                g_settings.video.aspect_den = den;
                gl_renderer_set_display_aspect(num, den);
                // The logical canvas belongs to the SDL renderer, so it is resized when neither
                // hardware presenter is active.
                if (sdl_renderer && !g_gl_active && !g_vk_active) {
                    g_logical_w = num * scale_e() * kLogicalH / den;
                    SDL_SetRenderLogicalPresentation(sdl_renderer, g_logical_w, kLogicalH * scale_e(),
                                                     SDL_LOGICAL_PRESENTATION_LETTERBOX);
                }
                refresh_widescreen_projection();
            }
        }
    }
    if (gpu_depth24_present_hold_tick()) return 0;
    widescreen_follow_game();
    // After a state load the restored video memory has to reach the GL images before they are
    // presented.
    if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Runs before the test for a disabled display, so the mode changes are tracked while nothing
    // is shown.
    depth24_cutover_update(info);
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_blank(info);
        return 1;
    }
    // Cleared by a real picture, so the next time the display goes off black is drawn again.
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_picture_shown = true;
    present_picture(info);
    return 1;
}

// Returns 0 for good once a picture has been shown, until the reset for a boot.
int presentation_blank_before_first_picture() {
    if (s_picture_shown) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.disabled || info.width <= 0 || info.height <= 0;
}

void rewind_pause_present() {
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        // Nothing held yet (no frame presented since start-up or a state load): black, so the
        // overlays (the save-state menu) still show.
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    if (g_vk_active) {
        vk_renderer_present_blank();
        return;
    }
    // Unlike sw_present, this does not create a renderer; without one there is nothing to redraw.
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_texture) {
        const SDL_FRect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
        const SDL_FRect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
        SDL_RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
    }
    host_osd_draw_sdl(sdl_renderer);
    // A screenshot asked for while the guest is frozen shows what the window shows (the menu).
    sw_take_screenshot();
    // Presents directly, so a paused frame adds no latency marks and does not count as a slow
    // present.
    SDL_RenderPresent(sdl_renderer);
}

void presentation_notify_state_loaded() {
    // Both flags are needed: the screen must be redrawn even if the loaded state also has its
    // display off.
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

void presentation_depth24_resync() {
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 0;
    // Treats a 24-bit display as already decoding, so resuming in the middle of a video does not
    // set off the blanking.
    s_d24_prev_mdec = gpu_display_is_depth24() != 0;
}

void presentation_shutdown() {
    // The texture goes first, because destroying the renderer would free it as well. The cleared
    // pointers let ensure_sw_sdl_present rebuild everything; the window is left alone.
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    std::free(sdl_pixel_buf);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_pixel_buf = nullptr;
    s_pixel_buf_scale = 0;
    s_sw_hold_valid = 0;
    s_sw_scale_mode = -1;
}

void presentation_reset_for_boot() {
    s_disabled_frame_presented = false;
    s_picture_shown = false;
    s_force_present_after_load = false;
    s_d24_prev_mdec = s_d24_saw_gap = s_d24_cutover_blank = 0;
    // Keeps the first frame after a boot from being blended with the last one of the previous run.
    s_prev_pixels = 0;
    g_ws_projection_mode = -1;
}

void present_window_black() {
    // A context still being built shows it itself, or the window system does (an X11 window's
    // black background).
    if (!gl_renderer_context_pending()) present_black();
    // The guest's first frames keep the display off: this black frame is theirs too, so they do not
    // present it again (unless the window changes size first).
    if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &s_blank_w, &s_blank_h);
    // Set even when the context is still pending, because the black is then shown by others.
    s_disabled_frame_presented = true;
}
