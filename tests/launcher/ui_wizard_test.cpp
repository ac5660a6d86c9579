// The first-run wizard with stand-in host operations: the toolchain page hands over to the media
// page through the toolchain job, a track image draws the warning, a job that reports no fraction
// pulses the bar, and a rebuild that asks for a restart ends the launcher with exit code 3.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "launcher_test_util.h"
#include "ui_test_util.h"

using namespace launcher_test;
using namespace ui_test;

namespace {

std::atomic<int> s_toolchain_jobs{0};
std::atomic<int> s_release{1};  // stand-in jobs wait while it is 0

int toolchain_missing() { return 0; }
int ensure_ok(int, const char*, char*, size_t, HostProgressFn, void*) {
    ++s_toolchain_jobs;
    return 1;
}

int prepare_logs_only(const char* input, char* out, size_t n, char*, size_t, HostProgressFn progress, void* user) {
    while (!s_release) {
        progress(user, "compiling", -1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::snprintf(out, n, "%s", input);
    return 1;
}

int rebuild_ok(const char* input, char* out, size_t n, char*, size_t, HostProgressFn, void*) {
    std::snprintf(out, n, "%s.product", input);
    return 1;
}

struct Wizard {
    TempDir dir{"ui_wizard"};
    RecompLauncherCGameInfo info = psx_info();
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string disc;
    HeadlessUi ui;
    Wizard() {
        disc = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        info.generate_block_present = 1;
        info.generate_offered = 1;
        info.prepare_generate = prepare_logs_only;
        info.rebuild_game = rebuild_ok;
        s_release = 1;
    }
    void init(const char* rom) { launcher_model_init(m.get(), nullptr, &info, rom); }
    // Frames until the job ends (each frame polls it); the limit (120 s) only tells a job that
    // never ends.
    void run_job() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (m->job_running && std::chrono::steady_clock::now() < end) {
            ui.frame(m.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ui.frames(m.get(), 2);
    }
    bool shows(const char* popup, const char* label) { return ui.find(m.get(), popup, label).x >= 0; }
};

}  // namespace

TEST(LauncherWizard, ToolchainPageThenMediaPage) {
    Wizard w;
    w.info.toolchain_step = 1;
    w.info.toolchain_is_ready = toolchain_missing;
    w.info.ensure_toolchain = ensure_ok;
    s_toolchain_jobs = 0;
    w.init(nullptr);
    ASSERT_TRUE(w.m->setup_open);
    w.ui.frames(w.m.get(), 2);
    ASSERT_NE(HeadlessUi::window("First-run setup"), nullptr);
    EXPECT_TRUE(w.shows("First-run setup", "Next##tc_next"));
    EXPECT_FALSE(w.shows("First-run setup", "Browse Disc##setup"));
    ASSERT_TRUE(w.ui.click_item(w.m.get(), "First-run setup", "Next##tc_next"));
    w.run_job();
    EXPECT_EQ(s_toolchain_jobs.load(), 1);
    EXPECT_TRUE(w.m->setup_open);
    EXPECT_TRUE(w.shows("First-run setup", "Browse Disc##setup"));
    EXPECT_FALSE(w.shows("First-run setup", "Next##tc_next"));
    // "Back" returns to the toolchain page.
    ASSERT_TRUE(w.ui.click_item(w.m.get(), "First-run setup", "Back"));
    EXPECT_TRUE(w.shows("First-run setup", "Next##tc_next"));
    // "Quit" ends the launcher as closed from any page.
    ASSERT_TRUE(w.ui.click_item(w.m.get(), "First-run setup", "Quit"));
    EXPECT_EQ(w.m->exit_code, 2);
}

TEST(LauncherWizard, TrackImageWarning) {
    Wizard w;
    const struct {
        const char* name;
        const char* shown;  // the extension in the warning, or null for none
    } cases[] = {
        {"track.BIN", ".BIN"},     {"track.img", ".img"},   {"game.cue", nullptr},
        {"game.bin.cue", nullptr}, {"dir.bin/game", nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(w.dir.root / "dir.bin");
        const std::string path = w.dir.write(c.name, std::string(4096, '\0'));
        w.init(path.c_str());
        char text[256] = "";
        EXPECT_EQ(setup_track_image_warning(w.m.get(), text, sizeof text), c.shown != nullptr) << c.name;
        if (c.shown) {
            EXPECT_NE(std::string(text).find(std::string("(") + c.shown + ")"), std::string::npos) << text;
        }
    }
}

// Start-up hands the launcher the data track of the cue sheet that --disc or disc.cfg names: the
// setup shows the cue sheet and Generate is given the cue sheet (which is what setup remembers);
// a track file no cue sheet names stays as it is.
TEST(LauncherWizard, TrackOfACueSheetIsTheCueSheet) {
    Wizard w;
    std::string remembered;
    w.info.persist_user = &remembered;
    w.info.persist_setup = [](void* user, const char* disc, const char*) {
        *static_cast<std::string*>(user) = disc ? disc : "";
        return 0;
    };
    const std::string track = w.dir.write("game.bin", std::string(2352 * 16, '\0'));
    w.init(track.c_str());
    ASSERT_TRUE(w.m->rom_selected);
    EXPECT_TRUE(std::filesystem::equivalent(w.m->rom_path, w.disc)) << w.m->rom_path;
    EXPECT_STREQ(w.m->rom_name, "game.cue");
    char text[256] = "";
    EXPECT_FALSE(setup_track_image_warning(w.m.get(), text, sizeof text)) << text;
    launcher_model_start_prepare_disc(w.m.get(), w.m->rom_path);
    w.run_job();
    ASSERT_FALSE(remembered.empty());
    EXPECT_TRUE(std::filesystem::equivalent(remembered, w.disc)) << remembered;
    EXPECT_TRUE(std::filesystem::equivalent(launcher_model_rom_path(w.m.get()), w.disc));

    const std::string other = w.dir.write("other.bin", std::string(2352 * 16, '\0'));
    launcher_model_set_rom(w.m.get(), other.c_str());
    EXPECT_EQ(std::string(w.m->rom_path), other);
    EXPECT_TRUE(setup_track_image_warning(w.m.get(), text, sizeof text));
}

TEST(LauncherWizard, PulseRestartsEvery51Frames) {
    Wizard w;
    w.init(nullptr);
    s_release = 0;
    launcher_model_start_prepare_disc(w.m.get(), w.disc.c_str());
    ASSERT_TRUE(w.m->job_running);
    // The progress modal replaces the wizard while the job runs.
    w.ui.frame(w.m.get());
    EXPECT_NE(HeadlessUi::window("Setup progress"), nullptr);
    EXPECT_EQ(HeadlessUi::window("First-run setup"), nullptr);
    // Wait until the job has reported its first log line (fraction -1).
    while (w.m->job_status[0] != 'c') w.ui.frame(w.m.get());
    std::vector<int> restarts;
    for (int frame = 1; frame <= 160; ++frame) {
        const float before = w.m->job_spinner;
        w.ui.frame(w.m.get());
        ASSERT_LT(w.m->job_progress, 0.0f);
        if (w.m->job_spinner < before) restarts.push_back(frame);
    }
    s_release = 1;
    w.run_job();
    ASSERT_GE(restarts.size(), 3u);
    for (size_t i = 1; i < restarts.size(); ++i) EXPECT_EQ(restarts[i] - restarts[i - 1], 51);
}

TEST(LauncherWizard, RebuildAskingForRestartEndsWithExitCode3) {
    Wizard w;
    w.info.auto_build = 1;
    w.info.restart_after_build = 1;
    w.info.generate_required = 1;
    w.init(nullptr);
    launcher_model_set_rom(w.m.get(), w.disc.c_str());
    w.ui.frames(w.m.get(), 2);
    ASSERT_TRUE(w.ui.click_item(w.m.get(), "First-run setup", "Generate & rebuild\xE2\x80\xA6##generate"));
    w.run_job();
    EXPECT_EQ(w.m->exit_code, 3);
    EXPECT_EQ(std::string(w.m->relaunch_path), w.disc + ".product");
    // A relaunch is pending: setup does not finish by itself.
    EXPECT_TRUE(w.m->setup_open);
}
