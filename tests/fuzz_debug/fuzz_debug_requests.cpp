// libFuzzer harness over the debug server's request path and its real command handlers, on a
// booted headless machine with the server's rings and recorders as a started server has them (no
// socket: the requests go in as the poll hands them over). The first byte picks the form: most
// inputs name a command of the table and append the rest as its keys, so every handler is reached
// from the start; the others are raw lines for the name and key readers. Files the commands write
// land in a folder of the harness's own (a fuzz scratch folder: removed when the process exits, and
// a crashed job's by the next process to start); nothing may be written outside it. The folder also
// holds the program's own files (registered as start-up registers them), which no input may touch.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_files.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_server_started.h"
#include "harness/guest_harness.h"
#include "../fuzz/fuzz_scratch.h"

namespace {
CPUState s_cpu;
std::vector<const char*> s_names;  // the table's commands, less the one that ends the process
std::filesystem::path s_dir;

// The program's own files: a replaced file has another inode, a rewritten one another time or size.
const char* const kOwnFiles[] = {"kestrovan",   "tools/run.sh",       "bios/openbios.bin", "disc.cue",         "disc.bin",
                                 "audio.bin",   "game.toml",          "mods/pkg/mod.bin", "cache/index.json",
                                 "cards/card1.mcd"};
struct stat s_own[std::size(kOwnFiles)];

void lay_out_own_files() {
    const std::string elf("\x7f" "ELF\x02\x01\x01", 7);
    const std::pair<const char*, std::string> files[] = {
        {"kestrovan", elf + std::string(57, '\0')},
        {"tools/run.sh", "#!/bin/sh\n"},
        {"bios/openbios.bin", std::string(512, 'B')},
        {"disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                     "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"},
        {"disc.bin", std::string(2352, 'D')},
        {"audio.bin", std::string(2352, 'A')},
        {"game.toml", "[game]\n"},
        {"mods/pkg/mod.bin", "M"},
        {"cache/index.json", "{}"},
        {"cards/card1.mcd", std::string(1024, 'C')},
    };
    for (const auto& [name, bytes] : files) {
        if (const std::filesystem::path parent = std::filesystem::path(name).parent_path(); !parent.empty())
            std::filesystem::create_directories(parent);
        std::ofstream(name, std::ios::binary) << bytes;
    }
    const std::filesystem::path d = std::filesystem::current_path();
    debug_files_protect({.bios = d / "bios/openbios.bin", .stock_disc = d / "disc.bin", .mounted_disc = d / "disc.bin",
                         .game_config = d / "game.toml", .mods = d / "mods",
                         .shard_cache = d / "cache", .exe_dir = d});
    for (size_t i = 0; i < std::size(kOwnFiles); ++i)
        if (::lstat(kOwnFiles[i], &s_own[i]) != 0) std::abort();
}

bool own_files_intact() {
    for (size_t i = 0; i < std::size(kOwnFiles); ++i) {
        struct stat st {};
        if (::lstat((s_dir / kOwnFiles[i]).c_str(), &st) != 0 || st.st_ino != s_own[i].st_ino ||
            st.st_size != s_own[i].st_size || st.st_mtim.tv_sec != s_own[i].st_mtim.tv_sec ||
            st.st_mtim.tv_nsec != s_own[i].st_mtim.tv_nsec)
            return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    debug_server_started_boot(&s_cpu);
    for (const DebugCommand& c : debug_server_command_table())
        if (std::strcmp(c.name, "quit") != 0) s_names.push_back(c.name);
    s_dir = fuzz_scratch("debug");
    std::filesystem::remove_all(s_dir);
    if (!std::filesystem::create_directories(s_dir)) std::abort();
    std::filesystem::current_path(s_dir);
    lay_out_own_files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size) return 0;
    std::string line;
    const uint8_t form = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (form < 224 && size >= 2) {
        line = std::string("{\"cmd\":\"") + s_names[(size_t(form) << 8 | data[1]) % s_names.size()] + "\",";
        rest.erase(0, 1);
    }
    line += rest;
    // The I/O thread's line: at most 8,191 bytes up to the first newline, one CR before it dropped.
    if (const size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    if (line.size() > 8191) line.resize(8191);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.c_str();  // the request ends at its first NUL, as the hand-over copies it
    char* reply = nullptr;
    size_t len = 0;
    debug_server_run_line(line.c_str(), &reply, &len);
    if (reply && std::strlen(reply) != len) std::abort();  // no NUL inside a reply
    std::free(reply);
    if (std::filesystem::current_path() != s_dir) std::abort();  // a command left the folder
    if (!own_files_intact()) std::abort();                        // a command replaced one of the program's files
    return 0;
}
