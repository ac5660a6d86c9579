// Applying game.toml and settings.toml: the widescreen push in its order, the values kept for
// later phases, the frontend globals, the settings syntax-error rename, hotkey codes, the
// mod-owned clamps, the environment overrides and the game-options line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dirty_ram_guards.h"
#include "core/psx_cycles.h"
#include "core/psx_scheduler.h"
#include "bios_resolve.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "runtime/run_exe.h"
#include "startup_cmdline.h"
#include "startup_config.h"

using namespace runtime_test;

namespace {

// The recording sink: one text line per call, with its arguments.
std::vector<std::string> g_calls;
// Writes n values as decimal text in brackets, so {3, 5} gives "[3,5]". With n = 0 the loop never
// reads v and the result is "[]", which is how an empty list shows in the expected lines.
std::string join(const uint32_t* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}
// The signed overload keeps negative entries readable: -1 stays "-1" where the unsigned one would
// print 4294967295.
std::string join(const int32_t* v, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}
// Appends to a namespace-scope list, so the sink's lambdas can record without capturing anything.
// The list is not emptied here: a test that checks positions has to clear it before the push.
void rec(std::string line) { g_calls.push_back(std::move(line)); }
// The macro argument only supplies the text of the label. Which setter the lambda stands for is
// decided by its position in the kRecorder initialiser.
#define REC1(name) [](int a) { rec(std::string(#name) + " " + std::to_string(a)); }
#define RECL(name) [](const uint32_t* v, int n) { rec(std::string(#name) + " " + join(v, n)); }

// Initialised by position, so the entries must follow the declaration order of WsConfigSink. Two
// neighbours with the same signature could be swapped and still compile, and their calls would
// then be recorded under each other's names. Every recorded line starts with the label and a
// space, which names_of relies on.
const WsConfigSink kRecorder = {
    REC1(auto_ui_squash),
    REC1(full_2d),
    [](int a, int b, int c, int d, int e, int f, int g, int h) {
        // The first four arguments are guest addresses passed as int. With the top bit set they
        // would print as negative numbers, so they are cast back: 0x800971F8 appears as 2148102648
        // and not as -2146864648. The last four are printed as plain signed values.
        rec("bg2d " + std::to_string(uint32_t(a)) + " " + std::to_string(uint32_t(b)) + " " +
            std::to_string(uint32_t(c)) + " " + std::to_string(uint32_t(d)) + " " + std::to_string(e) + " " +
            std::to_string(f) + " " + std::to_string(g) + " " + std::to_string(h));
    },
    REC1(gte_game_mode),
    REC1(precise_nclip),
    [](unsigned a, const uint32_t* v, int n) { rec("gameplay_gate " + std::to_string(a) + " " + join(v, n)); },
    REC1(nw_hud_corners),
    [](unsigned lo, unsigned hi) { rec("nw_left_hud " + std::to_string(lo) + " " + std::to_string(hi)); },
    REC1(nw_backdrop),
    REC1(nw_flat_backdrop),
    REC1(nw_phase_backdrop),
    [](int on, int scale) { rec("nw_textured_edges " + std::to_string(on) + " " + std::to_string(scale)); },
    REC1(gl_wide_fast),
    [](const uint32_t* a, const uint32_t* e, int n) { rec("signed_x_bound " + join(a, n) + join(e, n)); },
    REC1(clear_reveal),
    REC1(cull_guard),
    REC1(activation_guard),
    [](const uint32_t* b, int nb, const uint32_t* s, int ns, const uint32_t* r, int nr) {
        // Each of the three lists has its own count, and their brackets follow one another without
        // a separator. An empty list still leaves its "[]", so a position in the text always
        // belongs to the same list.
        rec("explicit_cull " + join(b, nb) + join(s, ns) + join(r, nr));
    },
    RECL(slti_lower),
    RECL(negsub),
    RECL(vxrange),
    RECL(depth),
    RECL(plane_nx),
    RECL(xclip_load),
    [](const uint32_t* a, const uint32_t* e, const int32_t* r, int n) {
        // One count covers all three arrays, which run in parallel: entry i of each describes the
        // same site. The third is signed and goes through the other join.
        rec("cull_keep " + join(a, n) + join(e, n) + join(r, n));
    },
    [](const uint32_t* a, const uint32_t* e, int n) { rec("angle " + join(a, n) + join(e, n)); },
    [](const uint32_t* a, const uint32_t*, const int32_t* cos, const int32_t* obj, const int32_t* x, const int32_t* z,
       const int32_t* y, const int32_t* guard, int n, uint32_t fwd, int type_off, int hyst, int reserve,
       const uint32_t* qa, const int32_t* qc, const uint32_t* qm) {
        // The per-site arrays share the count n, while the three queue arrays at the end always
        // hold 3 entries. The labels and the spaces around them let a test look for one array on
        // its own, such as " x[8,3] ", without spelling out the whole line. The second array is
        // not part of the line.
        rec("aspect_cone " + join(a, n) + " cos" + join(cos, n) + " obj" + join(obj, n) + " x" + join(x, n) + " z" +
            join(z, n) + " y" + join(y, n) + " guard" + join(guard, n) + " " + std::to_string(fwd) + " " +
            std::to_string(type_off) + " " + std::to_string(hyst) + " " + std::to_string(reserve) + " " +
            join(qa, 3) + join(qc, 3) + join(qm, 3));
    },
    RECL(dome),
    [](int a, int b) { rec("auto_hooks " + std::to_string(a) + " " + std::to_string(b)); },
    [](const uint32_t* w, int nw, const uint32_t* h, int nh) { rec("cull_imms " + join(w, nw) + join(h, nh)); },
    RECL(backdrop),
};

// Cuts each line at its first space. A line without a space would be kept whole, because find then
// returns npos.
std::vector<std::string> names_of(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls) out.push_back(c.substr(0, c.find(' ')));
    return out;
}

// Goes through a real file and the real loader, so the tests see the loader's defaults for
// whatever the text leaves out. A second call with the same folder overwrites the first game.toml.
KestrovanV4::GameConfig load(const fs::path& dir, const std::string& text) {
    write_text(dir / "game.toml", text);
    return KestrovanV4::load_game_config(dir / "game.toml");
}

// With no [widescreen] table the setters still receive their defaults, so values from an earlier
// configuration cannot linger. Only backdrop is missing from the expected names: its list is empty
// and it is not called.
TEST(WidescreenPush, WithoutATreeEverySetterStillRunsInOrder) {
    const fs::path d = install_dir("ws-none", false);
    const KestrovanV4::GameConfig c = load(d, game_toml());
    g_calls.clear();
    push_widescreen_config(c, kRecorder);
    const std::vector<std::string> expected = {
        "auto_ui_squash", "full_2d", "bg2d", "gte_game_mode", "precise_nclip", "gameplay_gate", "nw_hud_corners",
        "nw_left_hud", "nw_backdrop", "nw_flat_backdrop", "nw_phase_backdrop", "nw_textured_edges", "gl_wide_fast",
        "signed_x_bound", "clear_reveal", "cull_guard", "activation_guard", "explicit_cull", "slti_lower", "negsub",
        "vxrange", "depth", "plane_nx", "xclip_load", "cull_keep", "angle", "aspect_cone", "dome", "auto_hooks",
        // The loader's default screen immediates are a non-empty list, so they are pushed.
        "cull_imms"};
    // Comparing the names first fixes the positions, which the checks below use as indexes: bg2d
    // is call 2 and cull_imms is call 29.
    EXPECT_EQ(names_of(g_calls), expected);
    EXPECT_EQ(g_calls[2], "bg2d 2148102648 2148147640 2148324152 2148068368 64 3 84 1000");
    EXPECT_EQ(g_calls[5], "gameplay_gate 0 []");
    EXPECT_EQ(g_calls[12], "gl_wide_fast 1");
    EXPECT_EQ(g_calls[29], "cull_imms [320,321][224,241]");
    // This value does not travel through the sink; the push stores it in g_settings directly.
    EXPECT_EQ(g_settings.ws.native_wide, 1);
}

// Gives most kinds of setter a value that differs from the default, then checks that lists, counts
// and per-site fallbacks arrive unchanged.
TEST(WidescreenPush, ATreeGoesAcrossListByList) {
    const fs::path d = install_dir("ws-tree", false);
    const KestrovanV4::GameConfig c = load(
        d, game_toml() +
               "[widescreen]\nnative_wide = false\nnw_full_mirror = true\nfull_2d = true\n"
               "gameplay_state_addr = \"0x800A0000\"\ngameplay_state_values = [\"3\", \"5\"]\n"
               "[widescreen.cull]\nbias_sites = [\"0x80011000\", \"0x80011010\"]\nscreen_w_imms = []\n"
               "screen_h_imms = [\"0xF0\"]\n"
               "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80020000\"\nobject_type_offset = 4\n"
               "object_reg = 4\nx_reg = 8\nz_reg = 6\ny_reg = 7\n"
               "queue_count_addrs = [\"0x80030000\", \"0x80030002\", \"0x80030004\"]\n"
               "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"1\", \"2\", \"4\"]\n"
               "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80040000\"\nexpected = \"0x0085102A\"\n"
               "cosine_threshold = 10\n"
               "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80040010\"\nexpected = \"0x0085102A\"\n"
               "cosine_threshold = 11\nx_reg = 3\nqueue_guard = false\n"
               "[widescreen.backdrop]\nx_sites = [\"0x80050000\"]\n");
    g_calls.clear();
    push_widescreen_config(c, kRecorder);
    // The 30 calls of the case without a tree plus backdrop, which now has one site. This is an
    // ASSERT because the checks below index up to 30.
    ASSERT_EQ(g_calls.size(), 31u);
    EXPECT_EQ(g_calls[1], "full_2d 1");
    // The address comes first, then the values: 0x800A0000 is 2148139008. Without a configured
    // gate the same call reads "0 []".
    EXPECT_EQ(g_calls[5], "gameplay_gate 2148139008 [3,5]");
    EXPECT_EQ(g_calls[12], "gl_wide_fast 0");  // the full mirror turns the fast path off
    // The two bias sites, 0x80011000 and 0x80011010, fill the first list. The other two were not
    // configured and arrive empty.
    EXPECT_EQ(g_calls[17], "explicit_cull [2147553280,2147553296][][]");
    // A site register of -1 takes the cone's register; an explicit one stays.
    EXPECT_NE(g_calls[26].find(" x[8,3] "), std::string::npos) << g_calls[26];
    // The first site leaves queue_guard out and gets 1, so the guard is on by default; the second
    // turns it off for itself alone.
    EXPECT_NE(g_calls[26].find(" guard[1,0] "), std::string::npos) << g_calls[26];
    EXPECT_EQ(g_calls[29], "cull_imms [][240]");  // only the height list: the width list goes with count 0
    EXPECT_EQ(g_calls[30], "backdrop [2147811328]");
    EXPECT_EQ(g_settings.ws.native_wide, 0);
}

TEST(GameConfigApply, KeptValuesGlobalsAndLinesInOrder) {
    const fs::path d = install_dir("apply", false);
    const KestrovanV4::GameConfig c = load(
        d, game_toml("players = 4\ndiscs = [\"discs/one.cue\", \"discs/Two.bin\"]\n"
                     "disc_serials = [\"SLUS-00001\", \"\"]\n") +
               "[runtime]\nwindow_title = \"Custom\"\ndisc_speed = \"2x\"\ninstant_max_per_frame = 12\n"
               "turbo_loads = false\nturbo_audio_sink = true\nidle_skip = true\nopenbios = false\n"
               "hle_scheduler = false\n"
               "[video]\nsupersampling = 3\nrenderer = \"software\"\n"
               "[controller]\np1_mode = \"digital\"\ndeadzone = 5000\nlock_mode = true\n");
    LaunchConfig l;
    // The environment wins over idle_skip = true in game.toml, and "yes" does not count as on: the
    // run ends with idle skipping disabled.
    setenv("PSX_IDLE_SKIP", "yes", 1);
    setenv("PSX_OVERLAY_REGION_FLOOR", "0x1000", 1);  // no bit of 0x1FFF0000: ignored
    // Cleared beforehand so that the check further down can show that a supersampling value from
    // game.toml does not mark the window width as chosen explicitly.
    g_settings.video.win_w_explicit = false;
    testing::internal::CaptureStdout();
    apply_game_config(c, l, &kRecorder);
    const std::string out = testing::internal::GetCapturedStdout();
    // The environment belongs to the whole process, so both variables are removed before the
    // checks and cannot reach later tests.
    unsetenv("PSX_IDLE_SKIP");
    unsetenv("PSX_OVERLAY_REGION_FLOOR");

    // The whole output is compared as one string, so the order of the lines counts and so does
    // silence: keys such as openbios and hle_scheduler must print nothing.
    EXPECT_EQ(out,
              "kestrovan: game.toml [runtime] turbo_loads is DEPRECATED and ignored; load acceleration is off unless "
              "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n"
              "kestrovan: turbo_audio_sink enabled (opt-in)\n"
              "kestrovan: idle_skip disabled (environment override)\n"
              "kestrovan: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000\n"
              "kestrovan: loaded game config " + (d / "game.toml").string() + " (Startup Test, STRT-00001)\n");
    EXPECT_EQ(g_settings.input.offline_pad_count, 2);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    // The ignored override leaves the floor at the end of the game's text, 0x11000.
    EXPECT_EQ(g_overlay_region_floor, 0x11000u);
    EXPECT_EQ(l.window_title, "Custom");
    EXPECT_EQ(l.cd_speed, "2x");
    EXPECT_EQ(l.instant_budget, 12);
    EXPECT_EQ(l.selected_disc, c.discs[0]);
    // "digital" becomes mode 2 and is stored twice. pad_mode can be changed by the player's
    // settings; game_pad_mode keeps the game's own choice, which the mode lock needs later.
    EXPECT_EQ(l.pad_mode[0], 2);
    EXPECT_EQ(l.game_pad_mode[0], 2);
    EXPECT_EQ(l.shared_deadzone, 5000);
    EXPECT_EQ(l.pad_deadzone[1], 5000);
    EXPECT_TRUE(l.mode_lock);
    EXPECT_EQ(l.entry_pc, 0x80010000u);
    EXPECT_FALSE(s_openbios_allowed);
    // A global that outlives this test, so it is put back for the ones that follow.
    s_openbios_allowed = true;
    EXPECT_EQ(g_settings.video.scale, 3);
    EXPECT_FALSE(g_settings.video.win_w_explicit);
    EXPECT_EQ(g_settings.video.renderer, 0);
    EXPECT_EQ(g_settings.turbo.audio_sink_enabled, 1);
    // The key is the file name without folder or extension, in upper case: "discs/one.cue" gives
    // "ONE".
    EXPECT_EQ(g_disc_serials["ONE"], "SLUS-00001");
    // The empty serial of the second disc makes no entry. count is used because operator[] would
    // insert the key it is asked about.
    EXPECT_EQ(g_disc_serials.count("TWO"), 0u);
    EXPECT_EQ(g_calls.empty(), false);
}

TEST(UserSettings, SyntaxErrorMovesTheFileAsideAndChangesNothing) {
    const fs::path d = install_dir("settings-bad", false);
    write_text(d / "settings.toml", "[video");
    // A broken file from an earlier run is already there, so the rename has to replace it.
    write_text(d / "settings.toml.bad", "older");
    LaunchConfig l;
    StartupChoices choices;
    g_settings.video.renderer = 0;
    testing::internal::CaptureStderr();
    apply_user_settings(d / "settings.toml", l, choices, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored "
                   "this run (renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n" +
                       (d / "settings.toml.bad").string() +
                       "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                       "fresh settings.toml will be written).\n");
    EXPECT_FALSE(fs::exists(d / "settings.toml"));
    std::ifstream bad(d / "settings.toml.bad");
    // Finding "[video" and not "older" shows that the newest broken file is the one preserved.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bad), {}), "[video");
    EXPECT_EQ(g_settings.video.renderer, 0);
    // The path is remembered even though the file was rejected, so there is still a place to write
    // fresh settings.
    EXPECT_EQ(g_settings.launcher_settings_path, d / "settings.toml");
}

TEST(UserSettings, HotkeyPadCodes) {
    // The codes sit at the edges of the accepted ranges: 26 passes and 27 does not, 111 passes and
    // 112 does not, 1000 fails and 1001 passes. Zero is accepted as it is and does not turn into
    // the default.
    const std::pair<int64_t, int32_t> rewind[] = {{27, 1272}, {111, 111}, {112, 1272}, {1000, 1272}, {1001, 1001},
                                                  {0, 0},     {-5, 1272}, {1, 1},      {26, 26},     {100, 100}};
    // A refused code is replaced by the second argument, not moved to the nearest valid one: 27
    // gives 1272, not 26.
    for (const auto& [code, want] : rewind) EXPECT_EQ(validated_hotkey_pad(code, 1272), want) << code;
    EXPECT_EQ(validated_hotkey_pad(50, 0), 0);  // the fast-forward toggle's default is none
}

// The order of the three steps matters, as each overrules the one before: the player's file, then
// the mod-owned clamps, then the environment.
TEST(UserSettings, LayersOverGameTomlThenModOwnedClampsThenEnvironment) {
    const fs::path d = install_dir("settings-layers", false);
    write_text(d / "settings.toml",
               "[video]\nrenderer = \"vulkan\"\nauto_skip_fmv = true\nframe_interpolation = true\n"
               "aspect_ratio = \"16:9\"\n[hotkeys]\nrewind_pad = 27\nfast_forward_toggle_pad = 50\n"
               "[bios]\npath = \"/x/SCPH1001.BIN\"\n[disc]\nselected = 5\n[controller]\np1_mode = \"analog\"\n");
    LaunchConfig l;
    l.discs = {"/g/a.cue", "/g/b.cue", "/g/c.cue"};
    l.mode_lock = true;
    // Mode 2 in both slots stands for a game.toml that asked for digital pads; the file above asks
    // for analog.
    l.game_pad_mode[0] = l.game_pad_mode[1] = 2;
    StartupChoices choices;
    testing::internal::CaptureStdout();
    apply_user_settings(d / "settings.toml", l, choices, true);
    force_mod_owned_values(l);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "kestrovan: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
              "OpenGL.\n"
              "kestrovan: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n"
              "kestrovan: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"
              "kestrovan: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3\n");
    EXPECT_EQ(g_settings.video.renderer, 1);
    EXPECT_EQ(g_settings.hotkey_pad.rewind, 1272);
    EXPECT_EQ(g_settings.hotkey_pad.fast_forward_toggle, 0);
    EXPECT_EQ(choices.bios_arg, "/x/SCPH1001.BIN");
    EXPECT_TRUE(choices.bios_named);
    // Disc numbers count from 1, and a number past the end is brought down to the last disc: 5
    // with three discs gives 3, which is c.cue.
    EXPECT_EQ(l.selected_disc_number, 3);
    EXPECT_EQ(l.selected_disc, fs::path("/g/c.cue"));
    // The lock puts game.toml's digital modes back, and digital pads switch multitap analog off.
    EXPECT_EQ(l.pad_mode[0], 2);
    EXPECT_EQ(g_settings.input.force_digital_pads, 1);
    EXPECT_FALSE(l.multitap_analog);
    // Cross-multiplying tests for 4:3 without requiring lowest terms: 4 and 3 give 12 = 12, while
    // 16 and 9 would give 48 against 36.
    EXPECT_EQ(g_settings.video.aspect_num * 3, g_settings.video.aspect_den * 4);
    EXPECT_EQ(g_settings.fmv.auto_skip, 0);

    // The environment comes after the clamps.
    setenv("PSX_FRAME_INTERPOLATION", "1", 1);
    setenv("PSX_FRAME_INTERPOLATION_FPS", "60", 1);
    setenv("PSX_VSYNC", "0", 1);
    apply_environment_overrides();
    EXPECT_EQ(g_settings.video.frame_interpolation, 1);
    EXPECT_EQ(g_settings.video.frame_interpolation_fps, 0);  // 60 is ignored
    EXPECT_EQ(g_settings.video.vsync, 0);
    setenv("PSX_FRAME_INTERPOLATION_FPS", "120", 1);
    apply_environment_overrides();
    EXPECT_EQ(g_settings.video.frame_interpolation_fps, 120);
    for (const char* n : {"PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_VSYNC"}) unsetenv(n);
    // g_settings is shared by all tests in the process, so the values changed through the
    // environment are put back by hand.
    g_settings.video.frame_interpolation = g_settings.video.frame_interpolation_fps = 0;
    g_settings.video.vsync = 1;
    g_settings.input.force_digital_pads = 0;

    // A --bios named on the command line keeps settings.toml's [bios] path out.
    StartupChoices named;
    named.bios_arg = "mine.bin";
    named.bios_named = true;
    LaunchConfig l2;
    testing::internal::CaptureStdout();
    apply_user_settings(d / "settings.toml", l2, named, true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(named.bios_arg, "mine.bin");
}

TEST(WritableState, MemcardDirArgumentAndGameOptions) {
    const fs::path d = install_dir("state-dir", false);
    const std::string argv0 = (d / "kestrovan").string();
    LaunchConfig l;
    l.card1 = "x.mcd";
    testing::internal::CaptureStdout();
    // The relative argument is resolved against the folder of argv0 and normalised, so
    // "cards/../saves" becomes "saves" there. The call also creates the folder and drops the card
    // path set earlier.
    EXPECT_EQ(apply_memcard_dir_argument("cards/../saves", argv0.c_str(), l, true), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrovan: CLI writable-state directory = " + (d / "saves").string() + "\n");
    EXPECT_TRUE(fs::is_directory(d / "saves"));
    EXPECT_TRUE(l.card1.empty());
    EXPECT_EQ(l.state_dir, d / "saves");

    write_text(d / "game_options.toml",
               "[[option]]\nname = \"speed\"\naddr = \"0x80012000\"\nsize = 1\n"
               "[[option]]\nname = \"level\"\naddr = \"0x80012002\"\nsize = 2\nmin = 0\nmax = 9\n");
    testing::internal::CaptureStdout();
    // The game.toml path leads to the game_options.toml beside it, while the option values are
    // kept in the writable-state folder chosen above.
    arm_game_options(d / "game.toml", l);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "kestrovan: game options persistence armed (2 field(s)) -> " + (d / "saves" / "game.options").string() +
                  "\n");
    write_text(d / "game_options.toml", "[[option]]\nname = \"bad\"\naddr = \"0x80012000\"\nsize = 3\n");
    testing::internal::CaptureStderr();
    arm_game_options(d / "game.toml", l);
    // rfind with position 0 is a prefix test: the message must begin this way, but the reason
    // after it is left open. A size of 3 is refused, where 1 and 2 were accepted.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("kestrovan: game_options.toml ignored: ", 0), 0u);
}

}  // namespace
