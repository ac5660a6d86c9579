// Start-up's launcher phase around the launcher window, with a stand-in launcher: the host
// shortcuts' keys, the language PSX_LANG sets, the files written beside the executable (and what
// the launcher is told when they cannot be), a settings.toml that is no settings file, and the
// demo's renderer labels.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config_loader.h"
#include "frontend_state.h"
#include "launcher/launcher_notice.h"
#include "launcher/launcher_test_util.h"
#include "launcher_settings.h"
#include "runtime_paths.h"
#include "startup_cmdline.h"
#include "startup_config.h"

namespace fs = std::filesystem;

namespace {

// A folder of the test's own, as the one the executable would run from (several at once).
struct Folder {
    static inline int made = 0;
    launcher_test::TempDir dir{"phase" + std::to_string(++made)};
    fs::path path = dir.root;
    fs::path exe() const { return path / "kestrovan"; }
    fs::path write(const std::string& name, const std::string& text) const { return dir.write(name, text); }
};

std::string file_text(const fs::path& p) { return launcher_test::read_file(p.string()); }

LaunchConfig launch_in(const fs::path& dir) {
    LaunchConfig l;
    l.state_dir = dir;
    l.languages = {{"jp", "Japanese"}, {"en", "English"}};
    l.language = "jp";
    g_settings.active_config_path.clear();
    return l;
}

// The stand-in launcher: what it was handed, and an edit to make before Play.
RecompLauncherCSettings s_handed;
RecompLauncherCGameInfo s_handed_info;
void (*s_phase_edit)(RecompLauncherCSettings*) = nullptr;

int stand_in(const char*, RecompLauncherCSettings* s, RecompLauncherCGameInfo* info, const char*, const char*, char*,
             size_t) {
    s_handed = *s;
    s_handed_info = *info;
    if (s_phase_edit) s_phase_edit(s);
    return RECOMP_LAUNCHER_PLAY;
}

int run_phase(const Folder& dir, LaunchConfig& l, void (*edit)(RecompLauncherCSettings*) = nullptr) {
    StartupChoices c;
    std::string relaunch;
    s_phase_edit = edit;
    const int r = launcher_run_phase(l, c, nullptr, dir.exe().c_str(), stand_in, &relaunch);
    s_phase_edit = nullptr;
    return r;
}

}  // namespace

// The host shortcuts carry the keys the hotkeys have: F7, Tab and F9 by default, config.ini's
// when it names them, none for a key that needs a modifier.
TEST(LauncherPhase, ShortcutKeysAreTheHotkeys) {
    Folder dir;
    LaunchConfig l = launch_in(dir.path);
    ASSERT_EQ(run_phase(dir, l), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(s_handed.shortcut_keys[0], 0);  // Rewind has no default key
    EXPECT_EQ(s_handed.shortcut_keys[1], SDL_SCANCODE_F7);
    EXPECT_EQ(s_handed.shortcut_keys[2], SDL_SCANCODE_TAB);
    EXPECT_EQ(s_handed.shortcut_keys[3], SDL_SCANCODE_F9);
    EXPECT_FALSE(fs::exists(dir.path / "config.ini"));  // nothing changed, nothing written

    dir.write("config.ini", "[KeyMap]\nSaveStateMenu = F5\nTurbo = Shift+Tab\nRewind = F8\n");
    LaunchConfig l2 = launch_in(dir.path);
    ASSERT_EQ(run_phase(dir, l2), RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(s_handed.shortcut_keys[0], SDL_SCANCODE_F8);
    EXPECT_EQ(s_handed.shortcut_keys[1], SDL_SCANCODE_F5);
    EXPECT_EQ(s_handed.shortcut_keys[2], 0);
    EXPECT_EQ(file_text(dir.path / "config.ini"), "[KeyMap]\nSaveStateMenu = F5\nTurbo = Shift+Tab\nRewind = F8\n");
}

// A key rebound in the launcher becomes the hotkey's key in config.ini [KeyMap].
TEST(LauncherPhase, ARecapturedShortcutKeyIsWrittenToTheKeyMap) {
    Folder dir;
    dir.write("config.ini", "# mine\n[KeyMap]\nFullscreen = Alt+Return\n");
    LaunchConfig l = launch_in(dir.path);
    ASSERT_EQ(run_phase(dir, l, [](RecompLauncherCSettings* s) { s->shortcut_keys[1] = SDL_SCANCODE_F4; }),
              RECOMP_LAUNCHER_PLAY);
    EXPECT_EQ(file_text(dir.path / "config.ini"), "# mine\n[KeyMap]\nFullscreen = Alt+Return\nSaveStateMenu = F4\n");
}

// PSX_LANG sets the run's language over settings.toml: the launcher is handed that one, and
// settings.toml keeps its own unless the language was changed in the launcher.
TEST(LauncherPhase, LanguageFromPsxLang) {
    const struct {
        const char* env;
        int handed;
        int chosen;  // -1: left as handed
        const char* saved;
        bool told;
    } table[] = {
        {nullptr, 0, -1, "jp", false},
        {"en", 1, -1, "jp", false},  // --demo-mod: English for this run, the settings as they were
        {"en", 1, 0, "jp", true},    // Japanese chosen: saved for the next run
        {"fr", 0, 1, "en", false},   // not one of the game's languages: no say
    };
    for (const auto& c : table) {
        Folder dir;
        launcher_test::ScopedEnv lang("PSX_LANG", c.env);
        LaunchConfig l = launch_in(dir.path);
        static int chosen;
        chosen = c.chosen;
        testing::internal::CaptureStderr();
        ASSERT_EQ(run_phase(dir, l,
                            [](RecompLauncherCSettings* s) {
                                if (chosen >= 0) s->language_index = chosen;
                            }),
                  RECOMP_LAUNCHER_PLAY);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s_handed.language_index, c.handed) << (c.env ? c.env : "unset");
        const KestrovanV4::UserSettings s = KestrovanV4::load_user_settings(dir.path / "settings.toml");
        EXPECT_EQ(s.language, c.saved) << (c.env ? c.env : "unset") << " " << c.chosen;
        EXPECT_EQ(err.find("PSX_LANG keeps this run's language; Japanese is saved for the next run") != std::string::npos,
                  c.told)
            << err;
    }
}

// The files written after Play cannot be written: the launcher is told before it opens.
TEST(LauncherPhase, WriteProblemsAreFoundBeforeTheLauncherOpens) {
    Folder dir;
    const fs::path settings = dir.path / "settings.toml";
    EXPECT_EQ(launcher_settings_write_problem(settings), "");
    for (const auto& e : fs::directory_iterator(dir.path)) ADD_FAILURE() << "left behind: " << e.path();

    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        const char* says;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
        {"a fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, "is not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "is not a regular file"},
    };
    for (const Case& c : cases) {
        Folder d;
        const fs::path p = d.path / "settings.toml";
        c.make(p);
        EXPECT_NE(launcher_settings_write_problem(p).find(c.says), std::string::npos) << c.what;
        LaunchConfig l = launch_in(d.path);
        testing::internal::CaptureStderr();
        ASSERT_EQ(run_phase(d, l), RECOMP_LAUNCHER_PLAY);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string(launcher_notice_text()).find("Settings cannot be saved"), std::string::npos) << c.what;
        EXPECT_NE(err.find("Settings cannot be saved"), std::string::npos) << c.what << err;
        EXPECT_NE(err.find("cannot write " + p.string()), std::string::npos) << c.what << err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.what;
    }

    // A full folder: the file's bytes do not fit (a file size limit of 0 stands in for the disk).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    const std::string full = launcher_settings_write_problem(settings);
    // stderr through a pipe: gtest's capture file would not take a byte either.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int saved = ::dup(2);
    ::dup2(fds[1], 2);
    const bool cached = write_cached_path(dir.exe().c_str(), "bios.cfg", "/bios/SCPH1001.BIN");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fds[1]);
    char buf[512] = {};
    const ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    const std::string err = got > 0 ? std::string(buf, size_t(got)) : std::string();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(full.find("File too large"), std::string::npos) << full;
    EXPECT_FALSE(cached);
    EXPECT_NE(err.find("kestrovan: cannot write " + (dir.path / "bios.cfg").string() + ": File too large"),
              std::string::npos)
        << err;
    for (const auto& e : fs::directory_iterator(dir.path)) ADD_FAILURE() << "left behind: " << e.path();
}

// Something at settings.toml that is no regular file is left alone: no syntax error, nothing
// renamed, an older settings.toml.bad kept as it was (a real syntax error replaces it:
// UserSettings.SyntaxErrorMovesTheFileAsideAndChangesNothing).
TEST(LauncherPhase, SettingsThatAreNoFileAreLeftAlone) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        Folder d;
        const fs::path p = d.path / "settings.toml";
        c.make(p);
        const fs::path bad = d.write("settings.toml.bad", "[video\nan older broken file\n");
        LaunchConfig l = launch_in(d.path);
        StartupChoices choices;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        apply_user_settings(p, l, choices, false);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ((out + err).find("syntax error"), std::string::npos) << c.what << out << err;
        EXPECT_NE(err.find("kestrovan: " + p.string() + " ignored: not a regular file"), std::string::npos)
            << c.what << err;
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.what;
        // (A fifo renamed over it would block a plain read.)
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(bad))) << c.what << ": the older broken file was replaced";
        EXPECT_EQ(file_text(bad), "[video\nan older broken file\n") << c.what;
        EXPECT_FALSE(fs::exists(d.path / "settings.toml.bad.1")) << c.what;
    }

}

// The demo offers Vulkan: its game.toml says so and the launcher gets three renderer labels.
TEST(LauncherPhase, TheDemoOffersVulkan) {
    const KestrovanV4::GameConfig c = KestrovanV4::load_game_config(fs::path(KESTROVAN_DEMO_DIR) / "game.toml");
    EXPECT_TRUE(c.offer_vulkan);
    Folder dir;
    LaunchConfig l = launch_in(dir.path);
    l.offer_vulkan = c.offer_vulkan;
    g_settings.video.renderer = 2;
    ASSERT_EQ(run_phase(dir, l), RECOMP_LAUNCHER_PLAY);
    ASSERT_EQ(s_handed_info.renderer_label_count, 3);
    EXPECT_STREQ(s_handed_info.renderer_labels[2], "Vulkan");
    EXPECT_EQ(s_handed.renderer, 2);
}
