#pragma once
// The devices' entries in core: their rows in the device table, the ports the bus, the DMA
// channels, the interrupt controller and the interpreter reach them through, and the CD-ROM's
// notice of the game's start.
void devices_register_core_hooks();
