// The real executable with --renderer vulkan on the demo disc, in a window of the test command's
// X server: on lavapipe it reports the device and the ready line and presents; with no Vulkan
// driver it says why and presents in software.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "harness/test_client_pace.h"
#include "runtime/run_exe.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    const char* name;
    const char* icd;  // VK_ICD_FILENAMES, or null to leave the machine's drivers
    bool vulkan;
};

TEST(VkRun, DemoDiscWithRendererVulkan) {
    const Case cases[] = {{"lavapipe", nullptr, true}, {"no driver", "/nonexistent/kestrovan_icd.json", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = runtime_test::install_dir(std::string("vk_run_") + (c.vulkan ? "on" : "off"));
        const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
        const std::string exe = (dir / "kestrovan").string(), cue = std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue";
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(120);
            if (chdir(dir.c_str()) != 0) _exit(121);
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            setenv("PSX_FPS_TELEMETRY", "1", 1);
            if (c.icd) setenv("VK_ICD_FILENAMES", c.icd, 1);
            execl(exe.c_str(), exe.c_str(), "--no-launcher", "--disc", cue.c_str(), "--renderer", "vulkan", static_cast<char*>(nullptr));
            _exit(122);
        }
        // Until the first frame-rate report (one second of presented frames), then a quit request.
        // The limit (120 s) only tells a run that never shows one.
        std::string log;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (log.find("[FPS] game:") == std::string::npos && std::chrono::steady_clock::now() < until &&
               waitpid(pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            test_client_pace();
            log = slurp(err);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        const std::string all = slurp(out) + slurp(err);
        if (all.find("SDL_CreateWindow failed: ") != std::string::npos) GTEST_SKIP() << "no display: " << all;
        EXPECT_NE(all.find("[FPS] game:"), std::string::npos) << all;
        if (c.vulkan) {
            EXPECT_NE(all.find("kestrovan: renderer = vulkan (vulkan)"), std::string::npos) << all;
            EXPECT_NE(all.find("kestrovan: vulkan: device = "), std::string::npos) << all;
            EXPECT_NE(all.find("kestrovan: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"),
                      std::string::npos)
                << all;
        } else {
            EXPECT_NE(all.find("kestrovan: vulkan: "), std::string::npos) << all;
            EXPECT_NE(all.find("presenting in software"), std::string::npos) << all;
            EXPECT_EQ(all.find("pipelines ready"), std::string::npos) << all;
            EXPECT_EQ(all.find("renderer = opengl"), std::string::npos) << all;
        }
    }
}

}  // namespace
