/*
 * Routes renderer calls to one active backend through the table pointer g_b, which gr_set_backend
 * switches between software, OpenGL and Vulkan. Fills, copies, uploads and draws tell the tile
 * tracker first and then go to the table, so the tracker hears of them whichever backend does the
 * work. Draws report no coordinates; the tracker is given the draw area separately. Entries that a
 * backend may leave null are tested before the call, the others are called outright.
 */
#include "gpu/gpu_render.h"

#include <cstdio>

#include "gpu/gpu_hw_placeholders.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gpu_vram_tiles.h"

// Starts at the software table, and gr_set_backend stores a getter's result only after testing it
// for null, so the forwarders use g_b without a check.
static const GpuRenderBackend* g_b = &SW_BACKEND;
static int g_effective = 0;  // 0 software, 1 OpenGL, 2 Vulkan

void gr_set_backend(int requested) {
    // Comes before g_b changes, whatever is requested: the software rasteriser queues draws, and
    // none should be left over when another table takes over.
    sw_finish();
    if (requested == 1) {
        if (const GpuRenderBackend* t = gl_backend_get()) {
            g_b = t;
            g_effective = 1;
            std::printf("kestrovan: renderer = opengl (%s)\n", t->name);
            return;
        }
        std::printf("kestrovan: renderer = opengl requested but unavailable — falling back to software\n");
    } else if (requested == 2) {
        if (const GpuRenderBackend* t = vk_backend_get()) {
            g_b = t;
            g_effective = 2;
            std::printf("kestrovan: renderer = vulkan (%s)\n", t->name);
            return;
        }
        std::printf("kestrovan: renderer = vulkan requested but unavailable — falling back to software\n");
    }
    // Reached for any request other than 1 or 2, and also when a getter returned null. A failed
    // request does not keep the previous backend: with OpenGL active, asking for 2 while Vulkan is
    // unavailable ends on software with g_effective 0.
    g_b = &SW_BACKEND;
    g_effective = 0;
}

int gr_backend() { return g_effective; }
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

void gr_init(uint16_t* vram) {
    // Counts the whole 1024 by 512 VRAM as written. This call takes a width and height, the next
    // one takes corner points with the last pixel included, hence 1023 and 511.
    vram_tiles_note_write(0, 0, 1024, 512);
    vram_tiles_set_draw_area(0, 0, 1023, 511);
    g_b->init(vram);
}
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter() { return g_b->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { g_b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }
void gr_set_texture_window(uint32_t word) { g_b->set_texture_window(word); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    // Optional entry: when a backend leaves it null, the values are dropped and the draw calls go
    // on as usual.
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, w0, w1, w2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    vram_tiles_note_write(x, y, w, h);
    g_b->fill_rect(x, y, w, h, colour);
}
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    // Only the destination is reported, since the source is just read: copying 16 by 8 from (0, 0)
    // to (64, 32) notes the rectangle at (64, 32).
    vram_tiles_note_write(dst_x, dst_y, w, h);
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
}
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    vram_tiles_note_draw();
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    vram_tiles_note_draw();
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    vram_tiles_note_draw();
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                      int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    vram_tiles_note_draw();
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x,
                                       clut_y, texpage, raw);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    vram_tiles_note_draw();
    g_b->draw_flat_rect(x, y, w, h, colour);
}
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    vram_tiles_note_draw();
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    vram_tiles_note_draw();
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    vram_tiles_note_draw();
    g_b->draw_line(x0, y0, x1, y1, colour);
}
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    vram_tiles_note_draw();
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    return g_b->render_display(dst, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    return g_b->render_display_hires(dst, pitch, x, y, w, h);
}
void gr_vram_write(int x, int y, uint16_t value) {
    // Each call reports a 1 by 1 rectangle, so writing 256 by 256 pixels this way makes 65536
    // reports, against one through gr_vram_transfer_in.
    vram_tiles_note_write(x, y, 1, 1);
    g_b->vram_write(x, y, value);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    vram_tiles_note_write(x, y, w, h);
    g_b->vram_transfer_in(x, y, w, h, src);
}
// Whatever the backend, the software rasteriser's queued draws may still read texels there.
void gr_vram_will_write(int x, int y, int w, int h) {
    // Nothing is written here and g_b is not used: the caller changes VRAM itself afterwards, so
    // this call must come before the change.
    vram_tiles_note_write(x, y, w, h);
    sw_vram_will_write(x, y, w, h);
}
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) { g_b->vram_transfer_out(x, y, w, h, dst); }
void gr_set_draw_area(int x1, int y1, int x2, int y2) {
    // The tracker and the backend must hold the same area; setting it through the table directly
    // would leave the tracker with the old one.
    vram_tiles_set_draw_area(x1, y1, x2, y2);
    g_b->set_draw_area(x1, y1, x2, y2);
}
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

void gr_wide_configure(int wide_width, int wide_offset) {
    if (g_b->wide_configure) g_b->wide_configure(wide_width, wide_offset);
}
void gr_wide_set_target(uint32_t fb_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(fb_x);
}
void gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int fb_x, int y, int h, uint16_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(fb_x, y, h, colour);
}
void gr_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(fb_x, y, h, colour, sides);
}
int gr_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    // A missing entry gives 0; otherwise the backend's own result is passed on.
    return g_b->render_wide_display ? g_b->render_wide_display(dst, pitch, fb_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int fb_x) {
    // Without the entry the result is 0 and out_w and out_h keep their old contents, so callers
    // must test the result before reading them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, out_w, out_h, fb_x) : 0;
}
