#pragma once
// Shared by the launcher's binds tests: a fresh folder per test, whole-file reads and writes, the
// hand-made golden files, and stderr captured around a call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace binds_test
