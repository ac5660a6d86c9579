#include "gpu/gpu_core_hooks.h"

#include "core/device_table.h"
#include "gpu/gpu_snapshot.h"

void gpu_register_core_hooks() {
    g_gpu_ports = gpu_core_ports();
    psx_register_device(kDevGpu, {"gpu", nullptr, nullptr, nullptr, nullptr, gpu_snapshot_bytes,
                                  gpu_snapshot_write, gpu_snapshot_read});
}
