#include "gpu/gpu_hw_placeholders.h"

// Weak so the real Vulkan backend replaces it when it is linked in.
__attribute__((weak)) const GpuRenderBackend* vk_backend_get() { return nullptr; }

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
