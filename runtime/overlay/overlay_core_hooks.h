#pragma once
// The native code shards' entries in core (core/overlay_ports.h): called once by start-up and by
// whatever else runs the whole machine, before the machine is initialised.
void overlay_register_hooks();
// Whether netplay re-simulates: the session fills it (netplay_register_hooks); tests replace it.
extern int (*g_overlay_resim_query)();
