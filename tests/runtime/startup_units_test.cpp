// Start-up pieces in process: the command line, text routines, runtime paths and remembered
// choices, disc path normalisation, and the exit trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "psx_netplay.h"
#include "runtime/run_exe.h"
#include "runtime_paths.h"
#include "shutdown.h"
#include "startup_cmdline.h"
#include "startup_text.h"

using namespace runtime_test;

namespace {

// Runs the parser in `cwd` over the words.
struct Parsed {
    StartupChoices c;
    PsxNetplayConfig net;
    std::string err;
};
Parsed parse(const fs::path& cwd, std::vector<std::string> words) {
    const fs::path old = fs::current_path();
    fs::current_path(cwd);
    std::vector<char*> argv{const_cast<char*>("kestrovan")};
    for (auto& w : words) argv.push_back(w.data());
    Parsed p;
    psx_netplay_config_defaults(&p.net);
    testing::internal::CaptureStderr();
    parse_command_line(int(argv.size()), argv.data(), p.c, p.net);
    p.err = testing::internal::GetCapturedStderr();
    fs::current_path(old);
    return p;
}

TEST(CommandLine, TableOfOptions) {
    const fs::path d = install_dir("cmdline", false);
    write_text(d / "My BIOS file.bin", "x");  // two spaces: three words
    write_text(d / "disc one.cue", "x");

    {  // a path with two spaces written as three words; parsing goes on after it
        const Parsed p = parse(d, {"--bios", "My", "BIOS", "file.bin", "--headless"});
        EXPECT_EQ(p.c.bios_arg, "My BIOS file.bin");
        EXPECT_TRUE(p.c.bios_named && p.c.headless);
    }
    {  // joined: words separated by single spaces
        const Parsed p = parse(d, {"--disc", "disc", "one.cue", "--no-launcher"});
        ASSERT_TRUE(p.c.disc.has_value());
        EXPECT_EQ(*p.c.disc, "disc one.cue");
        EXPECT_TRUE(p.c.launcher_suppressed);
        EXPECT_FALSE(p.c.headless);
    }
    {  // nothing joined names a file: the first word; the next word is the bare BIOS argument
        const Parsed p = parse(d, {"--disc", "no", "such", "--renderer", "vulkan"});
        EXPECT_EQ(*p.c.disc, "no");
        EXPECT_EQ(p.c.bios_arg, "such");
        EXPECT_TRUE(p.c.bios_named);
        EXPECT_EQ(p.c.renderer_override, 2);
    }
    {  // --bios with two words that name nothing: the first; the second is an unexpected bare word
        const Parsed p = parse(d, {"--bios", "a.bin", "b.bin"});
        EXPECT_EQ(p.c.bios_arg, "a.bin");
        EXPECT_EQ(p.err, "kestrovan: ignoring unexpected positional argument after BIOS selection: b.bin\n");
    }
    {  // unknown renderer words are consumed and change nothing, silently; "--x=y" forms are named and ignored
        const Parsed p = parse(d, {"--renderer", "opengl", "--renderer", "metal", "--bios=x", "--fullscreen"});
        EXPECT_EQ(p.c.renderer_override, 1);
        EXPECT_EQ(p.c.bios_arg, "bios/SCPH1001.BIN");
        EXPECT_FALSE(p.c.bios_named);
        EXPECT_EQ(p.err,
                  "kestrovan: ignoring option --bios=x (write its value as the next word: --bios x)\n"
                  "kestrovan: ignoring unrecognised option --fullscreen\n");
    }
    {  // an option missing its argument is named and ignored; --game last
        const Parsed p = parse(d, {"--headless", "--game"});
        EXPECT_FALSE(p.c.game.has_value());
        EXPECT_TRUE(p.c.headless && p.c.launcher_suppressed);
        EXPECT_EQ(p.err, "kestrovan: ignoring option --game: its value is missing\n");
    }
    {  // every word set aside gets one line, in order; start-up's choices are as without them
        const Parsed p = parse(d, {"--headless", "--help", "-h", "--version", "--debug-port", "--no-launcher",
                                   "--net-delay", "x", "--x=y", "-", "--window-title"});
        EXPECT_TRUE(p.c.headless);
        EXPECT_EQ(p.net.input_delay, 0);
        EXPECT_EQ(p.err,
                  "kestrovan: ignoring unrecognised option --help\n"
                  "kestrovan: ignoring unrecognised option -h\n"
                  "kestrovan: ignoring unrecognised option --version\n"
                  "kestrovan: --debug-port takes a number; ignoring --no-launcher\n"
                  "kestrovan: --net-delay takes a number; ignoring x\n"
                  "kestrovan: ignoring unrecognised option --x=y\n"
                  "kestrovan: ignoring unrecognised option -\n"
                  "kestrovan: ignoring option --window-title: its value is missing\n");
    }
    {  // --launcher beats --no-launcher in either order (the decision reads launcher_forced first)
        EXPECT_TRUE(parse(d, {"--launcher", "--no-launcher"}).c.launcher_forced);
        EXPECT_TRUE(parse(d, {"--no-launcher", "--launcher"}).c.launcher_forced);
    }
    {  // net fields: 63 characters kept, numbers base 10, any net option enables netplay
        const std::string longname(100, 'h');
        const Parsed p = parse(d, {"--net-bind", longname, "--net-peer", "10.0.0.2:1", "--net-slot", "1",
                                   "--net-delay", " 4x", "--net-session-id", "4000000000", "--debug-port", "99"});
        EXPECT_EQ(p.net.enabled, 1);
        EXPECT_EQ(std::string(p.net.bind), std::string(63, 'h'));
        EXPECT_EQ(std::string(p.net.peer), "10.0.0.2:1");
        EXPECT_EQ(p.net.slot, 1);
        EXPECT_EQ(p.net.input_delay, 4);
        EXPECT_EQ(p.net.session_id, 4000000000u);
        EXPECT_EQ(parse(d, {"--net-input-player", "1"}).net.input_player, 1);
        EXPECT_EQ(parse(d, {"--debug-port", "1"}).net.enabled, 0);
        EXPECT_TRUE(p.err.empty()) << p.err;  // numbers, and " 4x" with its digits first, say nothing
    }
    {  // a second bare word after a bare BIOS
        const Parsed p = parse(d, {"first.bin", "second.bin"});
        EXPECT_EQ(p.c.bios_arg, "first.bin");
        EXPECT_EQ(p.err, "kestrovan: ignoring unexpected positional argument after BIOS selection: second.bin\n");
    }
    {  // --memcard-dir and --window-title (one word)
        const Parsed p = parse(d, {"--memcard-dir", "cards", "--window-title", "Two Words"});
        EXPECT_EQ(*p.c.memcard_dir, "cards");
        EXPECT_EQ(*p.c.window_title, "Two Words");
    }
}

TEST(StartupText, TrimUppercaseAndCaseInsensitiveEquality) {
    EXPECT_EQ(trim_copy(" \t\r\n\v\fa b\n"), "a b");
    EXPECT_EQ(trim_copy(" \t "), "");
    EXPECT_EQ(uppercase_ascii("scph-1001.bin"), "SCPH-1001.BIN");
    EXPECT_TRUE(lps_streq_ci("PsX", "psx"));
    EXPECT_FALSE(lps_streq_ci("", ""));
    EXPECT_FALSE(lps_streq_ci("psx", "psx1"));
    EXPECT_FALSE(lps_streq_ci("\xC9", "\xE9"));  // only A..Z fold
}

TEST(RuntimePaths, ExecutableFolderAndAppImage) {
    unsetenv("APPIMAGE");
    EXPECT_EQ(exe_dir_from_argv("/opt/kv/bin/kestrovan"), fs::path("/opt/kv/bin"));
    EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
    EXPECT_EQ(exe_dir_from_argv("kestrovan"), fs::current_path());
    EXPECT_EQ(exe_dir_from_argv("./kestrovan"), fs::current_path());
    EXPECT_EQ(exe_dir_from_argv("./bin/./kestrovan"), fs::current_path() / "bin");
    EXPECT_EQ(exe_dir_from_argv("/opt/kv/../kv/bin/kestrovan"), fs::path("/opt/kv/../kv/bin"));
    setenv("APPIMAGE", "", 1);
    EXPECT_EQ(exe_dir_from_argv("/tmp/.mount_x/usr/bin/kestrovan"), fs::path("/tmp/.mount_x/usr/bin"));
    setenv("APPIMAGE", "/home/u/Apps/Game.AppImage", 1);
    EXPECT_EQ(exe_dir_from_argv("/tmp/.mount_x/usr/bin/kestrovan"), fs::path("/home/u/Apps"));
    unsetenv("APPIMAGE");
}

TEST(RuntimePaths, RememberedChoicesAreOneLineWrittenWhole) {
    const fs::path d = install_dir("cfg", false);
    const std::string argv0 = (d / "kestrovan").string();
    EXPECT_TRUE(read_cached_path(argv0.c_str(), "bios.cfg").empty());  // missing
    write_text(d / "bios.cfg", "/x/SCPH1001.BIN\r\nsecond line\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("/x/SCPH1001.BIN"));
    write_text(d / "bios.cfg", "\n");
    EXPECT_TRUE(read_cached_path(argv0.c_str(), "bios.cfg").empty());
    write_text(d / "bios.cfg", "  spaced name .bin \r\r\n");
    EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg"), fs::path("  spaced name .bin "));

    write_cached_path(argv0.c_str(), "disc.cfg", "/a/first.cue");
    write_cached_path(argv0.c_str(), "disc.cfg", "/b/second game.bin");
    std::string text;
    {
        std::ifstream in(d / "disc.cfg", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, "/b/second game.bin\n");
    // Written through a temporary beside it: no temporary is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(d)) entries += e.path().filename().string().find("kvtmp") != std::string::npos;
    EXPECT_EQ(entries, 0);

    // A fifo or a folder in place of the file reads as no choice and never blocks.
    fs::remove(d / "bios.cfg");
    mkfifo((d / "bios.cfg").c_str(), 0644);
    EXPECT_TRUE(read_cached_path(argv0.c_str(), "bios.cfg").empty());
    fs::create_directories(d / "rom.cfg");
    EXPECT_TRUE(read_cached_path(argv0.c_str(), "rom.cfg").empty());
}

TEST(RuntimePaths, FindUpwardAndTheRuntimeFileSearch) {
    const fs::path d = install_dir("upward", false);
    write_text(d / "game.toml", "x");
    fs::create_directories(d / "a" / "b");
    write_text(d / "a" / "b" / "file.txt", "x");
    EXPECT_EQ(find_upward(d / "a" / "b", "game.toml"), d);
    EXPECT_EQ(find_upward(d / "a" / "b" / "file.txt", "file.txt"), d / "a" / "b");  // a file starts at its folder
    EXPECT_TRUE(find_upward("/", "no-such-entry-kv").empty());
    EXPECT_TRUE(find_upward(d / "missing" / "deeper", "no-such-entry-kv").empty());

    const std::string argv0 = (d / "a" / "b" / "kestrovan").string();
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", argv0.c_str()), d / "game.toml");  // found upwards
    EXPECT_EQ(resolve_existing_runtime_path("file.txt", argv0.c_str()), d / "a" / "b" / "file.txt");
    EXPECT_TRUE(resolve_existing_runtime_path("", argv0.c_str()).empty());
    // An absolute path that does not exist is not looked for beside the executable.
    EXPECT_TRUE(resolve_existing_runtime_path("/nonexistent/game.toml", argv0.c_str()).empty());
    const fs::path old = fs::current_path();
    fs::current_path(d / "a");
    EXPECT_EQ(resolve_existing_runtime_path("b/file.txt", argv0.c_str()), d / "a" / "b" / "file.txt");
    fs::current_path(old);
}

TEST(RuntimePaths, PickRuntimeFileNeverPrompts) {
    g_settings.headless = 1;
    testing::internal::CaptureStderr();
    pick_runtime_file("Game \u2014 Step 1", "--bios");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrovan: headless \u2014 cannot prompt for 'Game \u2014 Step 1'.\n  Supply it on the command line:  "
              "--bios <path>   (or set it in game.toml).\n");
    g_settings.headless = 0;
    testing::internal::CaptureStderr();
    pick_runtime_file("W", "--disc");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("kestrovan: no graphical file picker on this platform \u2014 'W'\n  must be supplied on the "
                         "command line:  --disc <path>\n", 0),
              0u);
    EXPECT_NE(text.find("\"Building From Source\".\n"), std::string::npos);
}

TEST(DiscPaths, CueSheetsNormaliseToTheirDataFile) {
    const fs::path d = install_dir("norm", false);
    write_text(d / "Game.cue", "x");
    write_text(d / "Game.bin", "x");
    write_text(d / "Other.cue", "x");
    write_text(d / "Other.BIN", "x");
    write_text(d / "Lone.cue", "x");
    const fs::path old = fs::current_path();
    fs::current_path(d);
    EXPECT_EQ(normalize_disc_path_for_launch("Game.cue"), d / "Game.bin");
    EXPECT_EQ(normalize_disc_path_for_launch("Other.cue"), d / "Other.BIN");
    EXPECT_EQ(normalize_disc_path_for_launch("Lone.cue"), d / "Lone.cue");
    EXPECT_EQ(normalize_disc_path_for_launch("x.iso"), d / "x.iso");
    fs::current_path(old);

    g_disc_serials.clear();
    EXPECT_EQ(expected_serial_for_disc("/d/disc1.cue", "SLUS-00001"), "SLUS-00001");
    g_disc_serials["DISC1"] = "SLUS-00001";
    EXPECT_EQ(expected_serial_for_disc("/d/Disc1.bin", "GAME-ID"), "SLUS-00001");
    EXPECT_EQ(expected_serial_for_disc("/d/disc9.bin", "GAME-ID"), "");  // not tested, not the game id
    g_disc_serials.clear();

    EXPECT_EQ(boot_name_from_system_cnf("BOOT = cdrom:\\ABCD_123.45;1\r\nTCB = 4\r\n"), "ABCD_123.45");
    EXPECT_EQ(boot_name_from_system_cnf("boot=CDROM:SLUS_000.01;1"), "SLUS_000.01");
    EXPECT_EQ(boot_name_from_system_cnf("BOOT = cdrom:\\\\DIR\\MAIN.EXE;1"), "MAIN.EXE");
    EXPECT_EQ(boot_name_from_system_cnf("nothing here"), "");
}

// The exit trace for a CPU record whose stack reads come from a table.
uint32_t stack_word(uint32_t addr) { return addr ^ 0xA5A5A5A5u; }

TEST(ExitTrace, LayoutTailAndStack) {
    CPUState cpu{};
    cpu.read32 = stack_word;
    cpu.pc = 0;
    cpu.r[31] = 0x80010010;
    cpu.r[29] = 0x10;  // the stack dump starts at 0xFFFFFFD0, wrapping
    g_fntrace_ring.seq = 0;
    std::string t = format_exit_trace(&cpu);
    EXPECT_EQ(t.substr(0, t.find("  \"stack\"")),
              "{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x80010010\",\n  \"final_sp\": \"0x00000010\",\n"
              "  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n");
    EXPECT_NE(t.find("  \"stack\": [\n    {\"addr\":\"0xFFFFFFD0\",\"val\":\"0x5A5A5A75\"},\n"), std::string::npos);
    EXPECT_NE(t.find("    {\"addr\":\"0x0000006C\",\"val\":\"0xA5A5A5C9\"}\n  ]\n}\n"), std::string::npos);
    size_t stack_lines = 0;
    for (size_t at = t.find("\"addr\""); at != std::string::npos; at = t.find("\"addr\"", at + 1)) ++stack_lines;
    EXPECT_EQ(stack_lines, 40u);

    // More than 128 traced calls: the last 128, oldest first, the last one seq - 1.
    for (uint64_t s = 0; s < 300; ++s) g_fntrace_ring.at(s) = FnTraceRecord{uint32_t(s), 0x80000000u + uint32_t(s), 1, 2, 3, 0, 0, 0, 4};
    g_fntrace_ring.seq = 300;
    t = format_exit_trace(&cpu);
    EXPECT_NE(t.find("  \"fntrace_seq\": 300,\n  \"tail\": [\n    {\"seq\":172,\"frame\":172,\"target\":\"0x800000AC\","
                     "\"ra\":\"0x00000001\",\"sp\":\"0x00000004\",\"a0\":\"0x00000002\",\"a1\":\"0x00000003\"},\n"),
              std::string::npos);
    EXPECT_NE(t.find("{\"seq\":299,\"frame\":299,\"target\":\"0x8000012B\",\"ra\":\"0x00000001\",\"sp\":\"0x00000004\","
                     "\"a0\":\"0x00000002\",\"a1\":\"0x00000003\"}\n  ],\n"),
              std::string::npos);
    size_t tail_lines = 0;
    for (size_t at = t.find("\"seq\""); at != std::string::npos; at = t.find("\"seq\"", at + 1)) ++tail_lines;
    EXPECT_EQ(tail_lines, 128u);
    g_fntrace_ring.seq = 0;

    // Written whole through a temporary, under its own name: a link planted there is replaced and
    // the file it points to is left alone.
    const fs::path d = install_dir("trace", false);
    runtime_test::write_text(d / "victim.txt", "precious");
    fs::create_symlink(d / "victim.txt", d / "psx_cps_exit_trace.json");
    ASSERT_TRUE(write_exit_trace(d / "psx_cps_exit_trace.json", &cpu));
    EXPECT_FALSE(fs::is_symlink(d / "psx_cps_exit_trace.json"));
    std::ifstream in(d / "psx_cps_exit_trace.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), format_exit_trace(&cpu));
    std::ifstream victim(d / "victim.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "precious");
}

}  // namespace
