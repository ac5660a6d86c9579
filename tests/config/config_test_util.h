/*
 * Gives the config tests a throwaway project folder on disk, plus helpers for reading files,
 * catching exception text and rewriting strings. A test builds a TempProject, writes its input
 * files into it and hands the returned paths to the code under test. The folder is removed
 * together with that object.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kvtest {

// A fresh folder that is its own project root (it holds a .gitignore marker).
class TempProject {
public:
    TempProject() {
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = std::filesystem::temp_directory_path() /
                ("kv_config_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                 (info ? std::string(info->name()) : "x"));
        // A process id can come round again, so a folder left by a crashed run is cleared first.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        write(".gitignore", "");
    }
    ~TempProject() {
        // The error_code overload reports a failed cleanup without throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const auto p = root_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path root_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The message of the exception `f` throws, or "<no error>".
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // Stepping past the inserted text keeps a `to` that contains `from` from matching again.
    // `from` must not be empty.
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
    return s;
}

}  // namespace kvtest
