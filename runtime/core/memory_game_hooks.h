#pragma once
// Behaviour of the bus and the interrupt path that belongs to the one game this runtime is built
// for and to the BIOS image it runs with, not to the console. memory_game_hooks_register() fills
// the hook points the bus and the interrupt path declare; a port to another game drops the call.
void memory_game_hooks_register();
