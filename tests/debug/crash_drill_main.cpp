// A stand-in for the runtime's start-up around one guest program, for the crash drill: the real
// libraries and handlers, the guest harness instead of the BIOS and disc. Usage:
//   debug_crash_drill <program.exe> [card-folder]
// With a card folder, card 1 there gets a sector written before the run and the cards are flushed
// at exit, as the runtime does. Prints "running" once the guest runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "devices/memcard.h"
#include "harness/guest_harness.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    psx_crash_trace_install_handlers();
    freeze_heartbeat_start("psx-runtime");
    if (argc > 2) {
        memcard_init(argv[2]);
        uint8_t sector[128];
        for (int i = 0; i < 128; ++i) sector[i] = static_cast<uint8_t>(0xC0 + i);
        memcard_write_sector(0, 100, sector);
        std::atexit([] { memcard_flush_all(); });
    }
    static CPUState cpu;
    debug_server_set_cpu(&cpu);
    std::printf("running\n");
    const GuestRun r = guest_harness_run_exe_cpu(argv[1], ~uint64_t{0}, &cpu);
    std::printf("returned loaded=%d\n", r.loaded);
    return 0;
}
