#pragma once
// Fills the lower layers' hook tables from the layers above them, so that the machine behaves as
// one: one registration function per library (memory_game_hooks_register for core's game rules,
// devices_register_hooks, gpu_register_hooks, state_register_hooks, debug_register_hooks,
// overlay_register_hooks, mods_register_hooks, netplay_register_hooks), called here and nowhere
// else, lowest layer first. Called once before the machine is initialised, by start-up and by
// whatever else runs the whole machine. The frontend above fills its own entries
// (frontend_register_hooks).
void machine_register_hooks();
