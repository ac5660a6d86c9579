/*
 * Fills in the session configuration, tidies pad samples, and answers the netplay calls with fixed
 * "no session" values. psx_netplay_config_defaults must come before psx_netplay_apply_env: the
 * first overwrites the whole record, the second touches just the fields whose variables are set.
 * Nothing here keeps state between calls, so the query functions can be called in any order and
 * the environment is read afresh each time.
 */
#include "psx_netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"

namespace {

constexpr const char* kDefaultLobbyUrl = "ws://127.0.0.1:8765";

// A variable set to empty text counts as unset, so an empty PSX_NET_PEER leaves the peer already
// configured.
const char* env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Decided by the first character alone: "0" and "01" are off, while "1", "yes" and also "no" are
// on.
bool env_flag(const char* name) {
    const char* v = env_set(name);
    return v && v[0] != '0';
}

// strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
// Text longer than 63 bytes is cut there.
void copy_address(char (&dst)[64], const char* v) {
    std::strncpy(dst, v, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

// Shared body of the two status queries. Each output may be null, and a size of 0 leaves the text
// alone.
int write_off(char* text, size_t size, uint32_t* a, uint32_t* b) {
    if (text && size) std::snprintf(text, size, "%s", "off");
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // Zeroing covers the fields not named below: disabled, slot 0, transport unset, delay mode
    // instead of rollback, and an empty peer.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction_frames = 4;
    cfg->session_id = 1;
    copy_address(cfg->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // The flag can switch netplay on but not off: PSX_NETPLAY=0 keeps whatever cfg held before.
    if (env_flag("PSX_NETPLAY")) cfg->enabled = 1;
    const struct {
        const char* name;
        int* field;
    } ints[] = {{"PSX_NET_SLOT", &cfg->slot},
                {"PSX_NET_SLOTS", &cfg->slots},
                {"PSX_NET_INPUT_PLAYER", &cfg->input_player},
                {"PSX_NET_DELAY", &cfg->input_delay},
                {"PSX_NET_PREDICTION", &cfg->prediction_frames}};
    // Base 10, sign allowed: "-1" stores -1, "3x" stores 3, and text without a leading number
    // stores 0.
    for (const auto& f : ints)
        if (const char* v = env_set(f.name)) *f.field = int(std::strtol(v, nullptr, 10));
    if (const char* v = env_set("PSX_NET_SESSION_ID")) cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if (const char* v = env_set("PSX_NET_BIND")) copy_address(cfg->bind, v);
    if (const char* v = env_set("PSX_NET_PEER")) copy_address(cfg->peer, v);
    // Spellings other than the four compared here, "Ice" for example, leave the transport
    // unchanged. PSX_NET_MODE below treats unknown words the same way.
    if (const char* v = env_set("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
    }
    if (env_flag("PSX_NET_FORCE_TURN")) cfg->force_turn = 1;
    if (const char* v = env_set("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
    }
}

// The band is 128 plus or minus 23: 104 stays 104, 105 becomes 128. The digital case then centres
// all four bytes whatever their values; the buttons are not touched.
void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    for (uint8_t& s : pad->sticks)
        if (s >= 105 && s <= 151) s = 128;
    if (!pad->analog)
        for (uint8_t& s : pad->sticks) s = 128;
}

std::string psx_lobby_default_url() {
    const char* v = env_set("PSX_NET_LOBBY_URL");
    return v ? v : kDefaultLobbyUrl;
}

int psx_lobby_settle_session_bios(char* text, size_t size) {
    // "openbios" is 8 characters and needs a ninth byte for the terminator, so a size of 8 is
    // refused instead of giving a cut name.
    if (!text || size <= 8) return -1;
    std::snprintf(text, size, "%s", "openbios");
    return 0;
}

const char* psx_lobby_game_version() { return "0.1.0"; }

int psx_netplay_active() { return 0; }
int psx_netplay_is_running() { return 0; }
int psx_netplay_is_host() { return 0; }
int psx_netplay_local_slot() { return -1; }
int psx_netplay_start() { return -1; }
void psx_netplay_cold_reset() {}
void psx_netplay_shutdown() {}
void psx_netplay_finish_frame() {}
void psx_netplay_on_rb_snap_loaded() {}
int psx_netplay_input_delay() { return 2; }
int psx_netplay_poll_admit() { return 1; }
int psx_netplay_running_liveness_timeout_ms() { return 1500; }
const char* psx_netplay_transport_name() { return "none"; }
int psx_netplay_live_pad_buttons(uint16_t* out) {
    // The word is active low, so all bits set means that no button is held.
    if (out) *out = 0xFFFF;
    return 0;
}
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
int psx_netplay_rb_active() { return 0; }
int psx_netplay_cd_bisect_active() { return 0; }
uint32_t psx_netplay_sim_tick() { return 0; }
int psx_netplay_is_resimulating() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
uint32_t np_sched_wire_for_sim(uint32_t tick) { return tick; }
int np_sched_real_delay_enabled() { return 1; }
int psx_netplay_diag_snapshot(char* text, size_t size, uint32_t* a, uint32_t* b) { return write_off(text, size, a, b); }
int psx_netplay_admit_wait_info(char* text, size_t size, uint32_t* a, uint32_t* b) { return write_off(text, size, a, b); }

// Copies the whole record first and clears pc afterwards, in the copy, so a separate src keeps its
// own pc. A null on either side leaves dst as it was.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
    if (!dst || !src) return;
    *dst = *src;
    dst->pc = 0;
}

int psx_lobby_connected() { return 0; }
int psx_lobby_connect(const char*) { return -1; }
