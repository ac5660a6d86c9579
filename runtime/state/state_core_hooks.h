#pragma once
// The save-state layer's entries in core's hook points: the slot poll, the self-check's poll and
// query, the rewind poll and the boot-state capture at game start.
void state_register_core_hooks();
