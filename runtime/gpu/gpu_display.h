/*
 * Declares how the display state is read out: one call fills a GpuDisplayInfo, and the pixel and
 * row readers take it by const pointer, so reads sharing one filled struct share one geometry.
 */
#pragma once
#include <cstdint>

// What the display registers show.
struct GpuDisplayInfo {
    // Ten int32_t fields, flags included, so the struct is 40 bytes without padding.
    int32_t display_x;
    int32_t display_y;
    int32_t width;
    int32_t height;
    int32_t frame_rows;
    int32_t first_row;
    int32_t skip_rows;
    int32_t screen_offset_y;
    int32_t depth24;
    int32_t disabled;
};

void gpu_get_display_info(GpuDisplayInfo* out);
int gpu_display_is_depth24();
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
void gpu_set_screen_kind(int kind);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
int gpu_depth24_rgb_limit(uint32_t x, int count);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
// The caller must supply six ints; the bound in the parameter is not enforced, since it decays to
// a pointer.
void gpu_get_draw_area(int out[6]);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);
