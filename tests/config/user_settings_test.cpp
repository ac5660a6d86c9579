/*
 * Checks how user settings are read from TOML, normalised and written back, using real files in a
 * temporary project. The reading tests turn a piece of text into a UserSettings through load_text,
 * then look at single fields or compare its dump_settings text with that of the defaults. The
 * writing tests save or format a record, often the one from full_settings, and load it again, so
 * reader and writer have to agree. The has_ flags tell a value that was given from a default, and
 * a dropped value leaves its flag false.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "config/config_loader.h"
#include "config_dump.h"
#include "config_test_util.h"

using namespace KestrovanV4;
using kvtest::TempProject;

namespace {

// Writes the text under one fixed name and loads that path, so calls sharing a project go through
// the same file one after another. The record is returned by value and stays usable after the next
// call.
UserSettings load_text(const TempProject& p, const std::string& text) {
    return load_user_settings(p.write("settings.toml", text));
}

// Every flag set, values away from the defaults, texts that need escaping.
UserSettings full_settings() {
    UserSettings s;
    // Flag and value are set side by side, since the flag is what marks a value as given.
    // turbo_loads is not set here: the writer leaves that key out, so it could not come back from
    // a saved file.
    s.has_renderer = true; s.renderer = 2;
    s.has_supersampling = true; s.supersampling = 3;
    s.has_window_width = true; s.window_width = 1920;
    s.has_antialiasing = true; s.antialiasing = false;
    s.has_texture_filtering = true; s.texture_filtering = 1;
    s.has_fmv_filter = true; s.fmv_filter = 3;
    s.has_geometry_correction = true; s.geometry_correction = true;
    s.has_perspective_texturing = true; s.perspective_texturing = true;
    s.has_crt_filter = true; s.crt_filter = 2;
    s.has_scanlines = true; s.scanlines = true;
    // The top of the range: LenientValues shows 1.5 being cut down to it.
    s.has_scanline_strength = true; s.scanline_strength = 1.0;
    s.has_auto_skip_fmv = true; s.auto_skip_fmv = true;
    s.has_fast_boot = true; s.fast_boot = true;
    s.has_bios_hle = true; s.bios_hle = true;
    s.has_fullscreen = true; s.fullscreen = 2;
    s.has_low_latency_input = true; s.low_latency_input = false;
    s.has_vsync = true; s.vsync = 0;
    s.has_frame_interpolation = true; s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true; s.frame_interpolation_fps = 120;
    // One flag covers both numbers, because the file holds them as a single text such as "21:9".
    s.has_aspect_ratio = true; s.aspect_w = 21; s.aspect_h = 9;
    s.has_adaptive_view = true; s.adaptive_view = true;
    s.has_rewind = true; s.rewind = true;
    // Both rewind numbers have to be steps that the loader keeps as they are. An interval of 7,
    // for instance, would load as 8 and break the round trip.
    s.has_rewind_depth = true; s.rewind_depth = 150;
    s.has_rewind_interval = true; s.rewind_interval = 8;
    s.has_rewind_pad = true; s.rewind_pad = 0;
    // One below 2098152, the number LenientValues shows being dropped for rewind_pad.
    s.has_save_state_menu_pad = true; s.save_state_menu_pad = 2098151;
    s.has_fast_forward_pad = true; s.fast_forward_pad = 1528;
    s.has_fast_forward_toggle_pad = true; s.fast_forward_toggle_pad = 1001;
    s.has_spu_hq = true; s.spu_hq = true;
    s.has_frequency = true; s.frequency = 48000;
    s.has_skip_launcher = true; s.skip_launcher = true;
    // Holds both kinds of quote, a backslash, a two-byte UTF-8 letter and a tab. The backslash of
    // the tab escape also ends the hex escape before it; a hex digit in that place would be read
    // as part of the number.
    s.has_player_name = true; s.player_name = "Ann \"Ace\" O'Neil \\ \xC3\xA9\t1";
    s.has_lobby_url = true; s.lobby_url = "ws://lobby.example:8765/";
    s.has_bios_path = true; s.bios_path = "bios/SCPH 1001.bin";
    s.has_disc_path = true; s.disc_path = "C:\\games\\disc \"one\".cue";
    s.has_disc_selected = true; s.disc_selected = 2;
    s.has_memcard_dir = true; s.memcard_dir = "/home/u/cards";
    s.has_card1 = true; s.card1 = "a.mcd";
    s.has_card2 = true; s.card2 = "b.mcd";
    s.has_enable1 = true; s.enable1 = false;
    s.has_enable2 = true; s.enable2 = true;
    // Index 0 is player 1. Modes alternate 1, 2, 1, 2, 1 and dead zones run from 1000 to 5000, so
    // mixing up neighbouring players on the way out or back changes the result.
    for (int p = 0; p < 5; ++p) {
        s.has_pad_device[p] = true;
        s.pad_device[p] = p == 0 ? "keyboard" : "pad" + std::to_string(p);
        s.has_pad_mode[p] = true;
        s.pad_mode[p] = p % 2 ? 2 : 1;
        s.has_pad_deadzone[p] = true;
        s.pad_deadzone[p] = uint32_t(1000 * (p + 1));
    }
    // Players 2 to 5 have other dead zones than this shared one, so the round trip also shows that
    // the shared value does not overwrite a player's own.
    s.has_deadzone = true; s.deadzone = 1000;
    s.has_multitap = true; s.multitap = false;
    s.has_multitap_analog = true; s.multitap_analog = false;
    s.has_language = true; s.language = "pt-BR";
    s.has_tolvane_mode = true; s.tolvane_mode = "custom";
    s.has_tolvane_extra_early = true; s.tolvane_extra_early = 0;
    // The largest value that still loads, as 61 is dropped in LenientValues.
    s.has_tolvane_extra_late = true; s.tolvane_extra_late = 60;
    return s;
}

// A zero exit needs both the interpreter and the module. If either is missing the shell reports a
// nonzero status, and the caller skips its test instead of failing.
bool tomllib_available() { return std::system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0; }

// An empty path, a missing file and an empty file must all give plain defaults. Comparing dumps
// checks the whole dumped record instead of a few chosen fields.
TEST(UserSettings, MissingEmptyAndBrokenFiles) {
    TempProject p;
    const std::string defaults = kvtest::dump_settings(UserSettings{});
    EXPECT_EQ(kvtest::dump_settings(load_user_settings("")), defaults);
    EXPECT_EQ(kvtest::dump_settings(load_user_settings(p.root() / "none.toml")), defaults);
    EXPECT_EQ(kvtest::dump_settings(load_text(p, "")), defaults);
    // The renderer line comes before the unclosed string, yet it must not take effect: a syntax
    // error rejects the whole file, not just the part after it.
    UserSettings broken = load_text(p, "[video]\nrenderer = \"vulkan\"\nplayer = \"unclosed\n");
    EXPECT_TRUE(broken.had_syntax_error);
    // Cleared first so that the comparison is about the settings alone; the flag itself was
    // checked just above.
    broken.had_syntax_error = false;
    EXPECT_EQ(kvtest::dump_settings(broken), defaults);
    // Nesting deep enough to exhaust the parser's stack is refused like a syntax error.
    EXPECT_TRUE(load_text(p, "a = " + std::string(100000, '[') + "\n").had_syntax_error);
    // A folder where the file should be cannot be read: defaults and the flag.
    std::filesystem::create_directories(p.root() / "dir.toml");
    EXPECT_TRUE(load_user_settings(p.root() / "dir.toml").had_syntax_error);
}

// A bad value costs only its own key. The loader drops it, clamps it or puts a fallback in its
// place, and the file still loads.
TEST(UserSettings, LenientValues) {
    struct Case {
        const char* text;
        std::function<void(const UserSettings&)> check;
    };
    // The outcome depends on the key. A window_width of 3840 is kept and 3841 dropped, while a
    // scanline_strength of 1.5 is clamped to 1.0 and the integer 1 is dropped for its type. Out of
    // range, fullscreen = 7 becomes 0 and selected = -4 becomes 1, both with the flag set. Player
    // keys count from 1 and arrays from 0, so p2_mode lands in pad_mode[1].
    const Case cases[] = {
        {"[video]\nrenderer = \"Vulkan\"\nsupersampling = 5\nwindow_width = 3841\nantialiasing = 1\n",
         [](const UserSettings& s) { EXPECT_FALSE(s.has_renderer || s.has_supersampling || s.has_window_width || s.has_antialiasing); }},
        {"[video]\nwindow_width = 3840\nrenderer = \"software\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_window_width && s.window_width == 3840 && s.renderer == 0); }},
        {"[video]\nfullscreen = true\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 1); }},
        {"[video]\nfullscreen = 7\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 0); }},
        {"[video]\nfullscreen = \"2\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_fullscreen); }},
        {"[video]\nvsync = \"immediate\"\n", [](const UserSettings& s) { EXPECT_TRUE(s.has_vsync && s.vsync == 0); }},
        {"[video]\nvsync = \"sometimes\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_vsync); }},
        {"[video]\nframe_interpolation_fps = 60\n",
         [](const UserSettings& s) { EXPECT_TRUE(!s.has_frame_interpolation_fps && s.frame_interpolation_fps == 60); }},
        {"[video]\nscanline_strength = 1.5\n", [](const UserSettings& s) { EXPECT_EQ(s.scanline_strength, 1.0); }},
        {"[video]\nscanline_strength = 1\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_scanline_strength); }},
        {"[video]\nscanline_strength = nan\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_scanline_strength); }},
        {"[video]\naspect_ratio = \"33:9\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_aspect_ratio); }},
        {"[audio]\nfrequency = 22050\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_frequency); }},
        {"[audio]\nfrequency = 32040\n", [](const UserSettings& s) { EXPECT_EQ(s.frequency, 32040); }},
        {"[hotkeys]\nrewind_pad = 2098152\nfast_forward_pad = 0\n",
         [](const UserSettings& s) { EXPECT_TRUE(!s.has_rewind_pad && s.has_fast_forward_pad && s.fast_forward_pad == 0); }},
        {"[disc]\nselected = -4\npath = \"\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.has_disc_selected && s.disc_selected == 1 && !s.has_disc_path); }},
        {"[netplay]\nplayer_name = \"\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_player_name); }},
        {"[tolvane_timing]\nmode = \"Medium\"\nextra_late = 61\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.tolvane_mode == "medium" && !s.has_tolvane_extra_late); }},
        {"[tolvane_timing]\nmode = \"fast\"\n", [](const UserSettings& s) { EXPECT_FALSE(s.has_tolvane_mode); }},
        {"[controller]\np2_analog = true\np2_mode = \"digital\"\np3_mode = \"HYBRID\"\np4_mode = \"x\"\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.pad_mode[1] == 2 && s.pad_mode[2] == 1 && s.pad_mode[3] == 1 && s.has_pad_mode[3]); }},
        {"[controller]\np3_deadzone = 5\ndeadzone = 1000\n",
         [](const UserSettings& s) { EXPECT_TRUE(s.pad_deadzone[2] == 5 && s.pad_deadzone[0] == 1000 && s.has_pad_deadzone[4]); }},
        {"video = 3\n[audio]\nspu_hq = true\n",   // a table name holding a plain value counts as absent
         [](const UserSettings& s) { EXPECT_TRUE(s.has_spu_hq && !s.had_syntax_error); }},
    };
    TempProject p;
    for (const auto& c : cases) {
        // Attaches the TOML text to a failure, since the checks inside the lambdas do not mention
        // it.
        SCOPED_TRACE(c.text);
        c.check(load_text(p, c.text));
    }
}

TEST(UserSettings, RewindValuesSnap) {
    TempProject p;
    // The nearest step wins and a tie goes to the lower one: 75 lies midway between 50 and 100 and
    // gives 50, while 76 gives 100. Outside the range the end steps apply, so -3 gives 50 and 500
    // gives 200.
    const std::pair<int, int> depth[] = {{75, 50}, {76, 100}, {500, 200}, {-3, 50}, {125, 100}};
    for (auto [in, out] : depth)
        EXPECT_EQ(load_text(p, "[video]\nrewind_depth = " + std::to_string(in) + "\n").rewind_depth, out) << in;
    // The steps are unevenly spaced: 1, 4, 8, 12 and 15. So 2 goes down to 1 and 3 up to 4, the
    // ties 6 and 10 go down to 4 and 8, and 14 is nearer to 15 than to 12.
    const std::pair<int, int> interval[] = {{2, 1}, {3, 4}, {6, 4}, {7, 8}, {10, 8}, {13, 12}, {14, 15}, {99, 15}};
    for (auto [in, out] : interval)
        EXPECT_EQ(load_text(p, "[video]\nrewind_interval = " + std::to_string(in) + "\n").rewind_interval, out) << in;
}

TEST(UserSettings, WritesTheExactTextAndReadsItBack) {
    TempProject p;
    const auto golden_path = std::filesystem::path(KESTROVAN_SOURCE_DIR) / "tests/config/settings_full.golden.toml";
    const UserSettings full = full_settings();
    // Setting this variable rewrites the golden file from the current writer. The byte comparison
    // below then compares the writer with itself, so it proves something only in a run without the
    // variable.
    if (std::getenv("KV_UPDATE_GOLDEN")) {
        ASSERT_TRUE(save_user_settings(golden_path, full));
    }
    const std::string golden = kvtest::read_bytes(golden_path);
    ASSERT_TRUE(save_user_settings(p.root() / "settings.toml", full));
    EXPECT_EQ(kvtest::read_bytes(p.root() / "settings.toml"), golden);
    EXPECT_EQ(kvtest::dump_settings(load_user_settings(p.root() / "settings.toml")), kvtest::dump_settings(full));

    // The [video] and [audio] headers are written even with nothing under them; other tables
    // appear only when they have a value.
    EXPECT_EQ(format_user_settings(UserSettings{}),
              "# kestrovan user settings - written by the launcher. Safe to hand-edit.\n"
              "# Overrides the bundled game.toml; the command line overrides this file.\n\n[video]\n\n[audio]\n");

    // Only dead zone given: five player lines and the shared one.
    const UserSettings dz = load_text(p, "[controller]\ndeadzone = 1000\n");
    // The text of an empty record is a prefix here, so cutting off its length leaves just what the
    // dead zone added.
    EXPECT_EQ(format_user_settings(dz).substr(format_user_settings(UserSettings{}).size()),
              "\n[controller]\np1_deadzone = 1000\np2_deadzone = 1000\np3_deadzone = 1000\np4_deadzone = 1000\n"
              "p5_deadzone = 1000\ndeadzone  = 1000\n");

    // A stale turbo_loads disappears; adaptive vsync and float forms survive a round trip.
    UserSettings s = load_text(p, "[video]\nturbo_loads = true\nvsync = \"adaptive\"\nscanline_strength = 0.25\n");
    // Shows that the loader did see the key, so its absence from the text below is the writer's
    // doing.
    EXPECT_TRUE(s.has_turbo_loads);
    const std::string text = format_user_settings(s);
    EXPECT_EQ(text.find("turbo"), std::string::npos);
    EXPECT_NE(text.find("vsync             = \"adaptive\"\n"), std::string::npos);
    EXPECT_NE(text.find("scanline_strength = 0.25\n"), std::string::npos);
    // Zero must keep its decimal point, because the loader drops an integer for this key.
    s.scanline_strength = 0.0;
    EXPECT_NE(format_user_settings(s).find("scanline_strength = 0.0\n"), std::string::npos);
}

TEST(UserSettings, TomllibParsesEveryFileWeWrite) {
    if (!tomllib_available()) GTEST_SKIP() << "python3 with tomllib not available";
    TempProject p;
    std::vector<UserSettings> records{UserSettings{}, full_settings()};
    UserSettings odd = full_settings();
    // TOML does not allow these three control characters raw in a string, so the writer has to
    // escape them. The tail is a quote, two backslashes and a quote.
    odd.player_name = std::string("ctl\x01\x1F\x7F") + "\"\\\\\"";
    odd.lobby_url = "\r\n\b\f";
    odd.scanline_strength = 0.123456789;
    records.push_back(odd);
    // Small enough that common number formatting switches to an exponent, which must still be
    // valid TOML. The push_back above took a copy, so changing odd leaves that record alone.
    odd.scanline_strength = 1e-7;
    records.push_back(odd);
    std::string files;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto path = p.root() / ("s" + std::to_string(i) + ".toml");
        ASSERT_TRUE(save_user_settings(path, records[i]));
        // Single quotes keep a path with spaces as one shell argument.
        files += " '" + path.string() + "'";
        // and our own reader gets the texts back byte for byte
        const UserSettings back = load_user_settings(path);
        EXPECT_EQ(back.player_name, records[i].player_name);
        EXPECT_EQ(back.lobby_url, records[i].lobby_url);
    }
    // One interpreter run loads every file, and an exception from tomllib makes its exit status
    // nonzero. The newline in the script is needed, because Python allows no for statement after a
    // semicolon.
    const std::string cmd =
        "python3 -c 'import sys, tomllib\nfor f in sys.argv[1:]: tomllib.load(open(f, \"rb\"))'" + files;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(UserSettings, SaveReplacesTheFileWhole) {
    TempProject p;
    const auto path = p.root() / "sub" / "settings.toml";
    ASSERT_TRUE(save_user_settings(path, UserSettings{}));   // creates the folder
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(save_user_settings(path, full_settings()));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Both files exist at the moment of the rename, so their inode numbers must differ; writing in
    // place would have kept the number.
    EXPECT_NE(before.st_ino, after.st_ino);   // a new file renamed over the old one
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);   // no temporary left

    // A link stays a link; the file it points to receives the text.
    const auto real = p.write("real.toml", "");
    // Renaming over the link itself would turn it into a plain file and leave real.toml empty, so
    // the save has to follow the link first.
    std::filesystem::create_symlink(real, p.root() / "link.toml");
    ASSERT_TRUE(save_user_settings(p.root() / "link.toml", UserSettings{}));
    EXPECT_TRUE(std::filesystem::is_symlink(p.root() / "link.toml"));
    EXPECT_EQ(kvtest::read_bytes(real), format_user_settings(UserSettings{}));

    // Nowhere to write: false, nothing changed.
    p.write("file", "x");
    // A plain file stands where the folder would have to be, so neither the folder nor the
    // settings file can be created.
    EXPECT_FALSE(save_user_settings(p.root() / "file" / "settings.toml", UserSettings{}));
    EXPECT_EQ(kvtest::read_bytes(p.root() / "file"), "x");
}

}  // namespace
