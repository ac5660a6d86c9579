// The netplay dialogs on a netplay table of the test's own, drawn without a window: what each
// one says (read back from Dear ImGui's text log) and the rollback flag they start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_provider_fake.h"
#include "netplay_fake.h"
#include "ui_test_util.h"

using namespace ui_test;
using netplay_test::FakeNetplay;

namespace {

// Members are destroyed in reverse order, so client and mods are declared before f: the tables
// that f.info points at must outlive the model built from it. A test sets the fakes and the page
// state through this struct, then calls shown() to draw and read the result.
struct Dialogs {
    FakeNetplay client;
    mods_test::FakeMods mods;
    ModelFixture f;
    HeadlessUi ui;
    // A reference into the live model, so a flag written through it is what the next frame draws
    // from.
    LauncherNetplayPage& page() { return f.m->netplay_page; }
    explicit Dialogs(bool with_mods = true, int players = 2) {
        // All of info has to be filled in before f.init(), which builds the model from it.
        f.info.netplay_enabled = 1;
        f.info.netplay = &client.table;
        f.info.players = players;
        if (with_mods) f.info.mods = &mods.table;
        f.info.verify_disc = netplay_test::netplay_ready_disc;
        f.init();
        // Written after init() because it lives in the model's settings. With an empty name the
        // netplay page opens its name dialog, which would then be in the log of every other test.
        std::snprintf(f.m->settings.player_name, sizeof f.m->settings.player_name, "Ana");
    }
    // The text of the frame after a few to let a popup open and size itself.
    std::string shown() {
        ui.frames(f.m.get(), 3);
        return ui.text(f.m.get());
    }
};

// Every text must be in the frame's log.
void expect_texts(const std::string& log, std::initializer_list<const char*> texts) {
    // A plain substring search: order and position are not checked, and a short text also matches
    // inside a longer one, as "Join" does in "Join Lobby". EXPECT rather than ASSERT, so one run
    // reports every missing text.
    for (const char* t : texts) EXPECT_NE(log.find(t), std::string::npos) << "missing \"" << t << "\" in:\n" << log;
}

}  // namespace

TEST(NetplayDialogs, PlayerNameAndNetworkSettings) {
    Dialogs d;
    // Undoes the "Ana" set by the constructor, before the first frame is drawn.
    d.f.m->settings.player_name[0] = '\0';
    launcher_model_set_view(d.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    std::string log = d.shown();  // no name yet: the page asks for one
    EXPECT_TRUE(d.page().name_dialog);
    expect_texts(log, {"Player Name", "Cancel", "Save"});

    // The flag is cleared and a name supplied together, since an empty name is what made the page
    // ask. The two frames that follow draw without the flag, so the first dialog is gone before
    // the next one opens.
    d.page().name_dialog = 0;
    std::snprintf(d.f.m->settings.player_name, sizeof d.f.m->settings.player_name, "Ana");
    d.ui.frames(d.f.m.get(), 2);
    d.page().network_dialog = 1;
    log = d.shown();
    expect_texts(log, {"Network Settings", "Lobby server URL", "Cancel", "Save"});
}

TEST(NetplayDialogs, HostLobby) {
    const struct {
        const char* what;
        int players;
        bool types;
        int type;
        std::vector<const char*> texts;
    } table[] = {
        {"a 2-player game", 2, false, 0, {"(this game is 2-player)"}},
        {"lobby types, standard", 2, true, 0,
         {"Lobby Type", "Standard \xE2\x80\x94 1 console, 2 players", "(one console seats 2)"}},
        {"lobby types, linked consoles", 4, true, 1,
         {"ZOD-Edov \xE2\x80\x94 2 consoles, 4 players", "P1/P2 on console A, P3/P4 on console B", "(set by lobby type)"}},
    };
    // A new Dialogs for each case, so a room size worked out for one case cannot carry over to the
    // next.
    for (const auto& c : table) {
        Dialogs d(true, c.players);
        // The fake's lobby type is set before the host dialog is first drawn, because the dialog
        // takes its texts and room size from it.
        d.client.types_supported = c.types;
        d.client.lobby_type = c.type;
        launcher_model_set_view(d.f.m.get(), LAUNCHER_VIEW_NETPLAY);
        d.page().host_dialog = 1;
        const std::string log = d.shown();
        expect_texts(log, {"Host Lobby", "Lobby name", "Max Players", "LAN/Direct IP Only", "Advertised IP Address",
                           "Port", "Password (optional)", "Cancel", "Create Lobby"});
        // Not expect_texts, so that a failure also names the case.
        for (const char* t : c.texts) EXPECT_NE(log.find(t), std::string::npos) << c.what << ": " << t << "\n" << log;
        // The test never writes room_size; the page has to derive it. Type 1, two consoles, gives
        // 4, while type 0 and the game without lobby types give 2.
        EXPECT_EQ(d.page().room_size, c.type == 1 ? 4 : 2) << c.what;
    }
}

TEST(NetplayDialogs, JoinLobbyAndJoinDirect) {
    Dialogs d;
    d.client.lobby("Friday race", "lobby-2", 1, 2, true, 80);
    launcher_model_set_view(d.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    // A row index into the lobby list, set before the flag that opens the dialog for the selected
    // row.
    d.page().lobby_selected = 0;
    d.page().join_lobby_dialog = 1;
    std::string log = d.shown();
    expect_texts(log, {"Join Lobby", "Password", "Cancel", "Join"});

    d.page().join_lobby_dialog = 0;
    d.ui.frames(d.f.m.get(), 2);
    d.page().join_direct_dialog = 1;
    // No join is attempted: the message is planted in the page's status to check that the dialog
    // displays it.
    std::snprintf(d.page().status, sizeof d.page().status, "Incorrect password.");
    log = d.shown();
    // Adjacent literals join into one string, so the whole help paragraph is searched for as a
    // unit and one changed word fails it.
    expect_texts(log,
                 {"Join Direct",
                  "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
                  "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep "
                  "the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
                  "port-forwarded to the host PC. Online (Vlra) lobbies: join from the server list instead.",
                  "Host IP", "Port", "Password (optional)", "Incorrect password.", "Cancel"});
}

// The waiting room as the host of an online lobby, and as a guest of a LAN lobby.
TEST(NetplayDialogs, Room) {
    Dialogs d;
    d.client.in_lobby = true;
    d.client.host = true;
    d.client.member(0, "Ana", true, true, 0);
    // The last argument is the latency: 48 here is expected as "48 ms" below.
    d.client.member(1, "Bea", false, false, 48);
    launcher_model_set_view(d.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    std::string log = d.shown();
    // The mod table is attached but has no features, hence the "vanilla match" line.
    expect_texts(log, {"LOBBY", "Lobby Server", "Mods: vanilla match.", "Slot", "Player", "Status", "Latency", "Kick",
                       "P1", "Ana", "Host", "P2", "Bea", "Connected", "48 ms",
                       "Host has selected OpenBIOS for this session.",
                       "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions", "Leave Lobby",
                       "Settings", "Mods", "\xE2\x96\xB6 Play"});

    Dialogs guest;
    guest.client.host = false;
    guest.client.in_lobby = false;
    guest.client.table.in_lobby = nullptr;  // the room follows the LAN session without in_lobby
    guest.page().lan_session = 1;
    // Kept as one host:port string. The check below looks for the two halves separately, so it
    // holds whether the page shows them joined or apart.
    std::snprintf(guest.page().lan_address, sizeof guest.page().lan_address, "192.168.1.20:7790");
    guest.client.member(0, "Ana", true, false, 21);
    guest.client.member(1, "Bea", false, true, 0);
    launcher_model_set_view(guest.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    log = guest.shown();
    expect_texts(log, {"LAN IP Address", "192.168.1.20", "7790", "Public IP Address", "203.0.113.7", "View Mods",
                       "Leave Lobby"});
    // The triangle is part of the search because a bare "Play" would also be found in the "Player"
    // column heading.
    EXPECT_EQ(log.find("\xE2\x96\xB6 Play"), std::string::npos) << "a guest has no Play";
}

TEST(NetplayDialogs, LobbyModsHostAndGuest) {
    Dialogs host;
    host.client.in_lobby = host.client.host = true;
    host.client.member(0, "Ana", true, true, 0);
    // The final 1 switches the feature on. The next one is left off, so both appear in the
    // dialog's list but the room's summary is expected to read "Mods: Widescreen".
    host.mods.feature("kv.demo", "wide", "Widescreen", "Display", 1);
    host.mods.feature("kv.demo", "fps", "Frame counter", "");
    launcher_model_set_view(host.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    host.page().lobby_mods_dialog = 1;
    std::string log = host.shown();
    expect_texts(log, {"Lobby Mods", "Everyone in this lobby runs the mods you pick here.", "Widescreen",
                       "Frame counter", "Close", "Mods: Widescreen"});

    Dialogs guest;
    guest.client.in_lobby = true;
    guest.client.member(0, "Ana", true, false, 30);
    // A usable entry: it should show as "OK" with "1.2.0  [built-in]". The entry after it is
    // unusable and should show "--", with its reason appended to the version.
    guest.client.plan("Widescreen", "1.2.0", true, "", true);
    guest.client.plan("Spanish text", "0.9.1", false, "built for another disc image");
    // Set by hand, not counted from the plan entries; it supplies the 1 in "1 mod(s) unavailable".
    guest.client.unavailable = 1;
    guest.client.transfer_error = "host went away";
    launcher_model_set_view(guest.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    guest.page().lobby_mods_dialog = 1;
    log = guest.shown();
    expect_texts(log, {"The host picks this lobby's mods. You will run this set when the match starts.", "OK",
                       "Widescreen", "1.2.0  [built-in]", "--", "Spanish text",
                       "0.9.1  \xE2\x80\x94 built for another disc image",
                       "1 mod(s) unavailable. The match cannot start until they are.",
                       "One or more mods target a different dump of this game than yours. Downloading will not help "
                       "\xE2\x80\x94 the host and you need the same disc image.",
                       "Downloading runs the host's code on your machine. Only accept mods from a host you trust.",
                       "Download from host", "Transfer failed: host went away", "Close"});
    // The dialog flag is still set, so the same dialog is redrawn with a transfer under way: the
    // download button must be gone and Cancel offered.
    guest.client.progress = 40;
    log = guest.shown();
    EXPECT_EQ(log.find("Download from host"), std::string::npos);
    EXPECT_NE(log.find("Cancel"), std::string::npos);
}

// Rollback starts on: Lobby Settings shows "Disable Rollback" unticked, and a lobby created
// before that dialog was ever opened asks the client for rollback.
TEST(NetplayDialogs, LobbySettingsAndTheRollbackDefault) {
    Dialogs d(true, 4);
    // Checked before any frame is drawn, so the 1 comes from setting up the model and not from a
    // dialog.
    EXPECT_EQ(d.page().rollback, 1);
    d.client.in_lobby = d.client.host = true;
    d.client.member(0, "Ana", true, true, 0);
    launcher_model_set_view(d.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    d.page().lobby_settings_dialog = 1;
    const std::string log = d.shown();
    // Dear ImGui logs an unticked checkbox as "[ ]". The box is the inverse of the field: rollback
    // 1 means "Disable Rollback" is unticked.
    expect_texts(log, {"Lobby Settings", "[ ] Disable Rollback", "Manual Input Delay", "(frames)",
                       "Manual Input Prediction", "Multitap analog (hack)", "Close"});
    // The delay's help, after the normal hover delay.
    const ImVec2 help = d.ui.find(d.f.m.get(), "Lobby Settings", "?##input_delay_help");
    ASSERT_GE(help.x, 0.0f);
    // These frames must add up to more than the hover delay, or the log is read before the tooltip
    // appears.
    d.ui.frames(d.f.m.get(), 40);
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\xA7" directly before "59" would be read as one oversized escape.
    expect_texts(d.ui.text(d.f.m.get()),
                 {"Committed input delay D (send lead / buffer).",
                  "With rollback (Disable Rollback off), auto D from max peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):",
                  "0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, 50\xE2\x80\x93" "80 \xE2\x86\x92 4, 80\xE2\x80\x93" "120 \xE2\x86\x92 6,",
                  "Forced TURN floors at 6 (lobby RTT underestimates the relay path).",
                  "D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)",
                  "Too low stalls when packets arrive late. Too high adds input lag for everyone."});

    Dialogs fresh;
    // The client offers no address candidates here, so the test writes host_ip itself, after the
    // page's first frames.
    fresh.client.table.address_candidate = nullptr;
    launcher_model_set_view(fresh.f.m.get(), LAUNCHER_VIEW_NETPLAY);
    fresh.ui.frames(fresh.f.m.get(), 3);
    std::snprintf(fresh.page().host_ip, sizeof fresh.page().host_ip, "192.168.1.20");
    fresh.page().lan_only = 1;
    fresh.page().host_dialog = 1;
    fresh.ui.frames(fresh.f.m.get(), 3);
    // Checked first so that a refused precondition is reported as such, and not as a click that
    // did nothing.
    ASSERT_TRUE(np_can_create_lobby(fresh.f.m.get()));
    ASSERT_TRUE(fresh.ui.click_item(fresh.f.m.get(), "Host Lobby", "Create Lobby"));
    EXPECT_EQ(fresh.client.creates, 1);
    // Comparing the whole vector checks both that exactly one value was sent and that it was 1.
    EXPECT_EQ(fresh.client.rollback_sent, std::vector<int>{1});
}
