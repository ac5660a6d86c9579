// The netplay screens' shared routines with a netplay table of the test's own: the settings file,
// the client's error codes, the advertised addresses, joins, the automatic delay and prediction
// of a match start, port checks and the lobby list page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_netplay.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

namespace {

// The client behind the table: addresses, lobbies, an error code, and what was called.
struct FakeClient {
    // Pairs of address and label, served by index through address_candidate. Empty addresses and
    // repeats are handed out as they are, so that dropping them is left to the code under test.
    std::vector<std::pair<std::string, std::string>> addresses;
    std::string local = "";
    std::string error;
    // Counters of calls made through the table. Tests use them to check how often the launcher
    // asked, not just what it ended up with.
    int clears = 0, candidate_calls = 0;
    std::vector<RecompLauncherCNetplayLobby> lobbies;
    // Runs parallel to lobbies: entry i says whether fetching lobby i fails. Add rows through
    // lobby(), which pushes to both; a lobby added alone would make lobby_get read past the end
    // here.
    std::vector<bool> lobby_fails;
    RecompLauncherCNetplayCallbacks table{};
    // The lambdas capture nothing, so they convert to plain C function pointers and find their
    // object through user_data. That pointer is this object's own address, so a copied or moved
    // FakeClient would still call back into the one it came from.
    FakeClient() {
        table.user_data = this;
        table.address_candidate = [](void* u, int i, RecompLauncherCNetplayAddress* out) {
            FakeClient& c = self(u);
            // Counted before the range check, so a probe past the last address counts too.
            ++c.candidate_calls;
            if (i >= int(c.addresses.size())) return 0;
            std::snprintf(out->address, sizeof out->address, "%s", c.addresses[size_t(i)].first.c_str());
            std::snprintf(out->label, sizeof out->label, "%s", c.addresses[size_t(i)].second.c_str());
            return 1;
        };
        table.local_ip = [](void* u, char* buf, int cap) {
            // The buffer is written even when there is no local address: it then holds an empty
            // string and the call returns 0.
            std::snprintf(buf, size_t(cap), "%s", self(u).local.c_str());
            return self(u).local.empty() ? 0 : 1;
        };
        // This hands out the string's own buffer, so the text holds only until error is changed or
        // cleared. A caller has to use it or copy it before calling clear_error.
        table.last_error = [](void* u) { return self(u).error.c_str(); };
        table.clear_error = [](void* u) {
            ++self(u).clears;
            self(u).error.clear();
        };
        table.lobby_count = [](void* u) { return int(self(u).lobbies.size()); };
        table.lobby_get = [](void* u, int i, RecompLauncherCNetplayLobby* out) {
            FakeClient& c = self(u);
            // A failing row returns 0 and leaves out untouched, yet lobby_count still includes it.
            // The list therefore meets a gap in the middle, not a shorter list.
            if (i < 0 || i >= int(c.lobbies.size()) || c.lobby_fails[size_t(i)]) return 0;
            *out = c.lobbies[size_t(i)];
            return 1;
        };
    }
    static FakeClient& self(void* u) { return *static_cast<FakeClient*>(u); }
    void lobby(const char* name, bool fails = false) {
        RecompLauncherCNetplayLobby l{};
        std::snprintf(l.name, sizeof l.name, "%s", name);
        l.max_players = 2;
        lobbies.push_back(l);
        lobby_fails.push_back(fails);
    }
};

// A model wired to a FakeClient. The client is declared before the model fixture, so it is
// destroyed after it and the table pointer in info stays valid for the fixture's whole life.
// page() goes through f.m, so the tests use it only once init() has run.
struct NetFixture {
    FakeClient client;
    ModelFixture f;
    LauncherNetplayPage& page() { return f.m->netplay_page; }
    explicit NetFixture(int players = 2) {
        f.info.netplay_enabled = 1;
        f.info.netplay = &client.table;
        f.info.players = players;
        f.init();
    }
};

}  // namespace

TEST(NetplayScreens, SettingsFileReadAndWrite) {
    NetFixture n;
    std::snprintf(n.page().server_url, sizeof n.page().server_url, "wss://lobby.example");
    const std::string path = n.f.dir.path("saves/netplay/network settings");
    n.f.dir.write("saves/netplay/network settings",
                  "lobby_url=\npreferred_ip=10.0.0.5\r\npreferred_port=\nno equals sign\nother=1\n");
    ASSERT_TRUE(np_load_network_settings(n.f.m.get(), path.c_str()));
    EXPECT_STREQ(n.page().server_url, "wss://lobby.example");  // an empty value changes nothing
    EXPECT_STREQ(n.page().preferred_ip, "10.0.0.5");          // the CR is cut
    // Loading a preferred address also makes it the current host address, which the write further
    // down relies on.
    EXPECT_STREQ(n.page().host_ip, "10.0.0.5");
    // The file's port value is empty, so the port text keeps the 7777 it had before the load.
    EXPECT_STREQ(n.page().port_text, "7777");
    EXPECT_FALSE(np_load_network_settings(n.f.m.get(), n.f.dir.path("missing").c_str()));

    // Written whole: the three lines, the host IP standing in for an empty preferred IP.
    const std::string fresh = n.f.dir.path("new/saves/netplay/network settings");
    n.page().preferred_ip[0] = '\0';
    std::snprintf(n.page().port_text, sizeof n.page().port_text, "7790");
    ASSERT_TRUE(np_write_network_settings(n.f.m.get(), fresh.c_str()));
    EXPECT_EQ(read_file(fresh), "lobby_url=wss://lobby.example\npreferred_ip=10.0.0.5\npreferred_port=7790\n");
    EXPECT_FALSE(fs::exists(fresh + ".tmp"));
    // A write that cannot finish leaves the old file as it was.
    fs::create_directories(fresh + ".tmp");
    // A directory now sits at the temporary file's path, so it cannot be opened for writing. Port
    // 1 would show up in the file if the write went through anyway.
    std::snprintf(n.page().port_text, sizeof n.page().port_text, "1");
    EXPECT_FALSE(np_write_network_settings(n.f.m.get(), fresh.c_str()));
    EXPECT_EQ(read_file(fresh), "lobby_url=wss://lobby.example\npreferred_ip=10.0.0.5\npreferred_port=7790\n");
}

TEST(NetplayScreens, ErrorCodes) {
    // The first five codes have a sentence of their own. The last two take the fallback, which
    // prefixes the raw code; NEED_PLAYERS lands there because the match is case-sensitive.
    const struct {
        const char* code;
        const char* text;
    } table[] = {
        {"need_players", "Need two players before starting."},
        {"not_host", "Only the host can start the match."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"game_mismatch", "This lobby is for a different game."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"lobby_full", "Lobby error: lobby_full"},
        {"NEED_PLAYERS", "Lobby error: NEED_PLAYERS"},
    };
    char out[160];
    for (const auto& c : table) {
        np_error_text(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    NetFixture n;
    std::snprintf(n.page().status, sizeof n.page().status, "before");
    np_ingest_last_error(n.f.m.get(), &n.client.table);  // no error: nothing changes, nothing cleared
    EXPECT_STREQ(n.page().status, "before");
    EXPECT_EQ(n.client.clears, 0);
    // A real error replaces the status with its sentence and is cleared once, so the next call
    // would find no error to report.
    n.client.error = "version_mismatch";
    np_ingest_last_error(n.f.m.get(), &n.client.table);
    EXPECT_STREQ(n.page().status, "Game version does not match the lobby.");
    EXPECT_EQ(n.client.clears, 1);
}

TEST(NetplayScreens, AdvertisedAddresses) {
    NetFixture n;
    n.client.addresses = {{"192.168.1.4", "Wi-Fi"}, {"192.168.1.4", "again"}, {"", "empty"}, {"10.0.0.2", "VPN"}};
    for (int i = 0; i < 6; ++i) n.client.addresses.push_back({"172.16.0." + std::to_string(i), ""});
    std::snprintf(n.page().preferred_ip, sizeof n.page().preferred_ip, "10.9.9.9");  // not offered
    np_refresh_host_ip(n.f.m.get());
    EXPECT_EQ(n.client.candidate_calls, 8);  // ten offered, eight asked for
    ASSERT_EQ(n.page().address_count, 6);
    EXPECT_STREQ(n.page().address_candidates[0], "192.168.1.4");
    // Of two entries with the same address the first one's label wins.
    EXPECT_STREQ(n.page().address_labels[0], "Wi-Fi");
    EXPECT_STREQ(n.page().address_candidates[1], "10.0.0.2");
    EXPECT_STREQ(n.page().host_ip, "192.168.1.4");
    EXPECT_STREQ(n.page().preferred_ip, "192.168.1.4");

    // A preferred address that is offered wins over the first candidate.
    std::snprintf(n.page().preferred_ip, sizeof n.page().preferred_ip, "10.0.0.2");
    np_refresh_host_ip(n.f.m.get());
    EXPECT_STREQ(n.page().host_ip, "10.0.0.2");

    // With no candidates the list falls back to the single address from local_ip, under a fixed
    // label.
    n.client.addresses.clear();
    n.client.local = "192.168.5.5";
    np_refresh_host_ip(n.f.m.get());
    ASSERT_EQ(n.page().address_count, 1);
    EXPECT_STREQ(n.page().address_labels[0], "Local network");
    n.client.local.clear();
    np_refresh_host_ip(n.f.m.get());
    EXPECT_STREQ(n.page().host_ip, "Unavailable");
    EXPECT_STREQ(n.page().preferred_ip, "192.168.5.5");  // kept
}

TEST(NetplayScreens, MatchStartDelayAndPrediction) {
    // Neighbouring latencies pin the steps: direct rollback goes from 3 to 4 between 49 and 50 and
    // from 9 to 10 between 259 and 260, while a relay reaches 10 already at 220. Without rollback,
    // latencies of -5, 0 and 1 share the delay of 4.
    const struct {
        int latency;
        bool rollback, relay;
        int delay;
    } table[] = {
        {49, true, false, 3},  {50, true, false, 4},   {80, true, false, 6},  {159, true, false, 7},
        {259, true, false, 9}, {260, true, false, 10}, {0, true, true, 7},    {120, true, true, 8},
        {219, true, true, 9},  {220, true, true, 10},  {0, false, false, 4},  {1, false, false, 4},
        {34, false, false, 5}, {600, false, false, 20}, {-5, false, false, 4},
    };
    for (const auto& c : table)
        EXPECT_EQ(np_auto_input_delay(c.latency, c.rollback, c.relay), c.delay)
            << c.latency << (c.rollback ? " rollback" : " sync") << (c.relay ? " relay" : "");
    // Prediction does not sit a fixed distance above the delay: 3 gives four more, 14 only two
    // more, and 0 six more.
    EXPECT_EQ(np_auto_prediction(3), 7);
    EXPECT_EQ(np_auto_prediction(14), 16);
    EXPECT_EQ(np_auto_prediction(0), 6);
}

TEST(NetplayScreens, PortsTargetsAndSeats) {
    // Just outside the range on both sides, then a fraction, an empty text, a sign, a letter
    // between digits, and a number too large for 32 bits.
    for (const char* bad : {"0", "65536", "7.5", "", "-1", "77a7", "99999999999"})
        EXPECT_FALSE(np_port_text_valid(bad)) << bad;
    // Both ends of the range are valid, and leading zeros are accepted.
    for (const char* good : {"7777", "1", "65535", "00080"}) EXPECT_TRUE(np_port_text_valid(good)) << good;
    EXPECT_FALSE(np_port_text_valid(nullptr));

    char target[96];
    np_direct_target("192.168.1.20", "7777", target, sizeof target);
    EXPECT_STREQ(target, "lan:192.168.1.20:7777");
    // An empty host becomes the loopback address and an empty port becomes 7777.
    np_direct_target("", "", target, sizeof target);
    EXPECT_STREQ(target, "lan:127.0.0.1:7777");

    // The player count is held within 2 to 8: 1 is raised to 2 and 12 is cut to 8.
    for (const auto& c : std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {6, 6}, {12, 8}})
        EXPECT_EQ(np_host_max_players(c.first), c.second) << c.first;

    // The lan: prefix marks a LAN session and is cut from the stored address. A seat count of 0
    // falls back to the game's own player count, here 4.
    NetFixture four(4);
    np_after_join(four.f.m.get(), "lan:192.168.1.20:7777", 0);
    EXPECT_TRUE(four.page().lan_session);
    EXPECT_STREQ(four.page().lan_address, "192.168.1.20:7777");
    EXPECT_EQ(four.page().seat_count, 4);
    // A lobby join after a LAN one has to wipe the LAN state. The given count of 3 is used
    // although the game has 4 players.
    np_after_join(four.f.m.get(), "lobby-42", 3);
    EXPECT_FALSE(four.page().lan_session);
    EXPECT_STREQ(four.page().lan_address, "");
    EXPECT_EQ(four.page().seat_count, 3);
    // The fallback to the game's player count is capped too: 12 players give 8 seats.
    NetFixture twelve(12);
    np_after_join(twelve.f.m.get(), "lobby-1", 0);
    EXPECT_EQ(twelve.page().seat_count, 8);
}

// The lobby list with a row whose fetch fails: the others keep their indices.
TEST(NetplayScreens, LobbyListSkipsAFailedRow) {
    NetFixture n;
    std::snprintf(n.f.m->settings.player_name, sizeof n.f.m->settings.player_name, "Ana");
    n.client.lobby("First");
    n.client.lobby("Broken", true);
    n.client.lobby("Third");
    launcher_model_set_view(n.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    HeadlessUi ui;
    ui.frames(n.f.m.get(), 3);
    ImGuiWindow* list = HeadlessUi::window("/netplay_lobbies_");
    ASSERT_TRUE(list);
    // Row widgets are identified by the table's ID, then the lobby index, then the label, so the
    // lookups below name a row by its index in the client's list.
    const ImGuiID table = list->GetID("netplay_lobby_table");
    EXPECT_GE(ui.find_id(n.f.m.get(), "/netplay_lobbies_", item_id(table, {0}, "##lobby_row")).x, 0.0f);
    // A negative x means the widget was not found: the failed row draws nothing that can be
    // clicked.
    EXPECT_LT(ui.find_id(n.f.m.get(), "/netplay_lobbies_", item_id(table, {1}, "##lobby_row")).x, 0.0f);
    const ImVec2 third = ui.find_id(n.f.m.get(), "/netplay_lobbies_", item_id(table, {2}, "##lobby_row"));
    ASSERT_GE(third.x, 0.0f);
    ui.click(third, n.f.m.get());
    // Third is the second row on screen, but the selection holds the client's index 2. Storing the
    // screen position would select the broken lobby.
    EXPECT_EQ(n.page().lobby_selected, 2);
}
