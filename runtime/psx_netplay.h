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

// The session configuration: defaults, then the environment, then the command line.
struct PsxNetplayConfig {
    int enabled;
    int slot;
    int slots;
    int lobby_seats;
    uint32_t lobby_seat_mask;
    int input_player;
    int input_delay;
    int prediction_frames;
    int lobby_flag;
    int force_turn;
    int transport;
    int rollback;
    uint32_t session_id;
    char bind[64];
    char peer[64];
};
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

// Offline entry points start-up calls: a start always fails (-1), the others do nothing.
int psx_netplay_start();
void psx_netplay_cold_reset();
void psx_netplay_shutdown();
