#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

// Headless machine for guest test programs: a synthetic 512 KiB ROM whose reset vector is a
// jump stub into RAM (0xBFC00180 jumps to the RAM vector 0x80000080), a BIOS backend with an
// empty table, so every PC is interpreted, and the real devices.

// Boots the PS-X EXE and runs the scheduler until the program returns to pc 0, stores
// GUEST_DONE_MAGIC at 0x801FF000 (noticed at the next vblank) or max_cycles pass. Copies 2 MiB of RAM out.
bool guest_harness_run_exe(const std::string& exe_path, uint64_t max_cycles, std::vector<uint8_t>& ram_out);
bool guest_run_exe_until_done(const std::string& exe_path, uint64_t max_cycles);

// Finer control for core tests.
struct GuestRun {
    bool loaded = false;    // the EXE was read and placed in RAM
    bool done = false;      // the result word holds GUEST_DONE_MAGIC
    bool returned = false;  // the top-level dispatch ended (program returned to pc 0)
    uint64_t cycles = 0;    // guest cycle count when the run stopped
};
// Machine reset with the harness ROM; the CPU record is bound and at the reset vector.
void guest_harness_boot(CPUState* cpu, uint32_t entry_pc);
// Loads a PS-X EXE into RAM (marking its text as loaded code); sets sp/gp; returns the entry PC or 0.
uint32_t guest_harness_load_exe(CPUState* cpu, const std::string& exe_path);
// Boot for the EXE's entry, then load it (RAM can be set up before guest_harness_run); 0 on failure.
uint32_t guest_harness_boot_exe(CPUState* cpu, const std::string& exe_path);
// Runs the scheduler loop on a booted machine.
GuestRun guest_harness_run(CPUState* cpu, uint64_t max_cycles);
// Boot + load + run in one call; the CPU record stays for inspection.
GuestRun guest_harness_run_exe_cpu(const std::string& exe_path, uint64_t max_cycles, CPUState* cpu);
// The same with a disc image in the CD-ROM drive (cdrom_init after the machine reset).
GuestRun guest_harness_run_exe_with_disc(const std::string& exe_path, const std::string& disc_path,
                                         uint64_t max_cycles, CPUState* cpu);
uint32_t guest_harness_ram_word(uint32_t address);
std::string guest_harness_exe_path(const char* name);  // KESTROVAN_GUEST_DIR/<name>.exe

constexpr uint32_t kGuestResultAddr = 0x801FF000;
constexpr uint32_t kGuestDoneMagic = 0x600DD0E5;
