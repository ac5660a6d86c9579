/*
 * Connects the GPU to core in one call: the port table goes to core, the widescreen hooks to the
 * interpreter and the GTE, and the device row gets the snapshot functions.
 */
#include "gpu/gpu_core_hooks.h"

#include "core/device_table.h"
#include "devices/gte.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_interp.h"
#include "gpu/gpu_snapshot.h"

void gpu_register_hooks() {
    g_gpu_ports = gpu_core_ports();
    gpu_ws_interp_register();
    // Assigns the whole struct, so hooks not named here fall back to their defaults.
    g_gte_ws_hooks = {.note_project = psx_ws_note_gte_project,
                      .present_native_43 = gpu_ws_present_native_43,
                      .precise_nclip = gpu_ws_precise_nclip_enabled,
                      .geometry_changed = gpu_pgxp_rederive_enable};
    psx_register_device(kDevGpu, {.name = "gpu",
                                  .snapshot_bytes = gpu_snapshot_bytes,
                                  .snapshot_write = gpu_snapshot_write,
                                  .snapshot_read = gpu_snapshot_read});
}
