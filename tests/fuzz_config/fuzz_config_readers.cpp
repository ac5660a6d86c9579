// libFuzzer harness: arbitrary bytes as game.toml, settings.toml, game_options.toml and a BIOS
// profile. The strict readers may throw std::exception (that is their error report); anything
// else, a crash or a sanitizer report is a bug.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "../fuzz/fuzz_scratch.h"

namespace {

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = fuzz_scratch("config");
        std::filesystem::create_directories(d);
        std::ofstream(d / ".gitignore");
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = work_dir() / "input.toml";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    try {
        const KestrovanV4::GameConfig c = KestrovanV4::load_game_config(path);
        (void)KestrovanV4::overlay_codegen_config_hash(c);
    } catch (const std::exception&) {
    }

    // Lenient: never throws. What we write must parse again, and a second save changes nothing
    // (the first may: a player-1 dead zone is also written as the shared one).
    const auto out = work_dir() / "out.toml";
    auto save_and_reload = [&](const KestrovanV4::UserSettings& s) {
        // The text save_user_settings writes, without its fsync (which would dominate the run time).
        std::ofstream(out, std::ios::binary | std::ios::trunc) << KestrovanV4::format_user_settings(s);
        KestrovanV4::UserSettings back = KestrovanV4::load_user_settings(out);
        if (back.had_syntax_error) std::abort();
        return back;
    };
    const KestrovanV4::UserSettings once = save_and_reload(KestrovanV4::load_user_settings(path));
    const KestrovanV4::UserSettings twice = save_and_reload(once);
    if (KestrovanV4::format_user_settings(twice) != KestrovanV4::format_user_settings(once)) std::abort();

    try {
        (void)KestrovanV4::load_game_options(path);
    } catch (const std::exception&) {
    }
    try {
        (void)KestrovanV4::load_bios_config(path);
    } catch (const std::exception&) {
    }
    return 0;
}
