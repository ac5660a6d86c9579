#pragma once
// The command line: start-up choices and the netplay options.
#include <optional>
#include <string>

struct PsxNetplayConfig;

struct StartupChoices {
    std::string bios_arg = "bios/SCPH1001.BIN";
    bool bios_named = false;  // --bios or a bare word chose the BIOS
    std::optional<std::string> game;         // --game
    std::optional<std::string> disc;         // --disc
    std::optional<std::string> memcard_dir;  // --memcard-dir
    int renderer_override = -1;              // 0 software, 1 OpenGL, 2 Vulkan
    std::optional<std::string> window_title;
    bool launcher_forced = false;
    bool launcher_suppressed = false;
    bool headless = false;
};

// Walks argv once. Path options take the longest run of words that, joined with single spaces,
// names an existing entry (or the single next word when none does). Unknown '-' words, options
// missing their value and numeric options given no number are named on stderr and ignored.
void parse_command_line(int argc, char** argv, StartupChoices& choices, PsxNetplayConfig& netplay);

// The joined path after the option at argv[index]; index is left on the last word used.
std::string take_path_argument(int argc, char** argv, int& index);
