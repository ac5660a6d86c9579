#pragma once
// Helpers of the launcher model tests: a heap model, a temporary folder, small files.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"

namespace lm_test {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kv_lmodel_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

inline std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

inline RecompLauncherCGameInfo psx_game() {
    RecompLauncherCGameInfo g{};
    g.title = "Demo";
    g.system_label = "PLAYSTATION";
    g.players = 2;
    g.media_noun = "Disc";
    return g;
}

inline void write_size(const fs::path& p, size_t bytes) {
    std::ofstream f(p, std::ios::binary);
    if (bytes) {
        f.seekp(std::streamoff(bytes - 1));
        f.put('\0');
    }
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A PSX game description, a model and a 4 KiB disc file "game.cue" in a fresh folder.
struct MediaFixture {
    TempDir dir;
    std::string disc;
    RecompLauncherCGameInfo g = psx_game();
    std::unique_ptr<LauncherModel> m = new_model();
    MediaFixture() {
        disc = (dir.path / "game.cue").string();
        write_size(disc, 4096);
    }
    void init() { launcher_model_init(m.get(), nullptr, &g, disc.c_str()); }
};

// Polls the job until `done` holds; returns the number of polls. The stand-in jobs end at once or
// when the test opens their gate: the limit (120 s) only tells a job that never gets there.
template <typename Done>
int poll_until(LauncherModel* m, Done done) {
    int polls = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < end) {
        launcher_model_poll_prepare_disc(m);
        ++polls;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return polls;
}

// Polls the job until it ends.
inline int poll_until_idle(LauncherModel* m) {
    return poll_until(m, [m] { return !m->job_running; });
}

}  // namespace lm_test
