#include "gpu/gpu_core_hooks.h"

#include "core/device_ports.h"
#include "core/device_table.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"

void gpu_register_core_hooks() {
    g_gpu_ports = {gpu_write_gp0,
                   gpu_write_gp1,
                   gpu_read_gpuread,
                   gpu_read_gpustat,
                   gpu_set_gp0_source,
                   gpu_set_gp0_linked_list_node,
                   gpu_vblank_tick,
                   gpu_vblank_clear_deferred_present,
                   gpu_ws_begin_linked_list,
                   gpu_ws_end_linked_list,
                   gpu_ws_prepass_linked_list,
                   gpu_ws_restore_linked_list_rank,
                   gpu_ws_validate_linked_list_header};
    psx_register_device(kDevGpu, {"gpu", nullptr, nullptr, nullptr, nullptr, gpu_snapshot_bytes,
                                  gpu_snapshot_write, gpu_snapshot_read});
}
