/*
 * The fake answers the launcher from plain public fields: a test sets them directly or through the
 * row helpers, then passes `table` on. The table entries that need state get the object back
 * through `user_data`, so a field changed between two calls shows in the very next answer. List
 * entries copy one row out and return 0 for an index outside the vector. Creating, joining and the
 * rollback switch leave a record for the test to check, but they do not change `in_lobby` or
 * `host`; the test moves the fake into a lobby itself. The remaining actions are stubs with fixed
 * results.
 */
#pragma once
// A netplay client of the test's own behind the launcher's netplay table: a lobby list, a lobby
// this machine is in (members, host or guest), the mods plan a guest sees, and every call the
// launcher makes that the tests look at. Nothing here talks to a network.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_netplay.h"

namespace netplay_test {

// A disc the host calls good and fit for netplay (the game info's disc check).
inline int netplay_ready_disc(const char*, RecompLauncherCDiscVerify* out) {
    // The path is not looked at, so no real image is needed, and two different discs get the same
    // fingerprint.
    out->verdict = 1;
    out->iso9660 = 1;
    out->netplay_ok = 1;
    std::snprintf(out->fingerprint, sizeof out->fingerprint, "%s", "toc-0123456789abcdef");
    return 1;
}

// The constructor stores `this` in the table, so use the object where it was built: a copy's table
// would still point at the first object and change that one's fields.
struct FakeNetplay {
    bool connected = true, in_lobby = false, host = false, types_supported = false;
    // Only -2 makes launch_info return 0. Any other value, -1 included, is handed out as the slot
    // with a result of 1.
    int lobby_type = 0, seats = 0, launch_slot = -2;  // -2: launch_info answers nothing
    std::string url = "wss://lobby.example:8765", local_name, public_ip = "203.0.113.7";
    std::vector<RecompLauncherCNetplayLobby> lobbies;
    std::vector<RecompLauncherCNetplayMember> members;
    std::vector<RecompLauncherCNetplayModPlan> plans;
    int unavailable = 0, progress = -1;
    std::string transfer_error;
    int join_result = 0;
    // What the launcher called.
    std::vector<int> rollback_sent;
    std::vector<std::string> joins;
    int creates = 0;
    // The braces set every entry to null first, so an entry the constructor does not assign reads
    // as absent and not as a stray pointer.
    RecompLauncherCNetplayCallbacks table{};

    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // of a C table; state has to come in through the `u` argument.
    FakeNetplay() {
        table.user_data = this;
        // The pointer leads into the string itself, so it holds only until `url` is next changed.
        table.lobby_url = [](void* u) { return self(u).url.c_str(); };
        table.set_lobby_url = [](void* u, const char* v) { self(u).url = v ? v : ""; };
        table.is_connected = [](void* u) { return self(u).connected ? 1 : 0; };
        table.local_player_name = [](void* u) { return self(u).local_name.c_str(); };
        table.lobby_count = [](void* u) { return int(self(u).lobbies.size()); };
        table.lobby_get = [](void* u, int i, RecompLauncherCNetplayLobby* out) {
            // The size is cast to int and negatives are refused first; a negative index turned
            // into size_t would become a huge offset.
            if (i < 0 || i >= int(self(u).lobbies.size())) return 0;
            *out = self(u).lobbies[size_t(i)];
            return 1;
        };
        table.local_ip = [](void*, char* buf, int cap) {
            std::snprintf(buf, size_t(cap), "192.168.1.20");
            return 1;
        };
        table.public_ip = [](void* u, char* buf, int cap) {
            std::snprintf(buf, size_t(cap), "%s", self(u).public_ip.c_str());
            // An empty `public_ip` means the address is unknown: the buffer still gets a
            // terminated empty string, but the result is 0.
            return self(u).public_ip.empty() ? 0 : 1;
        };
        table.create_lobby = [](void* u, const char*, const char*, const char*, RecompLauncherCSettings*, int, int) {
            ++self(u).creates;
            return 0;
        };
        table.join_lobby = [](void* u, const char* target, const char*, const char*) {
            // Every attempt is recorded, also when `join_result` stands for a failure; a null
            // target is kept as an empty string.
            self(u).joins.push_back(target ? target : "");
            return self(u).join_result;
        };
        table.in_lobby = [](void* u) { return self(u).in_lobby ? 1 : 0; };
        table.is_host = [](void* u) { return self(u).host ? 1 : 0; };
        table.member_count = [](void* u) { return int(self(u).members.size()); };
        table.member_get = [](void* u, int i, RecompLauncherCNetplayMember* out) {
            if (i < 0 || i >= int(self(u).members.size())) return 0;
            *out = self(u).members[size_t(i)];
            return 1;
        };
        table.move_member = [](void*, int, int) {};
        table.start_match = [](void*, RecompLauncherCSettings*) { return 1; };
        table.launch_info = [](void* u, RecompLauncherCNetplayLaunch* out) {
            if (self(u).launch_slot == -2) return 0;
            out->slot = self(u).launch_slot;
            return 1;
        };
        table.kick_member = [](void*, int) {};
        table.lobby_seat_count = [](void* u) { return self(u).seats; };
        // Values are appended and not overwritten, so a test can tell one call from a repeated one
        // and check their order.
        table.set_rollback_enabled = [](void* u, int on) { self(u).rollback_sent.push_back(on); };
        table.lobby_types_supported = [](void* u) { return self(u).types_supported ? 1 : 0; };
        table.lobby_type = [](void* u) { return self(u).lobby_type; };
        table.set_lobby_type = [](void* u, int t) { self(u).lobby_type = t; };
        table.mod_plan_count = [](void* u) { return int(self(u).plans.size()); };
        table.mod_plan_get = [](void* u, int i, RecompLauncherCNetplayModPlan* out) {
            if (i < 0 || i >= int(self(u).plans.size())) return 0;
            *out = self(u).plans[size_t(i)];
            return 1;
        };
        table.unavailable_mod_count = [](void* u) { return self(u).unavailable; };
        table.mod_download_progress = [](void* u) { return self(u).progress; };
        table.mod_transfer_error = [](void* u, char* buf, int cap) {
            std::snprintf(buf, size_t(cap), "%s", self(u).transfer_error.c_str());
            return self(u).transfer_error.empty() ? 0 : 1;
        };
        table.start_mod_download = [](void*) { return 1; };
        table.move_to_seat = [](void*, int) { return 0; };
        table.request_seat_swap = [](void*, int) { return 0; };
    }
    static FakeNetplay& self(void* u) { return *static_cast<FakeNetplay*>(u); }

    // Text is cut to the size of its field and always terminated. Fields not set here stay zero
    // from the braces.
    void lobby(const char* name, const char* target, int players, int max, bool locked, int latency) {
        RecompLauncherCNetplayLobby l{};
        std::snprintf(l.name, sizeof l.name, "%s", name);
        std::snprintf(l.game, sizeof l.game, "Kestrovan Demo");
        std::snprintf(l.target, sizeof l.target, "%s", target);
        l.players = players, l.max_players = max, l.locked = locked, l.latency = latency;
        lobbies.push_back(l);
    }
    // Members are listed in the order of these calls, whatever their seat numbers; the list index
    // and `seat` are separate things.
    void member(int seat, const char* name, bool is_host, bool local, int latency, bool mods_ready = true) {
        RecompLauncherCNetplayMember m{};
        m.seat = seat;
        std::snprintf(m.name, sizeof m.name, "%s", name);
        m.is_host = is_host, m.is_local = local, m.latency = latency, m.mods_ready = mods_ready;
        m.bios_known = 1, m.uses_openbios = 1;
        members.push_back(m);
    }
    void plan(const char* name, const char* version, bool installed, const char* reason, bool built_in = false) {
        RecompLauncherCNetplayModPlan p{};
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.version, sizeof p.version, "%s", version);
        std::snprintf(p.reason, sizeof p.reason, "%s", reason);
        p.installed = installed, p.built_in = built_in;
        plans.push_back(p);
    }
};

}  // namespace netplay_test
