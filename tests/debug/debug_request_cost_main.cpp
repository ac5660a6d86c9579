// The emulation thread's side of a request, for instruction counts (callgrind): a booted headless
// machine with the server's rings runs ping and frame N times each (default 2,000) through the path
// the poll takes. Usage: valgrind --tool=callgrind --toggle-collect=debug_request_cost_loop
// debug_request_cost [N]
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/debug_server_rings.h"
#include "debug/debug_server_started.h"
#include "harness/guest_harness.h"

extern "C" __attribute__((noinline)) size_t debug_request_cost_loop(long n) {
    static const char* const kLines[] = {R"({"cmd":"ping","id":7})", R"({"cmd":"frame","id":8})"};
    size_t bytes = 0;
    for (long i = 0; i < n; ++i) {
        for (const char* line : kLines) {
            char* reply = nullptr;
            size_t len = 0;
            debug_server_run_line(line, &reply, &len);
            bytes += len;
            std::free(reply);
        }
    }
    return bytes;
}

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 2000;
    static CPUState cpu;
    debug_server_started_boot(&cpu);
    debug_request_cost_loop(1);  // first-use set-up (the command index) outside the count
    std::printf("%zu reply bytes\n", debug_request_cost_loop(n));
    return 0;
}
