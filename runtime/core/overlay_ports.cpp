/*
 * Defines the overlay port state, all null or zero at start.
 */
#include "core/overlay_ports.h"

OverlayPorts g_overlay_ports;
int g_ds_recording;
void (*g_overlay_flush_pending_cycles)();
int g_call_unit_depth;
