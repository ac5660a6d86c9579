#include "gpu/gpu_core_hooks.h"

#include "core/device_table.h"
#include "devices/gte.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_interp.h"
#include "gpu/gpu_snapshot.h"

void gpu_register_core_hooks() {
    g_gpu_ports = gpu_core_ports();
    gpu_ws_interp_register();
    g_gte_ws_hooks = {psx_ws_note_gte_project, gpu_ws_present_native_43, gpu_ws_precise_nclip_enabled,
                      gpu_pgxp_rederive_enable};
    psx_register_device(kDevGpu, {"gpu", nullptr, nullptr, nullptr, nullptr, gpu_snapshot_bytes,
                                  gpu_snapshot_write, gpu_snapshot_read, nullptr});
}
