// The OpenBIOS backend's two dispatch entries and the registry of linked backends.
#include "bios/openbios_backend.h"

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc) {
    psx_dispatch_table_run(cpu, pc, 0, OpenBIOS_dispatch_table, OpenBIOS_dispatch_table_count);
}

void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_dispatch_table_run(cpu, pc, ret, OpenBIOS_dispatch_table, OpenBIOS_dispatch_table_count);
}

const PsxBiosBackend* const psx_bios_registry[] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_registry_count = 1;

namespace {
// The compiled BIOS returns to the dispatcher on every call; say so before start-up runs.
struct CpsModeMark {
    CpsModeMark() { psx_cps_mark_bios_ctor(); }
} s_cps_mode_mark;
}  // namespace
