/*
 * Holds the single trace table; zero-initialised, so its entries start empty.
 */
#include "devices/device_trace_hooks.h"

DeviceTraceHooks g_device_trace;
