/*
 * Turns argv into start-up choices and netplay settings in one left-to-right walk. Options with a
 * value move the loop's index past the words they use; path options do so through
 * take_path_argument, which can join several words. A repeated path option overwrites the earlier
 * value. A word that matches no option is reported if it starts with a dash, and otherwise serves
 * as the BIOS path if none has been named yet.
 */
#include "startup_cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "psx_netplay.h"

namespace {

// Looks at the entry itself and not at a link's target, so a dangling link still counts as
// existing. An error counts as absent.
bool names_existing_entry(const std::string& candidate) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && !ec;
}

void copy_address(char (&dst)[64], const char* src) {
    // Keeps at most 63 characters and cuts off the rest; strncpy adds no terminator when it fills
    // its limit.
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

// Options that take the next word; one written last has lost its value.
constexpr const char* kValueOptions[] = {"--bios",      "--game",       "--disc",       "--debug-port",
                                         "--memcard-dir", "--renderer", "--window-title", "--net-slot",
                                         "--net-input-player", "--net-bind", "--net-peer", "--net-delay",
                                         "--net-session-id"};

template <size_t N>
bool listed(const char* const (&names)[N], std::string_view word) {
    for (const char* n : names)
        if (word == n) return true;
    return false;
}

// These lists serve the warnings alone, while parse_command_line matches names itself, so a new
// option must be added in both places.
bool listed_option(std::string_view word) {
    static constexpr const char* kFlags[] = {"--launcher", "--no-launcher", "--headless", "--netplay"};
    return listed(kValueOptions, word) || listed(kFlags, word);
}

// Start-up goes on whatever the words; each one set aside is named on one line.
void warn_set_aside(const char* word) {
    // For --disc=a.cue the equals sign is at 6, so the hint printed is --disc a.cue. The part
    // before the sign must be a known option, else the word is reported as unrecognised.
    const std::string_view w(word);
    const size_t eq = w.find('=');
    if (eq != std::string_view::npos && listed_option(w.substr(0, eq))) {
        std::fprintf(stderr, "kestrovan: ignoring option %s (write its value as the next word: %.*s %s)\n", word,
                     int(eq), word, word + eq + 1);
    } else if (listed(kValueOptions, w)) {
        std::fprintf(stderr, "kestrovan: ignoring option %s: its value is missing\n", word);
    } else {
        std::fprintf(stderr, "kestrovan: ignoring unrecognised option %s\n", word);
    }
}

// The number of a numeric option: a word without digits reads as 0 and is named.
const char* number_word(const char* option, const char* word) {
    // strtoll leaves end at the start when it converts nothing. The word is returned unchanged, so
    // the caller's own conversion gives 0 for abc and 12 for 12x, the latter without a message.
    char* end = nullptr;
    (void)std::strtoll(word, &end, 10);
    if (end == word) std::fprintf(stderr, "kestrovan: %s takes a number; ignoring %s\n", option, word);
    return word;
}

}  // namespace

// Needs a word after index, which the callers ensure with their test of more. For --disc My
// Game.cue it tries My, then My Game.cue, and keeps the longest that exists, so paths split at
// spaces work without quotes.
std::string take_path_argument(int argc, char** argv, int& index) {
    const int first = index + 1;
    std::string candidate, match;
    int match_index = -1;
    for (int i = first; i < argc; ++i) {
        if (!candidate.empty()) candidate += ' ';
        candidate += argv[i];
        if (names_existing_entry(candidate)) {
            match = candidate;
            match_index = i;
        }
        if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) break;
    }
    // With no match one word is used, and the caller's loop reads the remaining words as arguments
    // of their own.
    if (match_index < 0) {
        index = first;
        return argv[first];
    }
    index = match_index;
    return match;
}

void parse_command_line(int argc, char** argv, StartupChoices& c, PsxNetplayConfig& net) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool more = i + 1 < argc;
        auto is = [&](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("--bios") && more) {
            c.bios_arg = take_path_argument(argc, argv, i);
            c.bios_named = true;
        } else if (is("--game") && more) {
            c.game = take_path_argument(argc, argv, i);
        } else if (is("--disc") && more) {
            c.disc = take_path_argument(argc, argv, i);
        } else if (is("--debug-port") && more) {
            (void)std::atoi(number_word(a, argv[++i]));  // accepted, unused
        } else if (is("--memcard-dir") && more) {
            c.memcard_dir = take_path_argument(argc, argv, i);
        } else if (is("--renderer") && more) {
            const char* r = argv[++i];
            if (!std::strcmp(r, "software")) c.renderer_override = 0;
            else if (!std::strcmp(r, "opengl")) c.renderer_override = 1;
            else if (!std::strcmp(r, "vulkan")) c.renderer_override = 2;
        } else if (is("--window-title") && more) {
            c.window_title = argv[++i];
        } else if (is("--launcher")) {
            c.launcher_forced = true;
        } else if (is("--no-launcher")) {
            c.launcher_suppressed = true;
        } else if (is("--headless")) {
            c.headless = true;
            c.launcher_suppressed = true;
        } else if (is("--netplay")) {
            net.enabled = 1;
        } else if (is("--net-slot") && more) {
            // Giving a netplay detail switches netplay on, so --netplay itself is then not needed.
            net.enabled = 1;
            net.slot = std::atoi(number_word(a, argv[++i]));
        } else if (is("--net-input-player") && more) {
            net.enabled = 1;
            net.input_player = std::atoi(number_word(a, argv[++i]));
        } else if (is("--net-bind") && more) {
            net.enabled = 1;
            copy_address(net.bind, argv[++i]);
        } else if (is("--net-peer") && more) {
            net.enabled = 1;
            copy_address(net.peer, argv[++i]);
        } else if (is("--net-delay") && more) {
            net.enabled = 1;
            net.input_delay = std::atoi(number_word(a, argv[++i]));
        } else if (is("--net-session-id") && more) {
            net.enabled = 1;
            net.session_id = static_cast<uint32_t>(std::strtoul(number_word(a, argv[++i]), nullptr, 10));
        } else if (a[0] == '-') {
            warn_set_aside(a);  // unknown options, "--x=y" forms and options missing their value
        } else if (!c.bios_named) {
            c.bios_arg = a;
            c.bios_named = true;
        } else {
            std::fprintf(stderr, "kestrovan: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
}
