#pragma once
// The machine boot of the in-process demo runs: our BIOS and the demo disc from the build.
#include "machine_init.h"

inline MachineBoot demo_machine_boot(const std::filesystem::path& demo_dir) {
    MachineBoot boot;
    boot.bios = KESTROVAN_OPENBIOS_BIN;
    boot.mounted_disc = demo_dir / "kvdemo.cue";
    boot.have_game_config = true;
    boot.argv0 = KESTROVAN_EXE;
    return boot;
}
