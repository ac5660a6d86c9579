#include "startup_cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "psx_netplay.h"

namespace {

bool names_existing_entry(const std::string& candidate) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) && !ec;
}

void copy_address(char (&dst)[64], const char* src) {
    std::strncpy(dst, src, sizeof dst - 1);
    dst[sizeof dst - 1] = '\0';
}

}  // namespace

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
            (void)std::atoi(argv[++i]);  // accepted, unused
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
            net.enabled = 1;
            net.slot = std::atoi(argv[++i]);
        } else if (is("--net-input-player") && more) {
            net.enabled = 1;
            net.input_player = std::atoi(argv[++i]);
        } else if (is("--net-bind") && more) {
            net.enabled = 1;
            copy_address(net.bind, argv[++i]);
        } else if (is("--net-peer") && more) {
            net.enabled = 1;
            copy_address(net.peer, argv[++i]);
        } else if (is("--net-delay") && more) {
            net.enabled = 1;
            net.input_delay = std::atoi(argv[++i]);
        } else if (is("--net-session-id") && more) {
            net.enabled = 1;
            net.session_id = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // Unknown options, "--x=y" forms and options missing their argument.
        } else if (!c.bios_named) {
            c.bios_arg = a;
            c.bios_named = true;
        } else {
            std::fprintf(stderr, "kestrovan: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
}
