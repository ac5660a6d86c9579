#include "core/bios_hle.h"

#include "core/psx_bios_backend.h"

// Placeholder until the BIOS high-level emulation lands: always off, hook cleared.
void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
