#include "psx_netplay.h"

#include <cstring>

// Netplay is offline in this configuration.
int psx_netplay_active() { return 0; }
int psx_netplay_is_host() { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
int psx_netplay_cd_bisect_active() { return 0; }
uint32_t psx_netplay_sim_tick() { return 0; }
int psx_netplay_is_resimulating() { return 0; }

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction_frames = 4;
    cfg->session_id = 1;
    std::strcpy(cfg->bind, "0.0.0.0:7777");
}

// Placeholder until the frontend's netplay configuration lands: the PSX_NET_ variables are not read.
void psx_netplay_apply_env(PsxNetplayConfig*) {}

int psx_netplay_start() { return -1; }
void psx_netplay_cold_reset() {}
void psx_netplay_shutdown() {}
