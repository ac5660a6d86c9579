#pragma once
// Diagnostics' entries in core's and the devices' hook points: the debug server's and the crash
// exit's polls, core's trace table (rings, watchdog, crash trace, card-data watch) and the devices'
// trace table (audio taps, card reads).
void debug_register_hooks();
