// The loader's questions to the session it runs in, kept in one place.
#include "host_frame.h"
#include "overlay/overlay_loader_internal.h"
#include "psx_netplay.h"

int (*g_overlay_resim_query)() = psx_netplay_is_resimulating;

int overlay_netplay_resimulating() { return g_overlay_resim_query ? g_overlay_resim_query() : 0; }
uint32_t overlay_frame_counter() { return uint32_t(s_frame_count); }
