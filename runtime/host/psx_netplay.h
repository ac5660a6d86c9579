#pragma once
#include <cstdint>

// Whether a networked session is running.
int psx_netplay_active();
// This peer hosts the session; the rollback layer's sticky block PC (offline: 0, 0).
int psx_netplay_is_host();
uint32_t psx_netplay_rb_sticky_bb_pc();
// CD-bisect diagnostic lines wanted, simulation tick, replay in progress (offline: 0, 0, 0).
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
