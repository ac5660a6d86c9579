#include "mix_machine.h"

#include <fstream>

#include "core/memory.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"
#include "harness/guest_harness.h"
#include "state/savestate.h"

uint32_t mix_exe_entry(const std::string& exe) {
    std::ifstream in(exe, std::ios::binary);
    in.seekg(0x10);
    uint32_t pc = 0;
    in.read(reinterpret_cast<char*>(&pc), 4);
    return pc;
}

bool mix_boot(CPUState* cpu, const std::string& exe, const std::string& cue, const std::string& cards,
              const std::string& states) {
    const uint32_t entry = mix_exe_entry(exe);
    guest_harness_boot(cpu, entry);
    cdrom_init(cue.c_str());
    if (!guest_harness_load_exe(cpu, exe)) return false;
    memcard_init_slots(cards.c_str(), nullptr);
    savestate_configure(states.c_str(), memory_get_bios_checksum(), entry, "", 0);
    return true;
}
