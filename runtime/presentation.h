#pragma once
#include <cstdint>

// Turns the guest's display state into one presented host frame: widescreen projection in step
// with the window, the frame's kind (plain 4:3, native wide, stretched), and the presenter
// (OpenGL, Vulkan, or the software presenter on SDL's 2D renderer). Also stages 24-bit movie
// frames and keeps a paused window alive.

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct GpuDisplayInfo;

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern uint32_t* sdl_pixel_buf;
extern int g_gl_active, g_vk_active;
extern int g_logical_w;
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_ws_projection_mode, g_ws_projection_num, g_ws_projection_den;
extern int g_present_slow_count;
extern bool s_force_present_after_load;

// The staging buffer's size for a scale: scale^2 x 640 x 576 pixels.
constexpr int kStageW = 640, kStageH = 576;

// The presentation steps of the tick; returns 1 when something was presented (a blank counts).
int present_frame();
int refresh_widescreen_projection();
// Once per presented frame: widescreen engages when the game has started (the BIOS stays 4:3),
// then follows the aspect.
void widescreen_follow_game();
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* pixels, int pitch);
int ensure_sw_sdl_present();
void rewind_pause_present();
// The destination rectangle of the software presenter in logical coordinates.
struct PresentRect {
    float x, y, w, h;
};
PresentRect sw_present_dest(int logical_w, int scale, int rows, int four_three);
// The adaptive view's aspect for a window of w x h (4:3 unless wider, up to the maximum).
void adaptive_view_aspect(int w, int h, int max_num, int max_den, int* num, int* den);
// The window's first frame: black, and counted as the disabled display's present.
void present_window_black();
// 1 while no picture was presented since the boot and the display is still off.
int presentation_blank_before_first_picture();
// A save-state load asks for one more present (a disabled display is shown black again).
void presentation_notify_state_loaded();
// The 24-bit cut-over tracking restarts from the restored display.
void presentation_depth24_resync();
// Frees the software presenter's objects and the staging buffer.
void presentation_shutdown();
void presentation_reset_for_boot();
