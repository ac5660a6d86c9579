#pragma once
// Shared by the diagnostics tests: a folder of one's own and Python's json module as the reader
// of the reports (an oracle nobody here wrote).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"

namespace debug_test {

namespace fs = std::filesystem;

// Runs the test in a fresh folder and returns to the old one afterwards.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    fs::path dir;

private:
    fs::path old_;
};

// python3 -c <script> <args...>; its stdout with the last newline removed.
std::string py(const std::string& script, const std::vector<std::string>& args);
// A value of a JSON file by a Python expression over `d` (the parsed file), printed with print().
std::string json_expr(const fs::path& file, const std::string& expr);
// The file's top-level keys in order, one per line.
std::string json_keys(const fs::path& file);
// Files of the folder whose names begin with prefix.
std::vector<std::string> files_with_prefix(const fs::path& dir, const std::string& prefix);
std::string read_text(const fs::path& p);

}  // namespace debug_test
