#pragma once
// Fills core's hook points from every layer above it, so that the machine behaves as one: called
// once before the machine is initialised, by start-up and by whatever else runs the whole machine.
void machine_register_hooks();
