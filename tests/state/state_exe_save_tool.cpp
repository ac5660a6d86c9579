// The save side of a round trip into the real executable, as its own process: the machine is set
// up by the executable's own start-up code from an install folder (its game.toml, BIOS, cards and
// state folder), the state_mix program is put straight into RAM (the BIOS does not take part:
// the program never calls it), slot 0 is saved through the request and the poll when POINT is
// busy, and the program runs on to its end.
//
//   state_exe_save_tool DIR EXE DISC POINT MIN_FRAME OUT
//
// OUT gets what the exit trace of a run to the same end shows: "pc", "ra" and "sp" lines, then
// the 40 words from sp - 64 as "ADDR VALUE" (the program's round log).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/cpu_state.h"
#include "core/psx_scheduler.h"
#include "gpu/gpu.h"
#include "harness/guest_harness.h"
#include "mix_machine.h"
#include "runtime/disc_resolve.h"
#include "runtime/frontend_state.h"
#include "runtime/host_frontend.h"
#include "runtime/machine_init.h"
#include "runtime/startup_config.h"
#include "state/savestate.h"

namespace {

namespace fs = std::filesystem;

CPUState s_cpu;
int s_frame, s_save_from, s_requested;
std::string s_point;

void on_vblank() {
    sdl_vblank_present();  // what the executable does at every vblank
    ++s_frame;
    if (!s_requested && s_frame >= s_save_from && mix_point_busy(s_point)) {
        std::fprintf(stderr, "tool: save requested at frame %d with %s busy\n", s_frame, s_point.c_str());
        s_requested = savestate_request_save(0);
    }
}

int write_end(const char* path) {
    std::ofstream out(path);
    char line[64];
    std::snprintf(line, sizeof line, "pc %08X\nra %08X\nsp %08X\n", s_cpu.pc, s_cpu.r[31], s_cpu.r[29]);
    out << line;
    const uint32_t start = (s_cpu.r[29] - 64) & ~3u;
    for (uint32_t i = 0; i < 40; ++i) {
        std::snprintf(line, sizeof line, "%08X %08X\n", start + 4 * i, guest_harness_ram_word(start + 4 * i));
        out << line;
    }
    std::fprintf(stderr, "tool: the program ended after %d frames\n", s_frame);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: see the comment at the top of state_exe_save_tool.cpp\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const fs::path argv0 = dir / "kestrovan";
    s_point = argv[4];
    s_save_from = std::atoi(argv[5]);
    g_settings.headless = 1;

    LaunchConfig launch;
    apply_game_config(KestrovanV4::load_game_config(dir / "game.toml"), launch);
    launch.state_dir = dir;
    MachineBoot boot;
    boot.bios = dir / "bios" / "openbios.bin";
    boot.mounted_disc = resolve_disc_for_runtime(launch.selected_disc, argv[3], launch.game_id, argv0.c_str());
    boot.have_game_config = true;
    boot.argv0 = argv0.c_str();
    machine_boot_reset(boot);
    if (activate_bios_for_boot(boot.bios) || machine_init(boot, launch) || host_io_init(boot, launch)) return 2;
    gpu_set_vblank_callback(on_vblank);
    machine_final_setup(&s_cpu, boot, launch);
    s_cpu.pc = guest_harness_load_exe(&s_cpu, argv[2]);
    if (!s_cpu.pc) return 2;

    psx_scheduler_run(&s_cpu);
    savestate_wait_writes();
    if (!savestate_last_save_pc() || psx_return_to_lobby_requested()) return 4;
    return write_end(argv[6]);
}
