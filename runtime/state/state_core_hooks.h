#pragma once
// The save-state layer's entries in core's hook points (the slot poll, the self-check's poll and
// query, the rewind poll, the boot-state capture at game start) and its overlays in the GPU's
// presenters (the slot menu, the rewind strip).
void state_register_hooks();
