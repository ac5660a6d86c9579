/*
 * Defines the table of function pointers that a renderer backend fills in, and the gr_ calls that
 * forward to whichever table is active. gr_set_backend picks the table and gr_init hands it the
 * VRAM. State setters come before the draws they are meant to affect, because the draw calls carry
 * no blending, mask or texture window arguments. A backend may leave the wide group and the two
 * triangle hints null; the other operations are called without a test and must be filled.
 */
#pragma once
#include <cstdint>

// One renderer backend: a name and 38 operations, always in this slot order.
struct GpuRenderBackend {
    // Printed with %s when gr_set_backend selects a hardware backend, so it must point to a string
    // there.
    const char* name;
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);
    int (*scale)();
    void (*set_texture_filter)(int on);
    int (*texture_filter)();
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_mask, int check_mask);
    void (*set_texture_window)(uint32_t word);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    // May be null, like the next entry. No draw entry takes the valid flag or the w values, so
    // both hints have to be passed before the triangle they belong to.
    void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
    void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                          int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    int (*render_display)(uint32_t* dst, int pitch, int x, int y, int w, int h);
    int (*render_display_hires)(uint32_t* dst, int pitch, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t value);
    uint16_t (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    // Takes two corners, both inside the area, unlike the rectangle entries with their width and
    // height: all of VRAM is 0, 0, 1023, 511.
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    void (*set_draw_offset)(int x, int y);
    // From here to the end of the table each entry may be null, and its forwarder tests for that.
    void (*wide_configure)(int wide_width, int wide_offset);
    // fb_x is unsigned here but int in the other wide entries, so a negative value would arrive as
    // a very large one.
    void (*wide_set_target)(uint32_t fb_x);
    void (*wide_disable_target)();
    void (*wide_clear)(int fb_x, int y, int h, uint16_t colour);
    void (*wide_clear_margins)(int fb_x, int y, int h, uint16_t colour, int sides);
    // Doubles as the sign of wide support: gr_wide_supported looks at this entry alone, so filling
    // it announces the whole group.
    int (*render_wide_display)(uint32_t* dst, int pitch, int fb_x, int y, int h);
    int (*wide_dump_full)(uint32_t* dst, int capacity, int* out_w, int* out_h, int fb_x);
};
// One name plus 38 operations, so 312 bytes with 8-byte pointers. This catches an entry added or
// removed without updating the count, but not two that change places: set_scale and
// set_texture_filter have the same type, so a table filled by position would still compile with
// them swapped.
static_assert(sizeof(GpuRenderBackend) == 39 * sizeof(void*));

extern const GpuRenderBackend SW_BACKEND;

// Backend selection: 1 OpenGL, 2 Vulkan, anything else software.
void gr_set_backend(int requested);
// Tells which backend is in use, not which was asked for: 0 software, 1 OpenGL, 2 Vulkan. After a
// request for 2 that fell back, it returns 0.
int gr_backend();
// The answer belongs to the active table, so ask again after gr_set_backend.
int gr_wide_supported();

// Forwarders to the active backend.
void gr_init(uint16_t* vram);
// This and the other setters reach only the table active at the time; gr_set_backend itself
// neither copies settings across nor calls init on the new table.
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                      int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
// Before the GPU core changes VRAM itself (uploads, reset): queued draws that read there finish.
void gr_vram_will_write(int x, int y, int w, int h);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
// The wide calls may be made with any backend: where an entry is null, the void ones do nothing
// and the two with a result return 0.
void gr_wide_configure(int wide_width, int wide_offset);
void gr_wide_set_target(uint32_t fb_x);
void gr_wide_disable_target();
void gr_wide_clear(int fb_x, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides);
int gr_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h);
int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int fb_x);
