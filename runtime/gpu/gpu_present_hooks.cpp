/*
 * Defines the shared hook table, whose entries all start null.
 */
#include "gpu/gpu_present_hooks.h"

GpuPresentHooks g_gpu_present_hooks;
