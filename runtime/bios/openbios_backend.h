/*
 * Declares the tables and dispatch entry points of the built-in BIOS backend, so that other code
 * can refer to them without including the sources that define them.
 */
#pragma once
#include <cstdint>

#include "core/cpu_state.h"
#include "core/psx_bios_backend.h"

// The built-in OpenBIOS backend: generated tables plus OpenBIOS_dispatch.cpp.
extern const PsxBiosBackend OpenBIOS_psx_bios_backend;
extern const PsxBiosImage OpenBIOS_psx_bios_image;
extern const PsxBiosKernelBody OpenBIOS_psx_bios_kernel_bodies[];
extern const DispatchEntry OpenBIOS_dispatch_table[];
extern const uint32_t OpenBIOS_dispatch_table_count;
void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);
