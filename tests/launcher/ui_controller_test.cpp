// The dashboard's controller panel and the controller page's binding editor, drawn without a
// window: the card layout, the pad-mode buttons, the source lists with remembered and connected
// pads, key capture into keybinds.ini, the alternate slot, map-all and the profile note.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_platform_sdl3.h"
#include "launcher_test_util.h"
#include "netplay_fake.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

namespace {

const char kPadA[] = "03000000aaaa00000001000000000000";
const char kPadB[] = "03000000bbbb00000002000000000000";

// Draws the controller panel alone in a window whose content is `width` wide.
void panel_at(HeadlessUi& ui, LauncherModel* m, float width) {
    ui.frame(m, [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width + 2 * ImGui::GetStyle().WindowPadding.x, 860));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
        panel_controller_draw(m, &ui.theme);
        ImGui::End();
    });
}

struct Pads {
    Pads() { g_view.pad_count = 0; }
    ~Pads() { g_view.pad_count = 0; }
    void plug(int i, uint32_t id, const char* name, const char* guid) {
        g_view.pads[i] = LauncherPadInfo{};
        g_view.pads[i].instance_id = id;
        std::snprintf(g_view.pads[i].name, sizeof g_view.pads[i].name, "%s", name);
        std::snprintf(g_view.pads[i].guid, sizeof g_view.pads[i].guid, "%s", guid);
        g_view.pad_count = std::max(g_view.pad_count, i + 1);
    }
};

SDL_Event key_down(SDL_Scancode sc) {
    SDL_Event e{};
    e.key.type = SDL_EVENT_KEY_DOWN;
    e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
    e.key.scancode = sc;
    e.key.down = true;
    return e;
}

// The id of the binding button of `input` in the PS1 table `table` of the controller page.
ImGuiID cell(const char* table, int input, const char* text) {
    ImGuiWindow* w = HeadlessUi::window("/cfg_binds_");
    return w ? item_id(w->GetID(table), {input}, text) : 0;
}

// The controller page of player 1 on the keyboard.
void open_keyboard_editor(ModelFixture& f, HeadlessUi& ui) {
    f.init();
    launcher_model_set_source(f.m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_model_open_config(f.m.get(), 0);
    ui.frames(f.m.get(), 4);
}

}  // namespace

TEST(ControllerPanel, CardsShareARowAt620AndStackAt400) {
    const struct {
        float width;
        int players, per_row;
    } table[] = {{620, 2, 2}, {400, 2, 1}, {1100, 8, 3}, {1100, 1, 1}, {100, 2, 1}};
    for (const auto& c : table) EXPECT_EQ(controller_cards_per_row(c.width, 16, c.players), c.per_row) << c.width;

    ModelFixture f;
    f.init();
    HeadlessUi ui;
    for (const float width : {620.0f, 400.0f}) {
        for (int i = 0; i < 4; ++i) panel_at(ui, f.m.get(), width);
        ImGuiWindow* a = HeadlessUi::window("/player0_");
        ImGuiWindow* b = HeadlessUi::window("/player1_");
        ASSERT_TRUE(a && b);
        if (width > 600) {
            EXPECT_EQ(a->Pos.y, b->Pos.y);
            EXPECT_GT(b->Pos.x, a->Pos.x + a->Size.x);
        } else {
            EXPECT_EQ(a->Pos.x, b->Pos.x);
            EXPECT_GT(b->Pos.y, a->Pos.y + a->Size.y);
        }
    }
}

// A keyboard player: "Analog" is drawn disabled and the card shows the digital pad; a gamepad
// player the analog one.
TEST(ControllerPanel, KeyboardPlayerHasNoAnalog) {
    ModelFixture f;
    f.info.pad_modes_offered = 1;
    f.info.analog_allowed = 1;
    f.init();
    launcher_model_set_source(f.m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_model_set_source(f.m.get(), 1, 2, 5, "Pad", kPadA);
    EXPECT_EQ(&controller_pad_picture(f.m.get(), 0), &g_view.pad_digital);
    EXPECT_EQ(&controller_pad_picture(f.m.get(), 1), &g_view.pad_analog);
    HeadlessUi ui;
    ui.frames(f.m.get(), 4);  // on the dashboard: both cards share its right column
    for (int p = 0; p < 2; ++p) {
        ImGuiWindow* w = HeadlessUi::window(p == 0 ? "/player0_" : "/player1_");
        ASSERT_TRUE(w);
        const ImVec2 at = ui.find_id(f.m.get(), p == 0 ? "/player0_" : "/player1_", item_id(w->ID, {p, 0}, "Analog"));
        ASSERT_GE(at.x, 0.0f) << p;
        EXPECT_EQ(ImGui::GetCurrentContext()->HoveredIdIsDisabled, p == 0) << p;
    }
}

// Seats 3 to 8 show their mode but cannot change it: the model keeps modes for players 1 and 2
// only, so a click there would land on player 2.
TEST(ControllerPanel, MultitapSeatsNeverChangePlayerTwosMode) {
    ModelFixture f;
    f.info.pad_modes_offered = 1;
    f.info.analog_allowed = 1;
    f.info.players = 4;
    f.init();
    launcher_model_toggle_multitap(f.m.get());
    ASSERT_EQ(launcher_model_visible_player_count(f.m.get()), 4);
    launcher_model_set_source(f.m.get(), 1, 2, 5, "Pad", kPadA);
    launcher_model_set_pad_mode(f.m.get(), 1, 1);
    HeadlessUi ui;
    ui.resize(1100, 1600);  // all four cards in view of the dashboard's controller column
    ui.frames(f.m.get(), 4);
    for (int seat = 2; seat < 4; ++seat) {
        const char* name = seat == 2 ? "/player2_" : "/player3_";
        ImGuiWindow* w = HeadlessUi::window(name);
        ASSERT_TRUE(w) << seat;
        const ImVec2 at = ui.find_id(f.m.get(), name, item_id(w->ID, {seat, 1}, "D-Pad"));
        ASSERT_GE(at.x, 0.0f) << seat;
        EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled) << seat;
        ui.click(at, f.m.get());
        EXPECT_EQ(f.m->settings.pad_mode[1], 1) << seat;
    }
    // Player 2's own card still changes it.
    ImGuiWindow* w = HeadlessUi::window("/player1_");
    const ImVec2 at = ui.find_id(f.m.get(), "/player1_", item_id(w->ID, {1, 1}, "D-Pad"));
    ASSERT_GE(at.x, 0.0f);
    ui.click(at, f.m.get());
    EXPECT_EQ(f.m->settings.pad_mode[1], 2);
}

// Remembered pads (input.ini) and connected ones, one entry per GUID; a pad held by player 2 is
// listed but taken in player 1's list.
TEST(ControllerPanel, SourceLists) {
    ModelFixture f;
    f.dir.write("input.ini", std::string("[gamepads]\n") + kPadA + " = Couch Pad\n");
    f.init();
    Pads pads;
    ControllerSource list[32];
    int n = controller_source_list(f.m.get(), 0, list);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0].label, "Couch Pad (disconnected)");
    EXPECT_FALSE(list[0].connected);

    pads.plug(0, 7, "Gamepad", kPadA);  // the remembered pad plugged in, reporting a plain name
    pads.plug(1, 9, "Stick B", kPadB);
    launcher_model_set_source(f.m.get(), 1, 2, 9, "Stick B", kPadB);
    n = controller_source_list(f.m.get(), 0, list);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].label, "Couch Pad");
    EXPECT_EQ(list[0].id, 7u);
    EXPECT_FALSE(list[0].taken);
    EXPECT_STREQ(list[1].label, "Stick B");
    EXPECT_TRUE(list[1].taken);
    // Player 2's own list offers its pad.
    n = controller_source_list(f.m.get(), 1, list);
    ASSERT_EQ(n, 2);
    EXPECT_FALSE(list[1].taken);
}

// A click on a keyboard cell starts the capture of that input; the key pressed is written to
// keybinds.ini. A right click captures the alternate, which then carries the dot.
TEST(BindingEditor, KeyCaptureAndAlternate) {
    ModelFixture f;
    HeadlessUi ui;
    open_keyboard_editor(f, ui);
    const int cross = 6;
    std::string text = f.m->key_names[0][cross];
    const ImVec2 at = ui.find_id(f.m.get(), "/cfg_binds_", cell("psx_key_binds", cross, text.c_str()));
    ASSERT_GE(at.x, 0.0f) << text;
    ui.click(at, f.m.get());
    ASSERT_TRUE(f.m->capture_active);
    EXPECT_EQ(f.m->capture_button, cross);
    EXPECT_EQ(f.m->capture_second_slot, 0);
    LauncherPlatform p{};
    launcher_route_event(&p, f.m.get(), key_down(SDL_SCANCODE_K));
    EXPECT_FALSE(f.m->capture_active);
    EXPECT_STREQ(f.m->key_names[0][cross], "K");
    const std::string written = read_file(f.keybinds);
    EXPECT_NE(written.find("K"), std::string::npos) << written;

    ui.frames(f.m.get(), 2);
    ui.right_click(at, f.m.get());
    ASSERT_TRUE(f.m->capture_active);
    EXPECT_EQ(f.m->capture_button, cross);
    EXPECT_EQ(f.m->capture_second_slot, 1);
    launcher_route_event(&p, f.m.get(), key_down(SDL_SCANCODE_J));
    EXPECT_STREQ(f.m->key_names_alt[0][cross], "J");
    EXPECT_NE(read_file(f.keybinds), written);
}

// Map All walks the inputs in the tables' column order.
TEST(BindingEditor, MapAllWalksTheBindOrder) {
    ModelFixture f;
    HeadlessUi ui;
    open_keyboard_editor(f, ui);
    ASSERT_TRUE(ui.click_item(f.m.get(), "/cfg_binds_", "Map All Bindings"));
    LauncherPlatform p{};
    std::vector<int> walked;
    for (int i = 0; i < 24 && f.m->capture_active; ++i) {
        walked.push_back(f.m->capture_button);
        launcher_route_event(&p, f.m.get(), key_down(SDL_Scancode(SDL_SCANCODE_A + i)));
    }
    EXPECT_FALSE(f.m->capture_active);
    EXPECT_EQ(walked, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
}

// "Input Profile Saved!" adds a line to the bindings box for 2.5 seconds of the UI clock.
TEST(BindingEditor, SavedNoteLastsTwoAndAHalfSeconds) {
    ModelFixture f;
    HeadlessUi ui;
    open_keyboard_editor(f, ui);
    const float plain = HeadlessUi::window("/cfg_binds_")->Size.y;
    ASSERT_TRUE(ui.click_item(f.m.get(), "/cfg_binds_", "Save Profile"));
    ui.frames(f.m.get(), 2);
    EXPECT_GT(HeadlessUi::window("/cfg_binds_")->Size.y, plain);
    ui.frames(f.m.get(), 60 * 2);  // about 2.1 s after the click
    EXPECT_GT(HeadlessUi::window("/cfg_binds_")->Size.y, plain);
    ui.frames(f.m.get(), 30);  // past 2.5 s
    EXPECT_EQ(HeadlessUi::window("/cfg_binds_")->Size.y, plain);
}

// A gamepad player gets the gamepad table and the rename dialog, whose OK stays disabled and whose
// Enter does nothing while the name is empty.
TEST(BindingEditor, RenameWithAnEmptyName) {
    ModelFixture f;
    f.init();
    launcher_model_set_source(f.m.get(), 0, 2, 0, "Couch Pad", kPadA);
    launcher_model_open_config(f.m.get(), 0);
    HeadlessUi ui;
    ui.frames(f.m.get(), 4);
    ASSERT_TRUE(HeadlessUi::window("/cfg_binds_"));
    EXPECT_NE(HeadlessUi::window("/cfg_binds_")->GetID("psx_pad_binds"), 0u);
    ASSERT_TRUE(ui.click_item(f.m.get(), "/cfg_src_", "Rename Gamepad"));
    ui.frames(f.m.get(), 2);
    ASSERT_TRUE(HeadlessUi::window("Rename Gamepad"));
    // Empty the field: click into it, select all, delete.
    ASSERT_TRUE(ui.click_item(f.m.get(), "Rename Gamepad", "##rename_pad"));
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    ui.key(ImGuiKey_A, f.m.get());
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    ui.key(ImGuiKey_Backspace, f.m.get());
    ui.key(ImGuiKey_Enter, f.m.get());
    ui.frames(f.m.get(), 2);
    ASSERT_TRUE(HeadlessUi::window("Rename Gamepad")) << "Enter with an empty name keeps the dialog";
    ASSERT_GE(ui.find(f.m.get(), "Rename Gamepad", "OK").x, 0.0f);
    EXPECT_TRUE(ImGui::GetCurrentContext()->HoveredIdIsDisabled);
    EXPECT_STREQ(f.m->pad_names[0], "Couch Pad");
}

// Player 1's card while netplay is available: "PLAYER s / NETPLAY" with the seat this machine
// plays in, told by the launch record, else by the member that bears the user's name, else 1.
TEST(ControllerPanel, NetplayTitleNamesTheLocalSeat) {
    netplay_test::FakeNetplay client;
    client.member(0, "Ana", true, false, 12);
    client.member(2, "Bea", false, true, 30);
    const struct {
        const char* what;
        int launch_slot;  // -2: no launch record
        const char* local_name;
        const char* player_name;
        const char* want;
    } table[] = {
        {"the launch record's seat", 1, "Bea", "Ana", "PLAYER 2 / NETPLAY"},
        {"an unknown seat in the record: the member named as the client's user", -1, "Bea", "", "PLAYER 3 / NETPLAY"},
        {"no record: the member named as the player", -2, "", "Ana", "PLAYER 1 / NETPLAY"},
        {"no member of that name", -2, "", "Cid", "PLAYER 1 / NETPLAY"},
    };
    for (const auto& c : table) {
        ModelFixture f;
        f.info.netplay_enabled = 1;
        f.info.netplay = &client.table;
        f.init();
        client.launch_slot = c.launch_slot;
        client.local_name = c.local_name;
        std::snprintf(f.m->settings.player_name, sizeof f.m->settings.player_name, "%s", c.player_name);
        char title[40];
        controller_card_title(f.m.get(), 0, title, sizeof title);
        EXPECT_STREQ(title, c.want) << c.what;
        controller_card_title(f.m.get(), 1, title, sizeof title);
        EXPECT_STREQ(title, "PLAYER 2") << c.what;
    }
    // Drawn on the dashboard; without netplay the card is plain "PLAYER 1".
    ModelFixture f;
    f.info.netplay_enabled = 1;
    f.info.netplay = &client.table;
    f.init();
    client.launch_slot = 2;
    HeadlessUi ui;
    ui.frames(f.m.get(), 3);
    EXPECT_NE(ui.text(f.m.get()).find("PLAYER 3 / NETPLAY"), std::string::npos);
    ModelFixture plain;
    plain.init();
    const std::string text = ui.text(plain.m.get());
    EXPECT_NE(text.find("PLAYER 1"), std::string::npos);
    EXPECT_EQ(text.find("NETPLAY"), std::string::npos);
}

// The host shortcuts' title: "ASSIST SHORTCUTS" with its note when the game offers Assist Tools,
// "HOST SHORTCUTS" otherwise.
TEST(BindingEditor, ShortcutTitleFollowsAssistTools) {
    static const char* const kShortcuts[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    for (const bool assist : {false, true}) {
        ModelFixture f;
        f.info.host_bindings = 1;
        f.info.assist_labels = kShortcuts;
        f.info.assist_count = 4;
        f.info.assist_tools_offered = assist;
        f.init();
        launcher_model_open_config(f.m.get(), 0);
        HeadlessUi ui;
        ui.frames(f.m.get(), 3);
        const std::string text = ui.text(f.m.get());
        const bool host = text.find("HOST SHORTCUTS (keyboard and controller)") != std::string::npos;
        const bool global = text.find("ASSIST SHORTCUTS (global; requires Assist Tools)") != std::string::npos;
        EXPECT_EQ(host, !assist) << text;
        EXPECT_EQ(global, assist) << text;
        EXPECT_NE(text.find("Fast-forward toggle"), std::string::npos);
    }
}

namespace {

// A binds store of the test's own: per player, input and key slot the code it holds, and a
// gamepad binding per input (a button number).
struct FakeStore {
    static inline int slots = 3;
    static inline bool pad = true;
    static inline uint32_t keys[8][24][4];
    static inline int pads[8][24];
    static inline int resets;
    LauncherBindsStore store{};
    FakeStore(int key_slots, bool pad_column) {
        slots = key_slots;
        pad = pad_column;
        std::memset(keys, 0, sizeof keys);
        std::memset(pads, 0, sizeof pads);
        resets = 0;
        keys[0][4][0] = SDL_SCANCODE_X;  // A: X, then Z, then the space bar
        keys[0][4][1] = SDL_SCANCODE_Z;
        keys[0][4][2] = SDL_SCANCODE_SPACE;
        pads[0][4] = 1 + SDL_GAMEPAD_BUTTON_SOUTH;
        store.profile_id = "snes";
        store.layout = {key_slots, pad_column};
        store.text = [](int player, int input, int slot, char out[32]) {
            if (slot < 0) {
                const int b = pads[player - 1][input];
                std::snprintf(out, 32, "%s", b ? SDL_GetGamepadStringForButton(SDL_GamepadButton(b - 1)) : "");
            } else {
                launcher_key_code_label(keys[player - 1][input][slot], out);
            }
        };
        store.set_key = [](int player, int input, int slot, uint32_t code) { keys[player - 1][input][slot] = code; };
        store.set_pad = [](int player, int input, int kind, int index, int) {
            if (kind == 1) pads[player - 1][input] = index + 1;
        };
        store.reset = [](int) { ++resets; };
        launcher_binds_use_store(&store);
    }
    ~FakeStore() { launcher_binds_use_store(nullptr); }
};

// A model on the Super Nintendo profile (twelve inputs), its controller page open.
void open_snes_editor(ModelFixture& f, HeadlessUi& ui) {
    f.info = psx_info();
    f.info.system_label = "SUPER NINTENDO";
    f.info.system_id = "snes";
    f.init();
    launcher_model_open_config(f.m.get(), 0);
    ui.frames(f.m.get(), 4);
}

}  // namespace

TEST(GenericBindings, ColumnWidthFollowsTheButtonsOfACell) {
    const struct {
        int slots;
        bool pad;
        int buttons;
        float column;  // for a label width of 90
    } table[] = {
        {1, false, 1, 260}, {1, true, 2, 348}, {2, false, 2, 348}, {2, true, 2, 348}, {3, true, 3, 472}, {0, false, 1, 260},
    };
    for (const auto& c : table) {
        EXPECT_EQ(generic_bind_cell_buttons(c.slots, c.pad), c.buttons) << c.slots << " " << c.pad;
        EXPECT_EQ(generic_bind_column_width(90, c.buttons), c.column) << c.slots << " " << c.pad;
    }
}

// The stores that keep a gamepad binding beside the key show it in a pad column; the others do not.
TEST(GenericBindings, LayoutOfEachStore) {
    const struct {
        const char* label;
        int slots;
        bool pad;
    } table[] = {{"PLAYSTATION", 2, true},   {"NINTENDO 64", 2, false},  {"SEGA GENESIS", 1, true},
                 {"SUPER NINTENDO", 1, true}, {"GAME BOY ADVANCE", 1, false}, {"NINTENDO DS", 1, false}};
    for (const auto& c : table) {
        ModelFixture f;
        f.info.system_label = c.label;
        f.info.system_id = nullptr;
        f.init();
        const LauncherBindsLayout l = launcher_binds_layout(f.m.get());
        EXPECT_EQ(l.key_slots, c.slots) << c.label;
        EXPECT_EQ(l.pad_column, c.pad) << c.label;
    }
}

// A store of three key slots: three buttons per input, each slot captured on its own and the key
// stored in that slot; the heading names input bindings since the store keeps a pad column.
TEST(GenericBindings, ThreeKeySlotsCaptureEachSlot) {
    FakeStore fake(3, true);
    ModelFixture f;
    HeadlessUi ui;
    open_snes_editor(f, ui);
    const std::string text = ui.text(f.m.get());
    EXPECT_NE(text.find("INPUT BINDINGS - PLAYER 1"), std::string::npos) << text;
    EXPECT_NE(text.find("A [ X ] [ Z ] [ Z ]"), std::string::npos) << text;  // slot 0, then the alternate text twice
    ImGuiWindow* w = HeadlessUi::window("/cfg_binds_");
    ASSERT_TRUE(w);
    const ImGuiID table = w->GetID("binds");
    for (const int slot : {0, 1, 2}) {
        // Every slot after the first shows the alternate text (the model keeps two texts).
        const std::string shown = slot == 0 ? f.m->key_names[0][4] : f.m->key_names_alt[0][4];
        const ImVec2 at = ui.find_id(f.m.get(), "/cfg_binds_", item_id(table, {4, slot}, shown.c_str()));
        ASSERT_GE(at.x, 0.0f) << slot;
        ui.click(at, f.m.get());
        ASSERT_TRUE(f.m->capture_active) << slot;
        EXPECT_EQ(f.m->capture_button, 4);
        EXPECT_EQ(f.m->capture_slot, slot);
        EXPECT_NE(ui.text(f.m.get()).find("[ press a key... ]"), std::string::npos);
        LauncherPlatform p{};
        launcher_route_event(&p, f.m.get(), key_down(SDL_Scancode(SDL_SCANCODE_F1 + slot)));
        EXPECT_FALSE(f.m->capture_active);
        EXPECT_EQ(FakeStore::keys[0][4][slot], uint32_t(SDL_SCANCODE_F1 + slot)) << slot;
        ui.frames(f.m.get(), 2);
    }
    EXPECT_EQ(FakeStore::keys[0][4][0], uint32_t(SDL_SCANCODE_F1));
    EXPECT_STREQ(f.m->key_names[0][4], "F1");
    EXPECT_STREQ(f.m->key_names_alt[0][4], "F2");
}

// One key slot and a pad column: the key and the store's gamepad text side by side; a pad
// capture goes to the store.
TEST(GenericBindings, PadColumnFromTheStore) {
    FakeStore fake(1, true);
    ModelFixture f;
    HeadlessUi ui;
    open_snes_editor(f, ui);
    EXPECT_STREQ(f.m->pad_input_names[0][4], "a");
    const std::string text = ui.text(f.m.get());
    EXPECT_NE(text.find("A [ X ] [ a ]"), std::string::npos) << text;
    EXPECT_NE(text.find("B [ (unbound) ] [ (unbound) ]"), std::string::npos) << text;
    ImGuiWindow* w = HeadlessUi::window("/cfg_binds_");
    ASSERT_TRUE(w);
    const int input = 4;
    const ImGuiID pad = ImHashStr("a", 0, ImHashStr("pad", 0, ImHashData(&input, sizeof input, w->GetID("binds"))));
    const ImVec2 at = ui.find_id(f.m.get(), "/cfg_binds_", pad);
    ASSERT_GE(at.x, 0.0f);
    ui.click(at, f.m.get());
    ASSERT_TRUE(f.m->capture_active);
    EXPECT_TRUE(f.m->capture_pad);
    launcher_binds_set_pad_button(f.m.get(), 1, 4, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    EXPECT_EQ(FakeStore::pads[0][4], 1 + SDL_GAMEPAD_BUTTON_EAST);
    EXPECT_STREQ(f.m->pad_input_names[0][4], "b");
    ASSERT_TRUE(ui.click_item(f.m.get(), "/cfg_binds_", "Reset to Defaults"));
    EXPECT_EQ(FakeStore::resets, 1);
}

// The N64 store keeps two key slots and no pad column; a gamepad player there binds keys or pad
// inputs alike: the heading says controller bindings and a capture asks for either.
TEST(GenericBindings, TwoSlotsOfAPadCapturingPlayer) {
    ModelFixture f;
    f.info.system_label = "NINTENDO 64";
    f.info.system_id = "n64";
    f.init();
    launcher_model_set_source(f.m.get(), 0, 2, 7, "Pad", kPadA);
    launcher_model_open_config(f.m.get(), 0);
    HeadlessUi ui;
    ui.frames(f.m.get(), 3);
    std::string text = ui.text(f.m.get());
    EXPECT_NE(text.find("CONTROLLER BINDINGS"), std::string::npos) << text;
    launcher_model_begin_capture_slot(f.m.get(), 4, 1);
    text = ui.text(f.m.get());
    EXPECT_NE(text.find("[ press a key / pad... ]"), std::string::npos) << text;
    EXPECT_NE(text.find("Listening... (Esc cancels)"), std::string::npos);
}
