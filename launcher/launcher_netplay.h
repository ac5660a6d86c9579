#pragma once
// The table through which the launcher drives a host's netplay client, and its records. Slot 0 is
// the user data handed to every call; every other slot may be null and is tested before each
// call (a missing getter reports nothing, a missing action does nothing). Start-up passes no
// table, so nothing here runs in a plain run.
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_ng_capi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecompLauncherCNetplayLobby {
    char target[40];  // handed to join_lobby; "lan:host:port" for a LAN lobby
    char name[64];
    char game[96];
    int32_t players;
    int32_t max_players;
    int32_t locked;
    int32_t latency;  // ms, negative when unknown
    int32_t kind;     // 1 linked-console lobby
} RecompLauncherCNetplayLobby;

typedef struct RecompLauncherCNetplayAddress {
    char address[64];
    char label[64];
} RecompLauncherCNetplayAddress;

typedef struct RecompLauncherCNetplayMember {
    int32_t seat;
    char name[64];
    int32_t mods_ready;
    int32_t is_host;
    int32_t latency;
    int32_t is_local;
    int32_t bios_known;
    int32_t has_scph_dump;
    int32_t uses_openbios;
} RecompLauncherCNetplayMember;

typedef struct RecompLauncherCNetplayModPlan {
    char key[96];
    char version[32];
    char name[64];
    int32_t installed;
    char reason[96];
    int32_t built_in;
    int32_t reserved;
} RecompLauncherCNetplayModPlan;

typedef struct RecompLauncherCNetplayCallbacks {
    void* user_data;
    const char* (*lobby_url)(void* u);
    void (*set_lobby_url)(void* u, const char* url);
    void (*connect)(void* u);
    int (*is_connected)(void* u);
    void (*poll)(void* u);
    void (*set_player_name)(void* u, const char* name);
    const char* (*local_player_name)(void* u);
    void (*request_lobby_list)(void* u);
    int (*lobby_count)(void* u);
    int (*lobby_get)(void* u, int index, RecompLauncherCNetplayLobby* out);
    int (*local_ip)(void* u, char* buffer, int capacity);
    int (*public_ip)(void* u, char* buffer, int capacity);
    int (*create_lobby)(void* u, const char* name, const char* endpoint, const char* password,
                        RecompLauncherCSettings* settings, int lan_only, int seats);
    int (*join_lobby)(void* u, const char* target, const char* password, const char* bind);
    void (*leave_lobby)(void* u);
    int (*in_lobby)(void* u);
    int (*is_host)(void* u);
    int (*member_count)(void* u);
    int (*member_get)(void* u, int index, RecompLauncherCNetplayMember* out);
    void (*move_member)(void* u, int from, int to);
    void* reserved21;
    void* reserved22;
    void (*set_mods_ready)(void* u, int ready);
    int (*start_match)(void* u, RecompLauncherCSettings* settings);
    int (*launch_pending)(void* u);
    void (*ack_launch)(void* u);
    int (*launch_info)(void* u, RecompLauncherCNetplayLaunch* out);
    int (*address_candidate)(void* u, int index, RecompLauncherCNetplayAddress* out);
    void (*kick_member)(void* u, int seat);
    const char* (*last_error)(void* u);
    void (*clear_error)(void* u);
    int (*input_delay)(void* u);
    void (*set_input_delay)(void* u, int frames);
    int (*online_flag)(void* u);
    void* reserved35;
    int (*lobby_seat_count)(void* u);
    int (*relay_forced)(void* u);
    void* reserved38;
    int (*rollback_enabled)(void* u);
    void (*set_rollback_enabled)(void* u, int on);
    int (*input_prediction)(void* u);
    void (*set_input_prediction)(void* u, int frames);
    int (*multitap_analog)(void* u);
    void (*set_multitap_analog)(void* u, int on);
    int (*connection_pending)(void* u);
    void* reserved46;
    void* reserved47;
    void* reserved48;
    void* reserved49;
    void (*cancel_mod_download)(void* u);
    int (*mod_download_progress)(void* u);
    int (*mod_transfer_error)(void* u, char* buffer, int capacity);
    int (*lobby_types_supported)(void* u);
    int (*lobby_type)(void* u);
    void (*set_lobby_type)(void* u, int type);
    void (*publish_mod_selection)(void* u);
    int (*mod_plan_count)(void* u);
    int (*mod_plan_get)(void* u, int index, RecompLauncherCNetplayModPlan* out);
    int (*unavailable_mod_count)(void* u);
    int (*start_mod_download)(void* u);
    int (*move_to_seat)(void* u, int seat);
    int (*request_seat_swap)(void* u, int seat);
    int (*incoming_swap_request)(void* u, char* name, int capacity, int* from_seat);
    void (*answer_swap_request)(void* u, int accept);
    int (*swap_status)(void* u);
    void (*clear_swap_status)(void* u);
} RecompLauncherCNetplayCallbacks;

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(RecompLauncherCNetplayCallbacks) == 67 * sizeof(void*), "67 pointer-sized slots");
#endif

// ---------------------------------------------------------------------------------------------
// The netplay screens' shared routines (launcher_imgui_netplay.cpp). Each does nothing without
// netplay or the table.

struct LauncherModel;

// Relative to the working directory.
extern const char* const kNpNetworkSettingsPath;

// Reads the settings file into the page (URL, preferred and host IP, port); a missing file changes
// nothing. Returns whether the file opened.
bool np_load_network_settings(LauncherModel* model, const char* path);
// Writes the three lines to a temporary name beside `path` and renames it over; the folders are
// made first. False when the file could not be written (the old one then stays).
bool np_write_network_settings(const LauncherModel* model, const char* path);
// The status line for a client error code.
void np_error_text(const char* code, char* out, size_t size);
void np_ingest_last_error(LauncherModel* model, const RecompLauncherCNetplayCallbacks* callbacks);
void np_connect_and_list(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
void np_join_selected(LauncherModel* model);
void np_try_launch(LauncherModel* model);
// A joined lobby's target: "lan:" sets the LAN session and address; the seats follow.
void np_after_join(LauncherModel* model, const char* target, int lobby_max_players);
// Decimal digits only, value 1..65535 (leading zeros allowed).
bool np_port_text_valid(const char* text);
// "lan:%s:%s" of host and port, "127.0.0.1" and "7777" standing in for empty fields.
void np_direct_target(const char* host, const char* port, char* out, size_t size);
// The automatic input delay at match start from the highest peer latency `u` (ms).
int np_auto_input_delay(int u, bool rollback, bool relay);
// The automatic prediction runway for a delay: max(delay, 2) + 4, at most 16.
int np_auto_prediction(int delay);
// The Max Players bound of the host dialog for the game's maximum players.
int np_host_max_players(int game_max);
// Create Lobby's gate: a valid port, a detected host address and a disc fit for netplay.
bool np_can_create_lobby(const LauncherModel* model);
// The room's seat count from the client, the joined lobby or the game.
int np_room_seat_count(LauncherModel* model, const RecompLauncherCNetplayCallbacks* callbacks);
// The host's Play: rollback, the automatic delay and prediction, mods readiness, the start.
void np_start_match(LauncherModel* model, const RecompLauncherCNetplayCallbacks* callbacks);
struct LauncherTheme;
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme, const RecompLauncherCNetplayCallbacks* callbacks,
                         int seat, const RecompLauncherCNetplayMember* members, const bool* occupied, bool am_host,
                         float line_height);
