// libFuzzer harness over the debug server's request path and its real command handlers, on a
// booted headless machine with the server's rings and recorders as a started server has them (no
// socket: the requests go in as the poll hands them over). The first byte picks the form: most
// inputs name a command of the table and append the rest as its keys, so every handler is reached
// from the start; the others are raw lines for the name and key readers. Files the commands write
// land in a folder of the harness's own; nothing may be written outside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_server_started.h"
#include "harness/guest_harness.h"

namespace {
CPUState s_cpu;
std::vector<const char*> s_names;  // the table's commands, less the one that ends the process
std::filesystem::path s_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    debug_server_started_boot(&s_cpu);
    for (const DebugCommand& c : debug_server_command_table())
        if (std::strcmp(c.name, "quit") != 0) s_names.push_back(c.name);
    std::string templ = (std::filesystem::temp_directory_path() / "kv_fuzz_debug.XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    s_dir = templ;
    std::filesystem::current_path(s_dir);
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
    return 0;
}
