#pragma once
#include <cstdint>

struct SDL_Window;

// The Vulkan presenter as the frontend drives it. Until the Vulkan backend is built these are
// placeholders: it never starts, so the frontend presents through software.
int vk_renderer_init_context(SDL_Window* window);
void vk_renderer_shutdown();
void vk_renderer_set_present_mode(int interval);
void vk_renderer_present_blank();
int vk_renderer_present_wide(int x, int y, int rows, int aa);
void vk_renderer_present_vram(int x, int y, int width, int rows, int aa, int four_three);
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int flags, int opaque);
void vk_renderer_restage_vram_after_savestate();
