#pragma once
// A recording stand-in for the runtime that generated BIOS code calls: every
// call is appended to a log as one line, memory is a flat 2 MiB RAM plus the ROM.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu_state.h"

namespace bios_fake {

extern std::vector<std::string> g_log;
extern std::vector<uint8_t> g_ram;  // 2 MiB, physical addresses
extern std::vector<uint8_t> g_rom;  // 512 KiB at 0x1FC00000
extern int g_syscall_result;        // what psx_syscall returns

void reset(CPUState& cpu);
uint32_t read32(uint32_t address);

}  // namespace bios_fake
