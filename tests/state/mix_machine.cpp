#include "mix_machine.h"

#include <fstream>

#include "../../guest/tests/state/state_link.h"
#include "core/dma.h"
#include "core/dma_debug.h"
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

bool mix_point_busy(const std::string& point) {
    if (point == "cd") return cdrom_data_read_active() != 0;
    // A vblank never falls inside a card transfer (it waits for the transfer), so the request
    // goes in while the program waits for the vblank that starts its card reads.
    if (point == "card")
        return guest_harness_ram_word(kGuestResultAddr + 4 * STATE_RES_PHASE) == STATE_PHASE_VBLANK &&
               guest_harness_ram_word(kGuestResultAddr + 4 * STATE_RES_LOOPS) > 0;
    DmaStateReport r{};
    dma_debug_get_state(&r);
    for (const auto& ch : r.ch)
        if (ch.active) return true;
    return false;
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
