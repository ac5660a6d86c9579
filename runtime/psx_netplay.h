#pragma once
// Netplay in this configuration is its interface only: the session configuration (defaults,
// environment, command line), the start-press diagnostics that also work offline, and entry
// points whose answers all mean that no session exists. Every caller asks psx_netplay_active()
// (always 0) before netplay-only behaviour; a start always fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "disc/disc_identity.h"

struct CPUState;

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
    int transport;  // 0 unset, 1 ICE, 2 LAN
    int rollback;
    uint32_t session_id;
    char bind[64];
    char peer[64];
};
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY, PSX_NET_SLOT, _SLOTS, _INPUT_PLAYER, _DELAY, _PREDICTION, _SESSION_ID, _BIND,
// _PEER, _TRANSPORT, _FORCE_TURN, _MODE.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

// A pad as a session would carry it.
struct PsxNetPad {
    uint16_t buttons;
    uint8_t sticks[4];
    uint8_t analog;
    uint8_t valid;
};
// Valid, sticks near the centre (105..151) centred, a digital pad's sticks centred.
void psx_netplay_normalize_pad(PsxNetPad* pad);
void psx_netplay_release_pads();

// The disc requirement of the game, with the fingerprint of this disc image when game.toml lists
// its upper-cased file stem.
KestrovanV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc_path);
// PSX_NET_LOBBY_URL, or the built-in ws:// lobby on port 8765.
std::string psx_lobby_default_url();
// "openbios" into text when it fits (size above 8): 0; otherwise -1.
int psx_lobby_settle_session_bios(char* text, size_t size);
const char* psx_lobby_game_version();
// Whether player 0 or 1 holds Start on its own device now (keyboard binds or gamepad).
int netplay_sdl_start_held(int player);

// Start-press diagnostics: PSX_START_BISECT and PSX_START_CONSUMER, each on only when exactly "1".
int psx_start_bisect_enabled();
// sdl, cap, deb, sio: negative "na", 0, or 1.
void psx_start_bisect_log(const char* path, uint32_t frame, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
int psx_start_bisect_no_gc_update_in_admit();
int psx_start_bisect_no_tiphold_capture();
int psx_start_bisect_no_catchup();
int psx_start_bisect_no_replay_produce();
int psx_start_bisect_spin_log();
int psx_start_consumer_enabled();
uint32_t psx_start_consumer_offline_frame();  // 0 when off; else 1, 2, ...
void psx_start_consumer_note(int slot, uint32_t frame, uint16_t buttons);
// Tests: the switches are read again at their next use, the counters start over.
void psx_start_diagnostics_reset_for_tests();

// ---- offline answers ----
int psx_netplay_active();
int psx_netplay_is_running();
int psx_netplay_is_host();
int psx_netplay_local_slot();  // -1
int psx_netplay_start();       // -1
void psx_netplay_cold_reset();
void psx_netplay_shutdown();
void psx_netplay_finish_frame();
void psx_netplay_on_rb_snap_loaded();
int psx_netplay_input_delay();  // 2
int psx_netplay_poll_admit();   // 1
int psx_netplay_running_liveness_timeout_ms();  // 1500
const char* psx_netplay_transport_name();       // "none"
int psx_netplay_live_pad_buttons(uint16_t* out);  // 0xFFFF, returns 0
uint32_t psx_netplay_rb_sticky_bb_pc();
int psx_netplay_rb_active();
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
int psx_netplay_rollback_mode();
uint32_t np_sched_wire_for_sim(uint32_t tick);
int np_sched_real_delay_enabled();  // 1
// "off" into text, zeros into the outputs; returns 0.
int psx_netplay_diag_snapshot(char* text, size_t size, uint32_t* out_a, uint32_t* out_b);
int psx_netplay_admit_wait_info(char* text, size_t size, uint32_t* out_a, uint32_t* out_b);
// The CPU record for a present digest: a copy with pc 0.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
int psx_lobby_connected();
int psx_lobby_connect(const char* url);  // -1
