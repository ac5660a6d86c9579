#pragma once
// The GPU's entries in core: its row in the device table and the ports of the bus, the DMA
// channel 2 walker and the vblank.
void gpu_register_core_hooks();
