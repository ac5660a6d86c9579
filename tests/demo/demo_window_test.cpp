// The demo disc in a window, through the frontend's own vblank tick and presenters (software and
// OpenGL), with scripted pads: the memory card save and load. Screenshots taken through the
// program's screenshot path on every frame around the card load must hold the whole picture (a
// grab right after a card load was once seen with only the right-hand strip drawn).
#include <gtest/gtest.h>

#include "launcher/png_test_util.h"
// The implementation, once in this test.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "core/cpu_state.h"
#include "core/psx_scheduler.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "frontend_state.h"
#include "frontend_tick.h"
#include "gpu/gpu.h"
#include "host_frontend.h"
#include "demo/demo_boot.h"
#include "machine_init.h"
#include "screenshots.h"
#include "startup_config.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDemoDir = KESTROVAN_DEMO_DIR;
constexpr uint16_t kIdle = 0xFFFF, kCircle = 0x2000, kCross = 0x4000;
// Cross at 520 saves, Circle at 640 loads; the card is read over the frames after it.
constexpr int kSaveFrame = 520, kLoadFrame = 640, kLastShot = 680, kFrames = 690;

int s_frame;
fs::path s_shots;
std::vector<int> s_taken;
uint32_t s_seq;

fs::path shot_path(int frame) { return s_shots / ("frame_" + std::to_string(frame) + ".png"); }

void on_vblank() {
    ++s_frame;
    // A shot requested before the tick is taken by the frame it presents.
    if (present_shot_seq() != s_seq) {
        s_seq = present_shot_seq();
        s_taken.push_back(s_frame - 1);
    }
    if (s_frame >= kLoadFrame - 4 && s_frame <= kLastShot) present_shot_request(shot_path(s_frame).c_str());
    sdl_vblank_present_body();
    // After the tick's own input sampling, so the guest reads these.
    uint16_t pad = kIdle;
    if (s_frame >= kSaveFrame && s_frame < kSaveFrame + 10) pad = uint16_t(kIdle & ~kCross);
    if (s_frame >= kLoadFrame && s_frame < kLoadFrame + 10) pad = uint16_t(kIdle & ~kCircle);
    sio_set_pad_state_slot(0, pad);
    if (s_frame >= kFrames) psx_scheduler_escape(3, 0, 0);
}

// The share of lit pixels in each of eight upright strips of the 4:3 picture in the shot.
std::vector<double> lit_strips(const launcher_test::Png& s) {
    const int pw = s.h * 4 / 3, x0 = (s.w - pw) / 2;
    std::vector<double> out(8, 0.0);
    for (int i = 0; i < 8; ++i) {
        size_t lit = 0, all = 0;
        for (int y = 0; y < s.h; ++y)
            for (int x = x0 + i * pw / 8; x < x0 + (i + 1) * pw / 8; ++x, ++all) {
                const unsigned char* p = s.at(x, y);
                lit += p[0] > 24 || p[1] > 24 || p[2] > 24;
            }
        out[size_t(i)] = all ? double(lit) / double(all) : 0.0;
    }
    return out;
}

void run_windowed(int renderer, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "shots");
    s_shots = dir / "shots";
    s_frame = 0;
    s_taken.clear();
    s_seq = present_shot_seq();

    const KestrovanV4::GameConfig config = KestrovanV4::load_game_config(kDemoDir / "game.toml");
    LaunchConfig launch;
    apply_game_config(config, launch, &kGpuWsConfigSink);
    launch.state_dir = dir;
    g_settings.headless = 0;
    g_settings.video.renderer = renderer;
    g_settings.video.win_w = 640;
    g_settings.video.win_w_explicit = true;
    g_settings.video.vsync = 0;
    g_settings.frame_period_ms = 0;  // unpaced
    const MachineBoot boot = demo_machine_boot(kDemoDir);
    testing::internal::CaptureStdout();
    host_frontend_reset_for_boot();
    machine_boot_reset(boot);
    ASSERT_EQ(activate_bios_for_boot(boot.bios), 0);
    ASSERT_EQ(machine_init(boot, launch), 0);
    ASSERT_EQ(host_io_init(boot, launch), 0);
    CPUState cpu{};
    machine_final_setup(&cpu, boot, launch);
    gpu_set_vblank_callback(on_vblank);
    psx_scheduler_run(&cpu);
    gpu_set_vblank_callback(nullptr);
    memcard_flush_all();
    testing::internal::GetCapturedStdout();
    host_frontend_close_audio_and_pads();
    host_frontend_close_window();
}

}  // namespace

TEST(DemoWindow, ShotsAroundTheCardLoadHoldTheWholePicture) {
    const struct {
        const char* name;
        int renderer;
    } cases[] = {{"software", 0}, {"opengl", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::absolute(std::string("demo-window-") + c.name);
        run_windowed(c.renderer, dir);
        ASSERT_EQ(s_frame, kFrames);
        ASSERT_FALSE(s_taken.empty());
        // The save reached the card, so the load had something to read.
        std::ifstream in(dir / "card1.mcd", std::ios::binary);
        const std::string card((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(card.find("BAKVDM-00001DEMO"), std::string::npos);
        for (const int frame : s_taken) {
            const launcher_test::Png s(shot_path(frame).string());
            ASSERT_EQ(s.w, 640) << frame;
            ASSERT_EQ(s.h, 480) << frame;
            const std::vector<double> strips = lit_strips(s);
            for (size_t i = 0; i < strips.size(); ++i)
                EXPECT_GT(strips[i], 0.3) << "frame " << frame << ", strip " << i << " of 8 is mostly black";
        }
        std::printf("[demo window] %s: %zu shots from frame %d to %d\n", c.name, s_taken.size(), s_taken.front(),
                    s_taken.back());
    }
}
