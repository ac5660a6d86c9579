#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// Guarded main-executable writes of the committed plan, checked when pc reaches the apply address.
void mod_runtime_on_dispatch(uint32_t pc);
// Vblank hook of every plugin of the committed plan.
void mod_runtime_on_vblank();
// Applies the committed plan's disc writes to one delivered sector, in place.
// raw: 1 for a 2352-byte raw sector, 0 for 2048 bytes of user data.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, size_t length);
// Function-entry plugins registered for pc.
void psx_mod_function_entry(CPUState* cpu, uint32_t pc);
