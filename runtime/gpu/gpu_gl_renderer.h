#pragma once
#include <cstdint>

struct SDL_Window;

// The OpenGL presenter as the frontend drives it. Until the OpenGL backend is built these are
// placeholders: the context never starts, so the frontend presents through software.
int gl_renderer_init_context(SDL_Window* window);
void gl_renderer_shutdown();
void gl_renderer_set_swap_interval(int interval);
void gl_renderer_set_interpolation(int on, int blend, double host_hz, int target_fps, double guest_hz);
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_flush_cpu_uploads();
void gl_renderer_sync_cpu();
void gl_renderer_present_blank();
int gl_renderer_present_wide_fbo(int x, int y, int rows, int aa);
void gl_renderer_present_vram(int x, int y, int width, int rows, int aa, int four_three);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_present(const uint32_t* pixels, int width, int height, int aa, int four_three, int flags);
void gl_renderer_present_hold_last();
void gl_renderer_restage_vram_after_savestate();
void gl_renderer_invalidate_present();
