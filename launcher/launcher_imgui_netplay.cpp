// The netplay screens: the lobby list page, the host and room dialogs, the name, server and join
// dialogs, the lobby's mods and settings dialogs, and the routines they share. Everything goes
// through the host's netplay table; start-up passes none, so a plain run never draws any of it.
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_udp_port.h"

// Draws the netplay screens in immediate mode and passes what the user does to a host-supplied
// table of callbacks. State that outlives a frame sits mainly in the model's netplay_page: draw
// code sets dialog flags and text buffers there, and later frames read them back. The lobby page
// loads the saved settings once, connects, then polls the host, takes over its last error and
// checks for a pending launch before drawing the list. Joining from the list, by password or by
// direct address ends in np_after_join, which records the session kind and seat count. Callback
// entries may be null, so they are tested before use.
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Copies `src` cut to the buffer.
template <size_t N>
void put(char (&dst)[N], const char* src) {
    // A null source counts as an empty string, and one byte is kept back for the terminator, so a
    // 64-byte buffer takes at most 63 characters.
    const size_t n = src ? std::min(std::strlen(src), N - 1) : 0;
    // Source and destination may overlap: the host dialog can pass a buffer as its own source,
    // which memmove permits and memcpy does not.
    std::memmove(dst, src ? src : "", n);
    dst[n] = '\0';
}

// This is the single gate for netplay: a null model, or one without netplay available, yields
// null, and callers treat null as "do nothing". Fetch the table through here rather than reading
// m->netplay directly.
const RecompLauncherCNetplayCallbacks* table_of(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

void status(LauncherModel* m, const char* text) { put(m->netplay_page.status, text); }

bool starts_with(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Forces the game's player count into 2 to 8, so a game that reports 1 still gets 2 seats and one
// that reports 12 gets 8.
int game_seats(const LauncherModel* m) { return std::clamp(m->max_players, 2, 8); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared routines.

bool np_load_network_settings(LauncherModel* m, const char* path) {
    // A missing file is an ordinary case: the function returns false and the page keeps the values
    // it already had.
    std::FILE* f = std::fopen(path, "r");
    if (!f) return false;
    LauncherNetplayPage& n = m->netplay_page;
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        // Cutting at the newline and then at a carriage return lets files with either line ending
        // load without a stray character at the end of the value.
        line[std::strcspn(line, "\n")] = '\0';
        line[std::strcspn(line, "\r")] = '\0';
        char* eq = std::strchr(line, '=');
        // Lines without an equals sign are skipped, and keys that match nothing below are ignored.
        // Only the first equals sign splits the line, so a value may contain more of them.
        if (!eq) continue;
        *eq = '\0';
        const char* value = eq + 1;
        // An empty value does not overwrite what the page holds, so "preferred_port=" leaves the
        // current port text alone.
        if (!value[0]) continue;
        if (std::strcmp(line, "lobby_url") == 0) {
            put(n.server_url, value);
        } else if (std::strcmp(line, "preferred_ip") == 0) {
            // Both fields are set because they play different parts: host_ip is what the host
            // dialog shows and advertises, while preferred_ip is the choice np_refresh_host_ip
            // looks for among the machine's addresses.
            put(n.host_ip, value);
            put(n.preferred_ip, value);
        } else if (std::strcmp(line, "preferred_port") == 0) {
            put(n.port_text, value);
        }
    }
    std::fclose(f);
    return true;
}

bool np_write_network_settings(const LauncherModel* m, const char* path) {
    const LauncherNetplayPage& n = m->netplay_page;
    // The folders of the path, each made when missing.
    std::string dir = path;
    // Each slash ends one folder prefix, so "saves/netplay/network settings" makes "saves" and
    // then "saves/netplay"; the last part is the file and is never made as a folder. The result of
    // mkdir is ignored because it also fails when the folder exists; a folder that really is
    // missing shows up when the open below fails.
    for (size_t at = dir.find('/'); at != std::string::npos; at = dir.find('/', at + 1))
        ::mkdir(dir.substr(0, at).c_str(), 0755);
    // A whole file or none: written beside the old one and renamed over it.
    const std::string temp = std::string(path) + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    // The keys must match those np_load_network_settings compares against. When no address has
    // been preferred yet, the one on display is saved instead.
    const int written = std::fprintf(f, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", n.server_url,
                                     n.preferred_ip[0] ? n.preferred_ip : n.host_ip, n.port_text);
    // Output is buffered, so a full disk may only show at the flush; a successful fprintf alone
    // does not prove that the data was written.
    const bool ok = written > 0 && std::fflush(f) == 0;
    // fclose comes first in the condition so that the file is closed whatever ok says. The rename
    // runs only when both succeeded; on any failure the temporary file is removed and the old
    // settings stay as they were.
    if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), path) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Turns a host error code into a sentence by a linear search of the table, translating the English
// text on a match. The code must not be null; np_ingest_last_error checks that before calling.
void np_error_text(const char* code, char* out, size_t size) {
    static const struct {
        const char* code;
        const char* text;
    } kErrors[] = {
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"relay_unavailable",
         "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy tessel-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
    };
    for (const auto& e : kErrors)
        if (std::strcmp(code, e.code) == 0) {
            std::snprintf(out, size, "%s", tr(e.text));
            return;
        }
    // A code that is not in the table is still shown, as itself, so new host codes remain visible.
    // The translated text serves as the format string, so each translation must keep exactly one
    // %s.
    std::snprintf(out, size, tr("Lobby error: %s"), code);
}

void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* cb) {
    if (!m || !cb || !cb->last_error) return;
    const char* code = cb->last_error(cb->user_data);
    if (!code || !code[0]) return;
    // The text is copied into the page's status before the host's error is cleared, so the code
    // string is no longer needed by then. Clearing keeps the same error from being taken again on
    // the next frame, which would overwrite any newer status.
    np_error_text(code, m->netplay_page.status, sizeof m->netplay_page.status);
    if (cb->clear_error) cb->clear_error(cb->user_data);
}

void np_connect_and_list(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb) return;
    void* u = cb->user_data;
    // The name goes to the host ahead of the connect call, so it is already set when the
    // connection starts. An empty name is not sent.
    if (m->settings.player_name[0] && cb->set_player_name) cb->set_player_name(u, m->settings.player_name);
    const bool connected = cb->is_connected && cb->is_connected(u);
    const bool pending = cb->connection_pending && cb->connection_pending(u);
    // A connection that is up or still being made is left alone, which makes this function usable
    // as a plain refresh: in that case it only asks for the list again.
    if (!connected && !pending && cb->connect) cb->connect(u);
    if (cb->request_lobby_list) cb->request_lobby_list(u);
    // Set even when nothing could be started. draw_netplay tests this flag, and without it would
    // call here again on each frame.
    m->netplay_page.connect_attempted = 1;
    if (!connected) status(m, tr("Connecting to lobby server\xE2\x80\xA6"));
}

// Rebuilds the list of addresses this machine can advertise, then picks one. It asks the host for
// up to eight candidates, falls back to the single local address when none came, and keeps the
// user's earlier choice if that is still in the list.
void np_refresh_host_ip(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb) return;
    LauncherNetplayPage& n = m->netplay_page;
    n.address_count = 0;
    for (int i = 0; i < 8 && cb->address_candidate; ++i) {
        RecompLauncherCNetplayAddress a{};
        // The first refused index ends the enumeration, whereas an accepted but empty entry is
        // merely skipped.
        if (!cb->address_candidate(cb->user_data, i, &a)) break;
        // The host fills these fixed arrays, so the last byte is forced to zero before any string
        // function reads them.
        a.address[sizeof a.address - 1] = '\0';
        a.label[sizeof a.label - 1] = '\0';
        if (!a.address[0]) continue;
        bool seen = false;
        // Duplicates are dropped by address alone, so the first label seen for an address is the
        // one kept. The host dialog relies on address_count being the number of distinct choices.
        for (int k = 0; k < n.address_count; ++k) seen |= std::strcmp(n.address_candidates[k], a.address) == 0;
        if (seen) continue;
        put(n.address_candidates[n.address_count], a.address);
        put(n.address_labels[n.address_count], a.label);
        ++n.address_count;
    }
    if (n.address_count == 0 && cb->local_ip) {
        char ip[64] = "";
        if (cb->local_ip(cb->user_data, ip, sizeof ip) && ip[0]) {
            put(n.address_candidates[0], ip);
            put(n.address_labels[0], "Local network");
            n.address_count = 1;
        }
    }
    if (n.address_count == 0) {
        // This word is a marker as well as a display text: np_can_create_lobby compares against it
        // to refuse hosting. preferred_ip is left untouched, so the earlier choice can be found
        // again by a later refresh.
        put(n.host_ip, "Unavailable");
        return;
    }
    // The saved preference outranks the address on display. If neither matches a candidate, index
    // 0 stands and becomes the new preference in memory; the file changes only when something
    // calls np_write_network_settings.
    const char* wanted = n.preferred_ip[0] ? n.preferred_ip : n.host_ip;
    int chosen = 0;
    for (int k = 0; k < n.address_count; ++k)
        if (std::strcmp(n.address_candidates[k], wanted) == 0) {
            chosen = k;
            break;
        }
    put(n.host_ip, n.address_candidates[chosen]);
    put(n.preferred_ip, n.address_candidates[chosen]);
}

void np_after_join(LauncherModel* m, const char* target, int lobby_max_players) {
    LauncherNetplayPage& n = m->netplay_page;
    if (starts_with(target, "lan:")) {
        n.lan_session = 1;
        put(n.lan_address, target + 4);
    } else {
        n.lan_session = 0;
        n.lan_address[0] = '\0';
    }
    // A direct join knows no lobby size and passes 0, which falls back to the game's own seat
    // count.
    n.seat_count = lobby_max_players > 1 ? lobby_max_players : game_seats(m);
}

// Joins the highlighted row. An open lobby is joined at once with an empty password; a locked one
// only opens the password dialog, and draw_join_dialog then does the joining.
void np_join_selected(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb) return;
    LauncherNetplayPage& n = m->netplay_page;
    if (n.lobby_selected < 0) {
        status(m, tr("Select a lobby from the server list."));
        return;
    }
    RecompLauncherCNetplayLobby lobby{};
    // The row is fetched afresh by index, since the list may have changed since it was clicked; a
    // failed fetch is reported rather than joined.
    if (!cb->lobby_get || !cb->lobby_get(cb->user_data, n.lobby_selected, &lobby)) {
        status(m, tr("Selected lobby is no longer available."));
        return;
    }
    lobby.target[sizeof lobby.target - 1] = '\0';
    if (lobby.locked) {
        // Clears a password typed for another lobby, as the direct dialog shares this buffer.
        n.join_password[0] = '\0';
        n.join_lobby_dialog = 1;
        return;
    }
    if (!cb->join_lobby) return;
    char bind[64];
    // The local address a guest binds to is prepared before the join, because join_lobby takes it
    // as an argument. Nonzero means no usable port was found, and the join is not attempted.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        status(m, tr("No free UDP port near 7778. Try again."));
        return;
    }
    const int r = cb->join_lobby(cb->user_data, lobby.target, "", bind);
    // 0 means joined and -3 means that no lobby answered at the address; other values share the
    // general message.
    if (r == -3)
        status(m, tr("No LAN/Direct IP lobby at that address. If the host is online, join from the server list."));
    else if (r != 0) status(m, tr("Could not join lobby."));
    else np_after_join(m, lobby.target, lobby.max_players);
}

// Carries out a match start the host has announced. The order matters: the mods are committed
// first, then the launch data is copied into the settings, then the host is told, and exit_code is
// set last. Any early return leaves exit_code unchanged.
void np_try_launch(LauncherModel* m) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb || !cb->launch_info) return;
    RecompLauncherCNetplayLaunch launch{};
    if (!cb->launch_info(cb->user_data, &launch) || !launch.requested) return;
    const RecompLauncherCModProvider* p = m->mods;
    // A failed commit stops the start before the launch is acknowledged, and the reason goes to
    // both the mods status and the netplay status. With no mod provider, or none that supports
    // this step, the start simply goes on.
    if (p && p->commit_netplay && !p->commit_netplay(p->user, launcher_model_rom_path(m))) {
        const char* e = p->error ? p->error(p->user) : nullptr;
        put(m->mod_status, e && e[0] ? e : "The mod operation failed.");
        char line[160];
        std::snprintf(line, sizeof line, tr("Cannot start: %s"), m->mod_status);
        status(m, line);
        return;
    }
    m->settings.netplay_launch = launch;
    if (cb->ack_launch) cb->ack_launch(cb->user_data);
    m->exit_code = 1;
}

// Accepts decimal digits only, with a value from 1 to 65535. Null, empty text, "0", signs and
// spaces are refused.
bool np_port_text_valid(const char* text) {
    if (!text || !text[0]) return false;
    long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Checking inside the loop also keeps value from overflowing on a long digit string:
        // "70000" stops at its fifth digit, and later digits are never read.
        if (value > 65535) return false;
    }
    return value >= 1;
}

void np_direct_target(const char* host, const char* port, char* out, size_t size) {
    std::snprintf(out, size, "lan:%s:%s", host && host[0] ? host : "127.0.0.1", port && port[0] ? port : "7777");
}

// Picks an input delay from u, with one rule for each mode; a negative u counts as 0. Higher
// values of u never give a smaller delay within the same mode.
int np_auto_input_delay(int u, bool rollback, bool relay) {
    u = std::max(u, 0);
    // Without rollback the delay is u divided by 33, rounded up, plus 3: u = 34 gives 2 + 3 = 5
    // and u = 100 gives 4 + 3 = 7. Zero is set apart because the formula would give 3 instead of
    // 4. The cap of 20 is reached at u = 529.
    if (!rollback) return u == 0 ? 4 : std::min((u + 32) / 33 + 3, 20);
    if (relay) {
        // A relay counts as at least 80 and adds 40, so the sum is never below 120 and the
        // smallest result is 7. For example, u = 100 makes 140 and gives 7, while u = 120 makes
        // 160 and gives 8.
        const int ms = std::max(u, 80) + 40;
        return ms <= 159 ? 7 : ms <= 199 ? 8 : ms <= 259 ? 9 : 10;
    }
    // The direct steps start lower: 49 gives 3, 50 gives 4, and 80 jumps to 6. From 260 up the
    // result stays at 10.
    return u <= 49 ? 3 : u <= 79 ? 4 : u <= 119 ? 6 : u <= 159 ? 7 : u <= 199 ? 8 : u <= 259 ? 9 : 10;
}

// The result lies between 6 and 16: a delay of 0 is raised to 2 and gives 6, 7 gives 11, and
// anything from 12 up gives 16.
int np_auto_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

int np_host_max_players(int game_max) { return game_max <= 1 ? 2 : std::clamp(game_max, 2, 8); }

// ---------------------------------------------------------------------------------------------
// The lobby list page.

void draw_netplay(LauncherModel* m, const LauncherTheme& t) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb) return;
    void* u = cb->user_data;
    LauncherNetplayPage& n = m->netplay_page;
    static bool network_settings_loaded = false;
    if (!network_settings_loaded) {
        // Set before the load, so a missing or unreadable file is not tried again on each frame.
        // The static lasts for the whole run, not for one visit to the page.
        network_settings_loaded = true;
        // The saved server address must reach the host before np_connect_and_list runs below, or
        // the first connection would not use it.
        if (np_load_network_settings(m, kNpNetworkSettingsPath) && n.server_url[0] && cb->set_lobby_url)
            cb->set_lobby_url(u, n.server_url);
        // Has to follow the load, which may have supplied the preferred address this looks for.
        np_refresh_host_ip(m);
    }
    // name_prompt remembers that the question was already asked, so the dialog is not forced open
    // repeatedly. Cancelling without a name resets it, and the next visit asks again.
    if (!m->settings.player_name[0] && !n.name_dialog && !n.name_prompt) n.name_dialog = n.name_prompt = 1;
    if (!n.connect_attempted) {
        np_connect_and_list(m);
        n.lobby_selected = -1;
    }
    // Polling comes first so that the error, launch and connection checks below see the host's
    // state as of this frame.
    if (cb->poll) cb->poll(u);
    np_ingest_last_error(m, cb);
    if (cb->launch_pending && cb->launch_pending(u)) np_try_launch(m);
    if (cb->is_connected && cb->is_connected(u)) {
        // Only a status that begins with "Connecting" is replaced in these two branches, so an
        // error just taken from the host stays on screen.
        if (starts_with(n.status, "Connecting")) n.status[0] = '\0';
    } else if (!(cb->connection_pending && cb->connection_pending(u)) && n.connect_attempted &&
               starts_with(n.status, "Connecting")) {
        status(m, tr("Could not reach lobby server."));
    }

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0));
    // The transparent background is needed only while the child window begins, so it is popped at
    // once and does not reach anything nested inside.
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_LINK));
    ImGui::TextUnformatted(tr("LOBBIES"));
    ImGui::PopStyleColor();
    if (n.status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::TextWrapped("%s", n.status);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    const int count = cb->lobby_count ? cb->lobby_count(u) : 0;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Game"), ImGuiTableColumnFlags_WidthStretch, 0.7f);
        ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableHeadersRow();
        // Space above a text line that centres it in a 48-pixel row; a 16-pixel line gets (48 -
        // 16) / 2 = 16.
        const float pad = (48.0f - ImGui::GetTextLineHeight()) * 0.5f;
        if (count <= 0) {
            ImGui::TableNextRow(0, 48);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
            ImGui::TextUnformatted(tr("No lobbies yet - host one."));
        }
        for (int i = 0; i < count; ++i) {
            RecompLauncherCNetplayLobby l{};
            // Skipping happens before PushID, so the ID stack stays balanced. The loop index is
            // not renumbered, and lobby_selected therefore still matches the host's own index.
            if (!cb->lobby_get || !cb->lobby_get(u, i, &l)) continue;
            l.name[sizeof l.name - 1] = l.game[sizeof l.game - 1] = '\0';
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 48);
            ImGui::TableNextColumn();
            // The row's top is remembered because the selectable moves the cursor; each cell below
            // is placed from this value.
            const float top = ImGui::GetCursorPosY();
            // The selectable covers the whole row, and allowing overlap lets the Join button drawn
            // on top of it still receive clicks. Its label is the same in each row, so it depends
            // on the PushID above to be unique.
            if (ImGui::Selectable("##lobby_row", n.lobby_selected == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                      ImGuiSelectableFlags_AllowOverlap,
                                  ImVec2(0, 48))) {
                n.lobby_selected = i;
                n.status[0] = '\0';
                // A single click only selects. The double click joins, after the selection has
                // been stored, because np_join_selected reads it from the page.
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
            }
            ImGui::SameLine();
            ImGui::SetCursorPosY(top + pad);
            const char* tag = l.kind == 1 ? (l.locked ? "  [ZOD-Edov] [locked]" : "  [ZOD-Edov]") : (l.locked ? "  [locked]" : "");
            char name[96];
            std::snprintf(name, sizeof name, "%s%s", l.name[0] ? l.name : tr("Unnamed lobby"), tag);
            ImGui::TextUnformatted(name);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(top + pad);
            ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
            ImGui::TextUnformatted(l.game[0] ? l.game : "\xE2\x80\x94");
            ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(top + pad);
            ImGui::Text("%d / %d", l.players, l.max_players);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(top + pad);
            // A negative latency means there is no figure, and a dash is shown in its place.
            if (l.latency >= 0) ImGui::Text("%d ms", l.latency);
            else {
                ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
                ImGui::TextUnformatted("\xE2\x80\x94");
                ImGui::PopStyleColor();
            }
            ImGui::TableNextColumn();
            // Centres the 72 by 30 button: (48 - 30) / 2 = 9 down, and half of the spare width
            // across.
            ImGui::SetCursorPosY(top + 9);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 72) * 0.5f);
            ImGui::BeginDisabled(!launcher_model_netplay_disc_ok(m));
            if (ImGui::Button(tr("Join"), ImVec2(72, 30))) {
                if (launcher_model_netplay_disc_ok(m)) {
                    n.lobby_selected = i;
                    n.status[0] = '\0';
                    np_join_selected(m);
                } else {
                    status(m, m->disc_check.netplay_message[0] ? m->disc_check.netplay_message
                                                               : tr("Mount the supported .cue dump before joining."));
                }
            }
            ImGui::EndDisabled();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    // EndChild is required whatever BeginChild returned, unlike EndTable, which is allowed only
    // after BeginTable returned true.
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Dialogs.

namespace {

void label(const LauncherTheme& t, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Draws nothing for empty text, so dialogs can pass their status line without testing it first.
void warn(const LauncherTheme& t, const char* text) {
    if (!text[0]) return;
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Opens the popup when its flag is set and it is not open yet, then begins it. A true result
// obliges the caller to call EndPopup. To close, the caller must clear the flag and also call
// CloseCurrentPopup: with the flag still set, the popup would open again on the next frame. It is
// centred only as it appears, so the user can move it afterwards.
bool begin_modal(const char* name, bool open) {
    if (open && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void draw_name_dialog(LauncherModel* m, const LauncherTheme&) {
    LauncherNetplayPage& n = m->netplay_page;
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!begin_modal("Player Name", n.name_dialog)) return;
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText("##player_name", n.name_edit, sizeof n.name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        put(n.name_edit, m->settings.player_name);
        n.name_dialog = 0;
        // The page needs a name, so cancelling without one leaves for the dashboard; clearing
        // name_prompt makes the question return on the next visit.
        if (!m->settings.player_name[0]) {
            n.name_prompt = 0;
            launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        }
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!n.name_edit[0]);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    // Enter is not stopped by the disabled Save button, so the empty check is repeated here.
    if ((save || enter) && n.name_edit[0]) {
        char old_lobby[160];
        // The default lobby name is rebuilt from the old player name before that is overwritten,
        // to tell whether the user changed it. Going from "Red" to "Blue" turns "Red's Lobby" into
        // "Blue's Lobby", while a lobby called "Friday" keeps its name. An empty lobby name also
        // takes the new default.
        std::snprintf(old_lobby, sizeof old_lobby, "%s's Lobby", m->settings.player_name);
        const bool renamed_by_user = n.lobby_name[0] && std::strcmp(n.lobby_name, old_lobby) != 0;
        put(m->settings.player_name, n.name_edit);
        if (!renamed_by_user) {
            char lobby[160];
            std::snprintf(lobby, sizeof lobby, "%s's Lobby", m->settings.player_name);
            put(n.lobby_name, lobby);
        }
        if (cb && cb->set_player_name) cb->set_player_name(cb->user_data, m->settings.player_name);
        n.name_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_network_dialog(LauncherModel* m, const LauncherTheme& t) {
    LauncherNetplayPage& n = m->netplay_page;
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    // Sets the width only on the frame that opens the dialog; a height of 0 leaves it to fit the
    // contents.
    if (n.network_dialog && !ImGui::IsPopupOpen("Network Settings")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!begin_modal("Network Settings", n.network_dialog)) return;
    label(t, tr("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    const bool enter =
        ImGui::InputText("##lobby_server_url", n.server_url, sizeof n.server_url, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        // The text field edits server_url in place, so cancelling has to fetch the value in use
        // back from the host. Without one, the field becomes empty.
        const char* url = cb && cb->lobby_url ? cb->lobby_url(cb->user_data) : nullptr;
        put(n.server_url, url);
        n.network_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!n.server_url[0]);
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((save || enter) && n.server_url[0]) {
        // The host gets the new address before the connect call below. The result of the write is
        // not checked, so the setting applies to this run even if it could not be saved.
        if (cb && cb->set_lobby_url) cb->set_lobby_url(cb->user_data, n.server_url);
        np_write_network_settings(m, kNpNetworkSettingsPath);
        np_connect_and_list(m);
        n.network_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Shared end of the two join dialogs, to be called only between their begin and end, because on
// success it closes the current popup. The caller clears its own flag first. On failure the dialog
// stays open and shows the message, with -2 for a wrong password, -3 for no lobby and anything
// else for a refusal.
void join_result(LauncherModel* m, int r, const char* target, int seats, const char* no_lobby, const char* refused) {
    LauncherNetplayPage& n = m->netplay_page;
    if (r == 0) {
        np_after_join(m, target, seats);
        n.status[0] = '\0';
        ImGui::CloseCurrentPopup();
        return;
    }
    status(m, r == -2 ? tr("Incorrect password.") : r == -3 ? no_lobby : refused);
}

void draw_join_dialog(LauncherModel* m, const LauncherTheme& t) {
    LauncherNetplayPage& n = m->netplay_page;
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!begin_modal("Join Lobby", n.join_lobby_dialog)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(tr("Password"), n.join_password, sizeof n.join_password, ImGuiInputTextFlags_Password);
    // The dialog and the lobby page share one status text, so a failed attempt shows its reason
    // here as well.
    warn(t, n.status);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        n.join_lobby_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Join"), ImVec2(120, 0)) && cb && cb->lobby_get && cb->join_lobby) {
        RecompLauncherCNetplayLobby l{};
        // The lobby is looked up again by its selected index, as time may have passed while the
        // password was typed.
        if (cb->lobby_get(cb->user_data, n.lobby_selected, &l)) {
            l.target[sizeof l.target - 1] = '\0';
            char bind[64];
            if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                status(m, tr("No free UDP port near 7778. Try again."));
            } else {
                const int r = cb->join_lobby(cb->user_data, l.target, n.join_password, bind);
                if (r == 0) n.join_lobby_dialog = 0;
                join_result(m, r, l.target, l.max_players, tr("No LAN/Direct IP lobby at that address."),
                            tr("Could not join lobby."));
            }
        }
    }
    ImGui::EndPopup();
}

// ImGui drops a typed character when its filter returns nonzero, so 1 rejects and 0 keeps.
int digits_only(ImGuiInputTextCallbackData* d) { return (d->EventChar < '0' || d->EventChar > '9') ? 1 : 0; }

void draw_direct_dialog(LauncherModel* m, const LauncherTheme& t) {
    LauncherNetplayPage& n = m->netplay_page;
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!begin_modal("Join Direct", n.join_direct_dialog)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 480);
    ImGui::TextWrapped("%s", tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh "
                                "\xE2\x80\x94 hosts announce via UDP broadcast). The host must create with LAN/Direct IP "
                                "Only checked and keep the waiting room open. Use their LAN IP on the same network, or "
                                "their Public IP with UDP port-forwarded to the host PC. Online (Vlra) lobbies: join "
                                "from the server list instead."));
    ImGui::PopTextWrapPos();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(tr("Host IP"), n.peer_address, sizeof n.peer_address);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText(tr("Port"), n.peer_port_text, sizeof n.peer_port_text, ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(tr("Password (optional)"), n.join_password, sizeof n.join_password, ImGuiInputTextFlags_Password);
    warn(t, n.status);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        n.join_direct_dialog = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // The filter lets through digits of any value, so the range is still checked here: "0" or
    // "70000" leaves the button disabled.
    ImGui::BeginDisabled(!n.peer_address[0] || !np_port_text_valid(n.peer_port_text));
    if (ImGui::Button(tr("Join Direct"), ImVec2(140, 0)) && cb && cb->join_lobby) {
        char target[96], bind[64];
        np_direct_target(n.peer_address, n.peer_port_text, target, sizeof target);
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            status(m, tr("No free UDP port near 7778. Try again."));
        } else {
            const int r = cb->join_lobby(cb->user_data, target, n.join_password, bind);
            if (r == 0) n.join_direct_dialog = 0;
            // The seat count is passed as 0 because no lobby record was fetched for a typed
            // address; np_after_join then uses the game's own count.
            join_result(m, r, target, 0,
                        tr("No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                           "forwarded, and the firewall allows the game port."),
                        tr("Could not join (lobby full, already started, or game/version mismatch)."));
        }
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
}

}  // namespace

// Hosting needs a valid port, a real address and an accepted disc. The two compared words are
// placeholders that can stand in host_ip, so testing for non-empty text alone would not be enough.
bool np_can_create_lobby(const LauncherModel* m) {
    const LauncherNetplayPage& n = m->netplay_page;
    return np_port_text_valid(n.port_text) && n.host_ip[0] && std::strcmp(n.host_ip, "Unavailable") != 0 &&
           std::strcmp(n.host_ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& t) {
    const RecompLauncherCNetplayCallbacks* cb = table_of(m);
    if (!cb) return;
    void* u = cb->user_data;
    LauncherNetplayPage& n = m->netplay_page;
    static char host_create_status[160] = "";
    // The message is static and outlives the popup, so it is wiped while the dialog is closed;
    // otherwise a failure from an earlier attempt would greet the user on reopening.
    if (!ImGui::IsPopupOpen("Host Lobby")) host_create_status[0] = '\0';
    if (n.host_dialog && !ImGui::IsPopupOpen("Host Lobby")) ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!begin_modal("Host Lobby", n.host_dialog)) return;
    label(t, tr("Lobby name"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_lobby_name", n.lobby_name, sizeof n.lobby_name);
    ImGui::Spacing();
    const bool types = cb->lobby_types_supported && cb->lobby_types_supported(u);
    int type = 0;
    if (types) {
        type = cb->lobby_type ? cb->lobby_type(u) : 0;
        label(t, tr("Lobby Type"));
        ImGui::SetNextItemWidth(220);
        static const char* const kTypes[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                              "ZOD-Edov \xE2\x80\x94 2 consoles, 4 players"};
        if (ImGui::BeginCombo("##host_lobby_kind", tr(kTypes[type == 1 ? 1 : 0]))) {
            for (int k = 0; k < 2; ++k)
                if (ImGui::Selectable(tr(kTypes[k]), type == k) && cb->set_lobby_type) cb->set_lobby_type(u, k);
            ImGui::EndCombo();
        }
        // The type is held by the host, not the page, so it is read back after the combo to pick
        // up a change made in this same frame.
        type = cb->lobby_type ? cb->lobby_type(u) : 0;
        if (type == 1) {
            ImGui::SameLine();
            label(t, tr("P1/P2 on console A, P3/P4 on console B"));
        }
        // When the host supports lobby types, the type decides the size: 4 seats for type 1 and 2
        // for the others. The size combo below is then disabled.
        n.room_size = type == 1 ? 4 : 2;
        ImGui::Spacing();
    }
    const int upper = np_host_max_players(m->max_players);
    const bool fixed = m->max_players <= 2 || types;
    // Brings a leftover size back into range before it is shown: a stored 6 in a game with 4 seats
    // becomes 4, and 0 or 1 becomes 2. np_host_max_players returns at least 2, so the clamp limits
    // are always in order.
    const int value = n.room_size <= 1 ? 2 : std::clamp(n.room_size, 2, upper);
    n.room_size = value;
    label(t, tr("Max Players"));
    ImGui::BeginDisabled(fixed);
    ImGui::SetNextItemWidth(140);
    char preview[12];  // any int
    std::snprintf(preview, sizeof preview, "%d", value);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int k = 2; k <= upper; ++k) {
            char item[12];
            std::snprintf(item, sizeof item, "%d", k);
            if (ImGui::Selectable(item, k == value)) n.room_size = k;
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (fixed) {
        ImGui::SameLine();
        label(t, tr(type == 1 ? "(set by lobby type)" : types ? "(one console seats 2)" : "(this game is 2-player)"));
    }
    bool lan = n.lan_only != 0;
    if (ImGui::Checkbox(tr("LAN/Direct IP Only"), &lan)) {
        n.lan_only = lan;
        // Addresses are looked up again only if none are known, which leaves an existing choice
        // alone when the box is toggled.
        if (n.address_count == 0) np_refresh_host_ip(m);
    }
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(t, tr("Advertised IP Address"));
        ImGui::TableNextColumn();
        label(t, tr("Port"));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-FLT_MIN);
        // With fewer than two addresses there is nothing to choose, so a read-only field shows the
        // one found or the "Unavailable" marker.
        if (n.address_count < 2) {
            np_copyable_readonly_input("##host_ip", n.host_ip, sizeof n.host_ip, t);
        } else if (ImGui::BeginCombo("##host_ip", n.host_ip)) {
            for (int k = 0; k < n.address_count; ++k) {
                char item[144];
                if (n.address_labels[k][0])
                    std::snprintf(item, sizeof item, "%s (%s)", n.address_candidates[k], n.address_labels[k]);
                else std::snprintf(item, sizeof item, "%s", n.address_candidates[k]);
                ImGui::PushID(k);
                if (ImGui::Selectable(item, std::strcmp(n.address_candidates[k], n.host_ip) == 0)) {
                    put(n.host_ip, n.address_candidates[k]);
                    put(n.preferred_ip, n.address_candidates[k]);
                    // The choice is saved at once, so it is kept even if the dialog is cancelled
                    // afterwards.
                    np_write_network_settings(m, kNpNetworkSettingsPath);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputText("##host_port", n.port_text, sizeof n.port_text, ImGuiInputTextFlags_CharsDecimal);
        // Saves once when editing ends, not at each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_write_network_settings(m, kNpNetworkSettingsPath);
        ImGui::EndTable();
    }
    ImGui::Spacing();
    label(t, tr("Password (optional)"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", n.host_password, sizeof n.host_password, ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        n.host_dialog = 0;
        host_create_status[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!np_can_create_lobby(m));
    const bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
    ImGui::EndDisabled();
    if (!launcher_model_netplay_disc_ok(m))
        item_tooltip(m->disc_check.netplay_message[0] ? m->disc_check.netplay_message
                                                      : "Mount the supported .cue dump for netplay.");
    if (create) {
        if (!launcher_model_netplay_disc_ok(m)) {
            put(host_create_status,
                m->disc_check.netplay_message[0] ? m->disc_check.netplay_message : tr("Disc TOC not valid for netplay."));
        } else if (cb->create_lobby) {
            // An online lobby needs the server, so a connection is started if none is up or
            // pending. LAN-only hosting skips this.
            if (!n.lan_only) np_connect_and_list(m);
            char endpoint[96];
            std::snprintf(endpoint, sizeof endpoint, "%s:%s", n.host_ip[0] ? n.host_ip : "127.0.0.1",
                          n.port_text[0] ? n.port_text : "7777");
            const int port = launcher_endpoint_port(endpoint);
            char busy[160], no_port[160];
            std::snprintf(busy, sizeof busy, tr("Port %s is already in use. Choose a different port for this LAN lobby."),
                          n.port_text[0] ? n.port_text : "7777");
            std::snprintf(no_port, sizeof no_port, tr("No free UDP port near %s. Try again."),
                          n.port_text[0] ? n.port_text : "7777");
            bool ok = true;
            // An online host may be moved to another port: if 7777 is taken and the search returns
            // 7779, the endpoint is rewritten to 7779. A LAN host keeps the port that was entered,
            // since direct guests type it themselves, and a busy one is reported instead.
            if (!n.lan_only) {
                const int free_port = launcher_udp_find_free_port(port, 32);
                if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
                    put(host_create_status, no_port);
                    ok = false;
                }
            } else if (!launcher_udp_port_available(port)) {
                put(host_create_status, busy);
                ok = false;
            }
            if (ok) {
                const char* name = n.lobby_name[0] ? n.lobby_name : "Netplay Lobby";
                const int seats = n.room_size <= 1 ? 2 : std::clamp(n.room_size, 2, game_seats(m));
                n.room_size = seats;
                // The rollback, prediction and delay settings are given to the host before
                // create_lobby, so they are in place when the lobby comes into being.
                if (cb->set_rollback_enabled) cb->set_rollback_enabled(u, n.rollback);
                if (cb->set_input_prediction) cb->set_input_prediction(u, n.prediction);
                if (cb->set_input_delay) cb->set_input_delay(u, n.input_delay);
                const int r = cb->create_lobby(u, name, endpoint, n.host_password, &m->settings, n.lan_only, seats);
                // -4 is reported as a port problem, worded for the mode: LAN names the busy port,
                // online says no free one was found.
                if (r == -4) {
                    put(host_create_status, n.lan_only ? busy : no_port);
                } else if (r != 0) {
                    put(host_create_status, tr("Could not create lobby."));
                } else {
                    // Takes the port back out of the endpoint, so a port that was moved above
                    // appears in the field and is what gets saved.
                    const char* colon = std::strrchr(endpoint, ':');
                    put(n.port_text, colon ? colon + 1 : n.port_text);
                    put(n.lan_address, endpoint);
                    // Must come before the write, which saves preferred_ip in preference to
                    // host_ip.
                    put(n.preferred_ip, n.host_ip);
                    np_write_network_settings(m, kNpNetworkSettingsPath);
                    host_create_status[0] = '\0';
                    n.seat_count = seats;
                    // A lobby not marked LAN-only also counts as a LAN session when the server
                    // connection is not up at this moment.
                    n.lan_session = n.lan_only || !(cb->is_connected && cb->is_connected(u));
                    n.host_dialog = 0;
                    ImGui::CloseCurrentPopup();
                }
            }
        }
    }
    warn(t, host_create_status);
    ImGui::EndPopup();
}

// Runs each dialog in turn; those whose flag is clear and whose popup is closed return without
// drawing. The flags are independent of each other, so a new dialog needs its own flag and a call
// here.
void draw_netplay_dialogs(LauncherModel* m, const LauncherTheme& t) {
    if (!table_of(m)) return;
    draw_name_dialog(m, t);
    draw_network_dialog(m, t);
    draw_netplay_host_modal(m, t);
    draw_join_dialog(m, t);
    draw_direct_dialog(m, t);
    draw_netplay_room_modal(m, t);
}
