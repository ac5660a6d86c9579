/*
 * Produces the on-screen message, status line and volume bar and tells the host when they need a
 * present. The push, status and volume calls store state and mark images dirty; the image
 * functions drop expired items, rasterize what changed into static buffers and hand out pointers
 * to them. host_osd_draw_sdl puts those images on screen, with the rewind and save-state overlays
 * above them. A message hides the status line until it expires. s_needs_clear asks for one more
 * present after something vanishes, so its last picture gets erased.
 */
#include "host_osd.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "gpu/gpu_osd_font.h"
#include "state/psx_rewind.h"
#include "state/psx_savestate_menu.h"

namespace {

constexpr int kTextChars = 64;
// Room for 64 characters of 16 pixels with 4 pixels on each side: 1032 by 24.
constexpr int kTextMaxW = 16 * kTextChars + 8, kTextH = 24;
constexpr int kVolW = 32, kVolH = 240, kVolFrame = 4, kVolInnerRows = kVolH - 2 * kVolFrame;
constexpr uint32_t kBack = 0xFF202020, kInk = 0xFFFFFFFF, kFrame = 0xFFE0E0E0;

char s_msg[kOsdTextMax + 1];
bool s_msg_active;
uint32_t s_msg_expiry;

char s_status[kOsdTextMax + 1];
bool s_status_active, s_status_dirty = true;

// The level drawn in the bar, separate from s_volume: host_volume_set changes the volume without
// touching the bar.
int s_vol_shown = 100;
bool s_vol_active, s_vol_dirty = true;
uint32_t s_vol_expiry;

int s_volume = 100;
bool s_needs_clear;

// Shared by the message and the status line, so it must be redrawn whenever the display changes
// from one to the other.
uint32_t s_text_img[kTextMaxW * kTextH];
int s_text_w, s_text_h;
bool s_text_dirty = true;
uint32_t s_vol_img[kVolW * kVolH];

struct CachedTexture {
    SDL_Texture* tex;
    int w, h;
};
CachedTexture s_tex_text, s_tex_volume, s_tex_rewind, s_tex_menu;
SDL_Renderer* s_renderer;

uint32_t now_ms() { return uint32_t(SDL_GetTicks()); }
// The signed difference survives the wrap of the 32-bit millisecond clock: with now at 0xFFFFFFF0
// and expiry at 0x10 it is -32, so the time has not passed.
bool passed(uint32_t expiry) { return int32_t(now_ms() - expiry) >= 0; }

void copy_text(char* dst, const char* text) {
    std::strncpy(dst, text, kOsdTextMax);
    dst[kOsdTextMax] = '\0';
}

// No timer removes old items; the functions that report or hand out OSD state call this first.
void expire() {
    if (s_msg_active && passed(s_msg_expiry)) {
        s_msg_active = false;
        s_msg[0] = '\0';
        s_needs_clear = true;
        s_text_dirty = true;
    }
    if (s_vol_active && passed(s_vol_expiry)) {
        s_vol_active = false;
        s_needs_clear = true;
        s_vol_dirty = true;
    }
}

void rasterize_text(const char* text) {
    const int n = std::min<int>(int(std::strlen(text)), kTextChars);
    // Rows are packed at the actual width, not at kTextMaxW: a two-character text gives an image
    // 40 by 24.
    s_text_w = 16 * n + 8;
    s_text_h = kTextH;
    std::fill_n(s_text_img, s_text_w * s_text_h, kBack);
    for (int i = 0; i < n; ++i) {
        const uint8_t* glyph = host_font_glyph(static_cast<unsigned char>(text[i]));
        const int x0 = 4 + 16 * i;
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b) {
                // Bit 0 is the leftmost pixel of a glyph row, and each font pixel becomes a 2 by 2
                // block.
                if (!((glyph[r] >> b) & 1)) continue;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) s_text_img[(4 + 2 * r + dy) * s_text_w + x0 + 2 * b + dx] = kInk;
            }
    }
    s_text_dirty = false;
}

void rasterize_volume() {
    std::fill_n(s_vol_img, kVolW * kVolH, kBack);
    for (int y = 0; y < kVolH; ++y)
        for (int x = 0; x < kVolW; ++x)
            if (y < kVolFrame || y >= kVolH - kVolFrame || x < kVolFrame || x >= kVolW - kVolFrame)
                s_vol_img[y * kVolW + x] = kFrame;
    // Adding 50 rounds to the nearest row: 50 percent of 232 rows is 11650 / 100 = 116. The bar is
    // filled from the bottom up.
    const int rows = (s_vol_shown * kVolInnerRows + 50) / 100;
    for (int y = kVolH - kVolFrame - rows; y < kVolH - kVolFrame; ++y)
        for (int x = kVolFrame; x < kVolW - kVolFrame; ++x) s_vol_img[y * kVolW + x] = kInk;
    s_vol_dirty = false;
}

// Any of the out pointers may be null. A null px reports a size of 0 by 0 and returns 0.
int hand_out(const uint32_t* px, int w, int h, const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = px;
    if (width) *width = px ? w : 0;
    if (height) *height = px ? h : 0;
    return px != nullptr;
}

void sdl_blit_argb(SDL_Renderer* r, CachedTexture& c, const uint32_t* px, int w, int h, float x, float y, float dw,
                   float dh) {
    if (!c.tex || c.w != w || c.h != h || s_renderer != r) {
        if (c.tex) SDL_DestroyTexture(c.tex);
        c.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        c.w = w;
        c.h = h;
        if (!c.tex) return;
        SDL_SetTextureBlendMode(c.tex, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(c.tex, nullptr, &dst, &pitch)) return;
    // Copied row by row because the pitch SDL returns may be larger than w * 4 bytes.
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * size_t(pitch), px + size_t(row) * size_t(w), size_t(w) * 4);
    SDL_UnlockTexture(c.tex);
    const SDL_FRect rect{x, y, dw > 0 ? dw : float(w), dh > 0 ? dh : float(h)};
    SDL_RenderTexture(r, c.tex, nullptr, &rect);
}

}  // namespace

// Replaces the current message; there is no queue. Null or empty text is ignored, and a time of
// zero or less means kOsdDefaultMs.
void host_osd_push(const char* text, int ms) {
    if (!text || !*text) return;
    copy_text(s_msg, text);
    s_msg_active = true;
    s_msg_expiry = now_ms() + uint32_t(ms > 0 ? ms : kOsdDefaultMs);
    s_text_dirty = true;
    s_needs_clear = false;
}

// Returns the full length of the new text, even if the stored copy was cut. When clearing, it
// returns whether a status was showing.
int host_osd_set_status(const char* text) {
    if (text && *text) {
        copy_text(s_status, text);
        s_status_active = true;
        s_status_dirty = true;
        s_needs_clear = false;
        return int(std::strlen(text));
    }
    const bool was = s_status_active;
    if (was) s_needs_clear = true;
    s_status[0] = '\0';
    s_status_active = false;
    s_status_dirty = true;
    return was;
}

uint32_t host_osd_show_volume(int percent, int ms) {
    s_vol_shown = std::clamp(percent, 0, 100);
    s_vol_active = true;
    s_vol_dirty = true;
    s_vol_expiry = now_ms() + uint32_t(ms > 0 ? ms : kOsdDefaultMs);
    return s_vol_expiry;
}

int host_volume_get() { return s_volume; }
void host_volume_set(int volume) { s_volume = std::clamp(volume, 0, 100); }

int host_volume_adjust(int step) {
    // Clamped, so a step of 5 from 98 gives 100. The bar is shown again even when the volume is
    // already at its limit.
    s_volume = std::clamp(s_volume + step, 0, 100);
    host_osd_show_volume(s_volume, kOsdDefaultMs);
    return s_volume;
}

int host_osd_needs_present() {
    if (psx_savestate_menu_needs_present() || psx_rewind_needs_present()) return 1;
    expire();
    if (s_msg_active || s_status_active) return 1;
    if (!s_vol_active) return s_needs_clear;
    return 1;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    expire();
    if (s_msg_active) {
        if (s_text_dirty) rasterize_text(s_msg);
    } else if (s_status_active) {
        // s_text_dirty matters here as well: after a message expires, the shared buffer still
        // holds its pixels although the status text has not changed.
        if (s_status_dirty || s_text_dirty) rasterize_text(s_status);
        s_status_dirty = false;
    } else {
        return hand_out(nullptr, 0, 0, pixels, width, height);
    }
    return hand_out(s_text_img, s_text_w, s_text_h, pixels, width, height);
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    expire();
    if (!s_vol_active) return hand_out(nullptr, 0, 0, pixels, width, height);
    if (s_vol_dirty) rasterize_volume();
    return hand_out(s_vol_img, kVolW, kVolH, pixels, width, height);
}

// Meant to follow a present: with nothing left on show the request for an erasing frame is
// dropped. Returns whether an item is still active.
int host_osd_present_done() {
    expire();
    const bool active = s_msg_active || s_status_active || s_vol_active;
    if (!active) s_needs_clear = false;
    return active;
}

void host_osd_scale_for(int height, int* scale, int* margin) {
    // One step per 480 lines, up to 8: 1080 gives scale 2 and margin 16, 2160 gives 4. Below 480
    // the division would yield 0, so 1 is used.
    const int s = height < 480 ? 1 : std::min(height / 480, 8);
    *scale = s;
    *margin = 8 * s;
}

void host_osd_draw_sdl(SDL_Renderer* r) {
    if (!r) return;
    int w = 0, h = 0;
    SDL_RendererLogicalPresentation mode = SDL_LOGICAL_PRESENTATION_DISABLED;
    // Prefers the logical size, since drawing coordinates are in that space when it is set; the
    // output size and then 640 by 480 are fallbacks.
    if (!SDL_GetRenderLogicalPresentation(r, &w, &h, &mode) || w <= 0 || h <= 0) SDL_GetRenderOutputSize(r, &w, &h);
    if (w <= 0) w = 640;
    if (h <= 0) h = 480;
    int s = 1, m = 8;
    host_osd_scale_for(h, &s, &m);
    const uint32_t* px = nullptr;
    int iw = 0, ih = 0;
    if (host_osd_image(&px, &iw, &ih))
        sdl_blit_argb(r, s_tex_text, px, iw, ih, float(m), float(m), float(s * iw), float(s * ih));
    if (host_osd_volume_image(&px, &iw, &ih)) {
        // Right edge, centred vertically: at 1920 by 1080 the scale is 2 and the margin 16, giving
        // x = 1840 and y = 300. If the bar does not fit, the margin is used instead.
        const int x = m + s * kVolW < w ? w - s * kVolW - m : m;
        const int y = s * kVolH < h ? (h - s * kVolH) / 2 : m;
        sdl_blit_argb(r, s_tex_volume, px, iw, ih, float(x), float(y), float(s * kVolW), float(s * kVolH));
    }
    // The image calls above have already dropped expired items, so these flags are current.
    if (!s_msg_active && !s_status_active && !s_vol_active) s_needs_clear = false;
    if (psx_rewind_overlay_image(&px, &iw, &ih) && px)
        sdl_blit_argb(r, s_tex_rewind, px, iw, ih, 0, 0, float(w), float(h));
    if (psx_savestate_menu_overlay_image(&px, &iw, &ih) && px)
        sdl_blit_argb(r, s_tex_menu, px, iw, ih, 0, 0, float(w), float(h));
    s_renderer = r;
}

// Returns the static buffer itself, so a later push or expiry changes what the caller sees. The
// text is empty when no message is active.
const char* host_osd_message() {
    expire();
    return s_msg;
}

// The expiry times can stay as they are because they are ignored while the active flags are off.
void host_osd_reset() {
    s_msg[0] = s_status[0] = '\0';
    s_msg_active = s_status_active = s_vol_active = s_needs_clear = false;
    s_status_dirty = s_vol_dirty = s_text_dirty = true;
    s_vol_shown = s_volume = 100;
}

