// The real executable with --renderer vulkan on the demo disc, in a window of the test command's
// X server: on lavapipe it reports the device and the ready line and presents; with no Vulkan
// driver it says why and presents in software.
#include <gtest/gtest.h>

#include <string>

#include "runtime/run_exe.h"

namespace {

using runtime_test::run_kestrovan;

struct Case {
    const char* name;
    const char* icd;  // VK_ICD_FILENAMES, or null to leave the machine's drivers
    bool vulkan;
};

TEST(VkRun, DemoDiscWithRendererVulkan) {
    const Case cases[] = {{"lavapipe", nullptr, true}, {"no driver", "/nonexistent/kestrovan_icd.json", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = runtime_test::install_dir(std::string("vk_run_") + (c.vulkan ? "on" : "off"));
        std::vector<std::pair<std::string, std::string>> env = {{"SDL_AUDIO_DRIVER", "dummy"},
                                                                {"PSX_FPS_TELEMETRY", "1"}};
        if (c.icd) env.push_back({"VK_ICD_FILENAMES", c.icd});
        const std::string cue = std::string(KESTROVAN_DEMO_DIR) + "/kvdemo.cue";
        // Killed after a few seconds: the first frame-rate report comes after one second of frames.
        const runtime_test::ExeRun r = run_kestrovan(dir, {"--disc", cue, "--renderer", "vulkan"}, env, 6);
        const std::string all = r.out + r.err;
        if (all.find("SDL_CreateWindow failed") != std::string::npos) GTEST_SKIP() << "no display: " << r.err;
        EXPECT_NE(r.err.find("[FPS] game:"), std::string::npos) << all;
        if (c.vulkan) {
            EXPECT_NE(all.find("kestrovan: renderer = vulkan (vulkan)"), std::string::npos) << all;
            EXPECT_NE(all.find("kestrovan: vulkan: device = "), std::string::npos) << all;
            EXPECT_NE(all.find("kestrovan: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"),
                      std::string::npos)
                << all;
        } else {
            EXPECT_NE(all.find("kestrovan: vulkan: "), std::string::npos) << all;
            EXPECT_EQ(all.find("pipelines ready"), std::string::npos) << all;
            EXPECT_EQ(all.find("renderer = opengl"), std::string::npos) << all;
        }
    }
}

}  // namespace
