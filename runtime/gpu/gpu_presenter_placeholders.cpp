#include "gpu/gpu_vk_renderer.h"

// Placeholders until the Vulkan presenter lands: its context never starts, so the frontend
// presents through software and the other calls have nothing to act on.
int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_shutdown() {}
void vk_renderer_set_present_mode(int) {}
void vk_renderer_present_blank() {}
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_vram(int, int, int, int, int, int) {}
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
void vk_renderer_restage_vram_after_savestate() {}
