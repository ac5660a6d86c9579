#pragma once
// The whole machine running the state_mix guest program: its EXE loaded, a disc in the drive, the
// cards in their folder and the save-state slots configured in a states folder.
#include <cstdint>
#include <string>

struct CPUState;

uint32_t mix_exe_entry(const std::string& exe);
// At a vblank: whether the program is in the middle of `point` (cd, dma, card).
bool mix_point_busy(const std::string& point);
bool mix_boot(CPUState* cpu, const std::string& exe, const std::string& cue, const std::string& cards,
              const std::string& states);
