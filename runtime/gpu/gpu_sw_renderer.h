#pragma once
#include <cstdint>

// Software rasteriser. The hardware backends call these directly so VRAM stays exact at 1x.
// `vram` (1024 x 512) is readable for at least 4 bytes past its end: the vector kernels' texel reads
// take 32 bits from the last cell's address.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count();
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, int rgb0, int x1, int y1, int u1, int v1,
                                      int rgb1, int x2, int y2, int u2, int v2, int rgb2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void sw_wide_emit_tile(int clip_top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       int rgb, int blend, int mode, int raw);

int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void sw_wide_configure(int wide_w, int wide_off);
void sw_wide_set_target(uint32_t fb_x);
void sw_wide_disable_target();
void sw_wide_clear(int fb_x, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides);
int sw_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h);
int sw_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int fb_x);
int sw_wide_width();

// The supersampled shadow and the wide surfaces are drawn on worker threads when the machine has
// cores to spare. sw_finish waits until they hold every primitive issued so far (the read-outs
// and views below do it themselves); sw_vram_will_write must precede any change of VRAM made
// outside these functions (the GPU core's uploads), so that queued draws read their texels first.
void sw_finish();
void sw_vram_will_write(int x, int y, int w, int h);
// Worker threads for those targets: 0 draws them in line, -1 (the default) picks by core count.
void sw_set_worker_threads(int n);
int sw_worker_threads();

// The row kernels that use AVX2, where the processor has it (the default); 0 keeps to the
// baseline ones, for tests that compare the two. Returns whether the AVX2 kernels are in use.
int sw_set_avx2(int on);

// Read-only views for tests and diagnostics.
const uint16_t* sw_shadow_pixels();
int sw_shadow_width();
int sw_shadow_height();
const uint16_t* sw_wide_surface(int fb_x);
void sw_get_uv_limits(int out[4]);

// Texel fetch of the pixel pipeline (u, v 0-255) and its bilinear variant.
uint16_t texel_fetch(int u, int v, uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
uint16_t texel_fetch_bilinear(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, float u, float v);
