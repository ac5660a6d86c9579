// The loader's questions to the session it runs in, kept in one place. The frontend registers the
// resimulation query (netplay); without it there is none.
#include "core/psx_cycles.h"
#include "overlay/overlay_core_hooks.h"
#include "overlay/overlay_loader_internal.h"

int (*g_overlay_resim_query)() = nullptr;

int overlay_netplay_resimulating() { return g_overlay_resim_query ? g_overlay_resim_query() : 0; }
uint32_t overlay_frame_counter() { return uint32_t(s_frame_count); }
