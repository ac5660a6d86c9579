#pragma once
// The GPU's entries in core and the GTE: its row in the device table, the ports of the bus, the DMA
// channel 2 walker and the vblank, and the widescreen hooks of the interpreter and the GTE.
#include "core/device_ports.h"
#include "gpu/gpu.h"

// The GPU's functions as core's ports; inline, so that stand-ins of the same names fill them too.
inline GpuPorts gpu_core_ports() {
    return {.write_gp0 = gpu_write_gp0,
            .write_gp1 = gpu_write_gp1,
            .read_gpuread = gpu_read_gpuread,
            .read_gpustat = gpu_read_gpustat,
            .set_gp0_source = gpu_set_gp0_source,
            .set_linked_list_node = gpu_set_gp0_linked_list_node,
            .vblank_tick = gpu_vblank_tick,
            .vblank_clear_deferred_present = gpu_vblank_clear_deferred_present,
            .ws_begin_linked_list = gpu_ws_begin_linked_list,
            .ws_end_linked_list = gpu_ws_end_linked_list,
            .ws_prepass_linked_list = gpu_ws_prepass_linked_list,
            .ws_restore_linked_list_rank = gpu_ws_restore_linked_list_rank,
            .ws_validate_linked_list_header = gpu_ws_validate_linked_list_header};
}

void gpu_register_hooks();
