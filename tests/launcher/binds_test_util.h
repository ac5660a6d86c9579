#pragma once
// Shared by the launcher's binds tests: a fresh folder per test, whole-file reads and writes, the
// hand-made golden files, and stderr captured around a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

#include "runtime/input_test_util.h"

namespace binds_test {

using input_test::read_text;
using input_test::TempDir;
using input_test::write_text;
namespace fs = std::filesystem;

inline std::string golden(const char* name) {
    return read_text(fs::path(KESTROVAN_SOURCE_DIR) / "tests/launcher/golden" / name);
}

// Runs fn with stdout and stderr captured; returns stderr.
template <typename F>
std::string quietly(F&& fn) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    fn();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

// Temporaries a replacing writer might have left beside the file.
inline int leftover_temporaries(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().filename().string().find(".kvtmp-") != std::string::npos;
    return n;
}

// A launcher model (large: kept on the heap) initialised for a game of `players` players on the
// console whose label is `system_label`.
struct TestModel {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    RecompLauncherCGameInfo info{};
    explicit TestModel(int players = 8, const char* system_label = "PLAYSTATION") {
        info.title = "Demo";
        info.system_label = system_label;
        info.players = players;
        info.pad_modes_offered = 1;
        info.analog_allowed = 1;
        launcher_model_init(m.get(), nullptr, &info, nullptr);
    }
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

}  // namespace binds_test
