/*
 * Defines the two backdrop stretch controls, starting at 1 and 0.
 */
#include "gpu/gpu_hw_placeholders.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
