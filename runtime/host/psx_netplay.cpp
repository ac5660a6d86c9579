/*
 * Answers every session query with a constant 0, so callers take their offline paths without
 * special cases.
 */
#include "host/psx_netplay.h"

// Netplay is offline in this configuration.
int psx_netplay_active() { return 0; }
int psx_netplay_is_host() { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
int psx_netplay_cd_bisect_active() { return 0; }
uint32_t psx_netplay_sim_tick() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
