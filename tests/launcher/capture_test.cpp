// Memory cards, players and the binding-capture state machine of the launcher model.
#include <cstring>
#include <vector>

#include "binds_test_util.h"
#include "launcher/launcher_model.h"

namespace {

using namespace binds_test;

// ---- memory cards ----

int g_inspected;
// Stands in for the real card reader through the model's inspect_memcard pointer. The answer
// depends on the path text alone: a path containing "bad" fails and any other gives a formatted
// card, so no file has to exist.
int fake_inspect(const char* path, RecompLauncherCMemcard* out) {
    ++g_inspected;
    if (std::strstr(path, "bad")) return 0;
    out->formatted = 1;
    // Blocks 0 and 14 are the two ends of a card's 15 data blocks. The model packs them into a bit
    // mask: 1 << 0 plus 1 << 14 is 1 + 16384, the 0x4001 expected below.
    out->block_used[0] = out->block_used[14] = 1;
    return 1;
}

TEST(LauncherPlayers, MemoryCardSlots) {
    TestModel m;
    m->inspect_memcard = fake_inspect;
    // The counter is a global, so it is zeroed before the call that must not reach the reader.
    g_inspected = 0;
    launcher_model_set_memcard_path(m.get(), 2, "/x/card.mcd");
    EXPECT_EQ(g_inspected, 0) << "slot 2 does not exist";

    // Slots count from 0, so slot 1 fills memcard2_path.
    launcher_model_set_memcard_path(m.get(), 1, "/x/card.mcd");
    EXPECT_STREQ(m->settings.memcard2_path, "/x/card.mcd");
    EXPECT_EQ(m->memcard_inspected[1], 1);
    EXPECT_EQ(m->memcard_formatted[1], 1);
    EXPECT_EQ(m->memcard_blocks[1], 0x4001);

    launcher_model_set_memcard_path(m.get(), 1, "/x/bad.mcd");
    EXPECT_EQ(m->memcard_inspected[1], 0) << "a summary that cannot be read";
    EXPECT_EQ(m->memcard_blocks[1], 0x4001) << "the old bits stay, ignored while not inspected";
    // A null path is stored as an empty string and also clears the formatted flag.
    launcher_model_set_memcard_path(m.get(), 1, nullptr);
    EXPECT_STREQ(m->settings.memcard2_path, "");
    EXPECT_EQ(m->memcard_formatted[1], 0);

    // The starting value is read rather than assumed, so the check holds whichever default the
    // settings have.
    const int enabled = m->settings.memcard1_enabled;
    launcher_model_toggle_memcard(m.get(), 0);
    EXPECT_EQ(m->settings.memcard1_enabled, enabled ? 0 : 1);
    // Slot 5 has no assertion: the call just has to return without harm.
    launcher_model_toggle_memcard(m.get(), 5);

    TempDir dir;
    const std::string card = (dir.path / "new.mcd").string();
    // This call writes a real file, hence the temporary folder. A raw card image is 16 blocks of
    // 8192 bytes, which makes 131072, and starts with the letters MC.
    launcher_model_new_memcard(m.get(), 0, card.c_str());
    EXPECT_EQ(std::filesystem::file_size(card), 131072u);
    EXPECT_EQ(read_text(card).substr(0, 2), "MC");
    EXPECT_STREQ(m->settings.memcard1_path, card.c_str());
    EXPECT_EQ(m->memcard_created[0], 1);
    // The fake reader is still installed, so this shows that a new card is inspected at once, not
    // that its contents were parsed.
    EXPECT_EQ(m->memcard_inspected[0], 1);
    launcher_model_set_memcard_path(m.get(), 0, card.c_str());
    EXPECT_EQ(m->memcard_created[0], 0) << "choosing a card clears the fresh flag";

    // The parent folders do not exist, so the write fails and slot 0 has to keep the card chosen
    // above.
    const std::string unwritable = (dir.path / "no/such/folder/x.mcd").string();
    launcher_model_new_memcard(m.get(), 0, unwritable.c_str());
    EXPECT_STREQ(m->settings.memcard1_path, card.c_str()) << "a card that cannot be written changes nothing";
    // Slot 1 was emptied by the null path earlier; an empty name must leave it that way.
    launcher_model_new_memcard(m.get(), 1, "");
    EXPECT_STREQ(m->settings.memcard2_path, "");
}

// ---- multitap and players ----

TEST(LauncherPlayers, MultitapAndVisiblePlayers) {
    TestModel eight;
    EXPECT_EQ(launcher_model_visible_player_count(eight.get()), 2);
    EXPECT_EQ(launcher_model_multitap_available(eight.get()), 1);
    launcher_model_toggle_multitap(eight.get());
    EXPECT_EQ(launcher_model_visible_player_count(eight.get()), 8);
    // Players count from 0. With the multitap off just 0 and 1 are visible, so 5 has to drop to 1,
    // the last visible one.
    eight->player = 5;
    launcher_model_toggle_multitap(eight.get());
    EXPECT_EQ(eight->player, 1) << "pulled back into the visible players";

    // A model limited to two players has no use for a multitap, so the toggle must leave the
    // setting at 0.
    TestModel two(2);
    EXPECT_EQ(launcher_model_multitap_available(two.get()), 0);
    launcher_model_toggle_multitap(two.get());
    EXPECT_EQ(two->settings.multitap, 0);
    EXPECT_EQ(launcher_model_visible_player_count(two.get()), 2);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    EXPECT_EQ(launcher_model_multitap_analog_available(two.get()), 0);
    // The multitap was switched on and off again above, so analog availability does not depend on
    // it being on.
    EXPECT_EQ(launcher_model_multitap_analog_available(eight.get()), 1);
    launcher_model_toggle_multitap_analog(eight.get());
    EXPECT_EQ(launcher_model_multitap_analog_enabled(eight.get()), 1);
}

TEST(LauncherPlayers, SourcesModesAndTuning) {
    TestModel m;
    // Kind 2 is a gamepad. With null name and guid the name falls back to "Gamepad" and the guid
    // to an empty string.
    launcher_model_set_source(m.get(), 3, 2, 17, nullptr, nullptr);
    EXPECT_EQ(m->pad_ids[3], 17);
    EXPECT_STREQ(m->pad_names[3], "Gamepad");
    EXPECT_STREQ(m->settings.gamepad_guid[3], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 3), "Gamepad");
    EXPECT_EQ(m->settings.pad_mode[3], 1) << "a gamepad plays analog";

    // Kind 5 is clamped to 2 for the stored source, but the gamepad details are kept on the kind
    // as passed. The player therefore counts as a gamepad player with no pad attached, and the
    // label uses the generic word.
    launcher_model_set_source(m.get(), 0, 5, 17, "Pad", "abc");
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(m->pad_ids[0], 0) << "only kind 2 keeps a gamepad";
    EXPECT_STREQ(m->pad_names[0], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Gamepad");
    // Player 12 is clamped to 7, the last one, and the 60-letter guid is cut to 39 characters.
    launcher_model_set_source(m.get(), 12, 2, 3, "Arcade Stick", std::string(60, 'g').c_str());
    EXPECT_EQ(std::strlen(m->settings.gamepad_guid[7]), 39u);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Arcade Stick");
    // A negative kind is clamped to 0, which is no source.
    launcher_model_set_source(m.get(), 7, -4, 3, "x", "y");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "None");

    // Pad modes: a keyboard player 1 only plays digital; indexes above 1 choose player 2's.
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    // Mode 1 is analog and 2 is digital. The request for analog is ignored while player 0 is on
    // the keyboard.
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    launcher_model_set_source(m.get(), 1, 2, 9, "P", "g");
    // Index 6 lands on player 1, which was given a gamepad first so that its mode may change.
    // Modes themselves are clamped to 1..2: -3 becomes 1 and 9 becomes 2.
    launcher_model_set_pad_mode(m.get(), 6, 2);
    EXPECT_EQ(m->settings.pad_mode[1], 2);
    launcher_model_set_pad_mode(m.get(), 1, -3);
    EXPECT_EQ(m->settings.pad_mode[1], 1);
    launcher_model_set_pad_mode(m.get(), 1, 9);
    EXPECT_EQ(m->settings.pad_mode[1], 2);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);

    // Both the player and the result are clamped: 9 becomes player 7 and -1 becomes player 0.
    // Steps of +150 and -400 overshoot 0..100 from any value inside it, so the starting deadzone
    // does not matter.
    launcher_model_deadzone_delta(m.get(), 9, 150);
    EXPECT_EQ(m->settings.deadzone_pct[7], 100);
    launcher_model_deadzone_delta(m.get(), -1, -400);
    EXPECT_EQ(m->settings.deadzone_pct[0], 0);

    // Mouse sensitivity is held to 0.01..0.5.
    launcher_model_set_mouse_sensitivity(m.get(), 0.001f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
    launcher_model_set_mouse_sensitivity(m.get(), 2.0f);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
    // A negative code is stored as -1.
    launcher_model_set_mouse_bind(m.get(), 1, -7);
    EXPECT_EQ(m->settings.mouse_binds[1], -1);
    // Entry 2 gets a known value because an index of 3 clamped to the last entry would overwrite
    // it with 1. The call has to be dropped instead.
    m->settings.mouse_binds[2] = 4;
    launcher_model_set_mouse_bind(m.get(), 3, 1);
    EXPECT_EQ(m->settings.mouse_binds[2], 4);
    launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.0f) << "no motion offered: nothing";
    // The same 0.1 that was ignored above is now accepted and raised to the lower limit; the range
    // is 0.25..4.0.
    m->gyro_offered = 1;
    launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
    launcher_model_set_gyro_sensitivity(m.get(), 9.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);

    m->mouse_offered = 1;
    // Player 0 starts with a gamepad so that the switch to the mouse has a guid to clear. Player 1
    // must keep the pad "P" it was given earlier.
    launcher_model_set_source(m.get(), 0, 2, 4, "Pad", "g0");
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    EXPECT_STREQ(m->settings.gamepad_guid[0], "");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "P");

    m->virtual_stylus_offered = 1;
    // The setting moves between -1 and 1, not between 0 and 1.
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, -1);
    launcher_model_toggle_virtual_stylus(m.get());
    EXPECT_EQ(m->settings.virtual_stylus, 1);

    m->settings.skip_launcher = 1;
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_prompt, 0) << "turning it off needs no prompt";
    // Turning the skip on takes two steps: the request raises the prompt, and the confirmation
    // sets the option.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->skip_prompt, 1);
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
}

// ---- capture ----

TEST(LauncherCapture, MapAllVisitsTheBindOrderForAKeyboardPlayer) {
    TestModel m;
    // The walk binds the inputs of the selected player, so player 2 is selected and its key_codes
    // row is checked at the end.
    m->player = 2;
    launcher_model_set_source(m.get(), 2, 1, 0, nullptr, nullptr);
    launcher_model_begin_map_all(m.get());
    std::vector<int> visited;
    while (m->capture_active) {
        EXPECT_EQ(m->capture_pad, 0);
        visited.push_back(m->capture_button);
        // Each input gets a code made from its own index, for example 106 for input 6. The last
        // loop can then tell a key stored under the wrong input from a right one, whatever the
        // visiting order.
        launcher_model_set_captured_key(m.get(), 100 + m->capture_button);
        launcher_model_map_all_advance(m.get());
        // Stops the test if the walk never ends, since the loop waits for the model to clear
        // capture_active.
        ASSERT_LE(visited.size(), 24u);
    }
    EXPECT_EQ(visited, std::vector<int>(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24));
    EXPECT_EQ(m->map_all_active, 0);
    EXPECT_EQ(m->map_all_step, 0) << "back to idle";
    for (int i = 0; i < 24; ++i) EXPECT_EQ(m->settings.key_codes[2][i], 100 + i);
}

TEST(LauncherCapture, GamepadPlayerAndStoredCodes) {
    TestModel m;
    launcher_model_set_source(m.get(), 0, 2, 5, "Pad", "abc");
    launcher_model_begin_map_all(m.get());
    // The player's source decides what the walk listens to: a gamepad player gets a pad capture,
    // the keyboard player above a key capture.
    EXPECT_EQ(m->capture_pad, 1);
    EXPECT_EQ(m->map_all_pad, 0);
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.key_codes[0][0], 0) << "a key captured during a pad capture stores nothing";
    launcher_model_set_captured_pad(m.get(), 1011);
    EXPECT_EQ(m->settings.pad_codes[0][0], 1011);
    launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->map_all_pad, 1);
    EXPECT_EQ(m->capture_button, 1);
    // Cancelling ends the whole walk, not just the input being captured.
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->map_all_active, 0);

    launcher_model_begin_capture(m.get(), 24);
    EXPECT_EQ(m->capture_active, 0) << "24 inputs: index 24 starts nothing";
    // Compare with the same call further down: with no capture running, an invalid index changes
    // nothing.
    launcher_model_begin_pad_capture(m.get(), 30);
    EXPECT_EQ(m->capture_pad, 0);
    launcher_model_begin_capture_slot(m.get(), 4, 1);
    EXPECT_EQ(m->capture_second_slot, 1);
    launcher_model_begin_pad_capture(m.get(), 30);
    EXPECT_EQ(m->capture_pad, 1) << "an invalid index turns the running capture to the gamepad";
    EXPECT_EQ(m->capture_button, 4);

    // Hotkey and camera starters clear each other and the button capture.
    launcher_model_begin_hk_capture(m.get(), 15);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->hotkey_index, 15);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_EQ(m->hotkey_capture, 0);
    EXPECT_EQ(m->camera_capture, 1);
    launcher_model_begin_hk_capture(m.get(), 16);
    EXPECT_EQ(m->camera_capture, 1) << "index 16 ignored";
    launcher_model_begin_capture(m.get(), 0);
    EXPECT_EQ(m->camera_capture, 0);
    // Null models have to be tolerated; these calls carry no assertion.
    launcher_model_cancel_camera_capture(nullptr);
    launcher_model_begin_map_all(nullptr);
    launcher_model_map_all_advance(nullptr);
}

TEST(LauncherCapture, AssistShortcutsAndResets) {
    // The model is handed a pointer to this array, so it is static to outlive the model.
    static const char* const kLabels[] = {"Rewind", "Save states", "Fast forward", "Fast-forward toggle"};
    TestModel m;
    m->host_bindings = 1;
    m->assist_labels = kLabels;
    m->assist_count = 4;
    // The default 64 differs from the captured 66, so the reset below is visible.
    m->assist_key_defaults[1] = 64;
    launcher_model_begin_assist_capture(m.get(), 4, 0);
    EXPECT_EQ(m->capture_active, 0);
    // Index 1 is both an assist shortcut and a player input. The captured key must go to
    // shortcut_keys[1] and not to key_codes[0][1].
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    launcher_model_set_captured_key(m.get(), 66);
    EXPECT_EQ(m->settings.shortcut_keys[1], 66);
    EXPECT_EQ(m->settings.key_codes[0][1], 0) << "an assist capture leaves the player's keys";
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.shortcut_keys[1], 64);

    m->settings.key_codes[3][2] = 9;
    launcher_model_reset_player_bindings(m.get(), 3);
    EXPECT_EQ(m->settings.key_codes[3][2], 9) << "no defaults record";
    // The reset copies from a defaults record and does nothing until one is declared. No key is
    // set in the record here, so the 9 becomes 0.
    m->has_defaults = 1;
    launcher_model_reset_player_bindings(m.get(), 3);
    EXPECT_EQ(m->settings.key_codes[3][2], 0);
}

}  // namespace
