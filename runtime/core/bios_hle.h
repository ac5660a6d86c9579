#pragma once

// BIOS high-level emulation: kernel-call tier and boot skip.
void psx_bios_hle_configure(int kernel_calls, int boot_skip);
