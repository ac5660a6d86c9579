#pragma once
// The orderly end of a run: the exit trace, the end-of-run lines and the runtime stop.
#include <filesystem>
#include <string>

struct CPUState;

// Stops netplay, rewind, flushes the cards, finishes overlay capture, closes audio and pads,
// stops the debug server. Leaves the window, the presenter and SDL to the caller.
void shutdown_runtime();
// The exit trace text for the final CPU state and the function-trace ring.
std::string format_exit_trace(CPUState* cpu);
// Writes the exit trace atomically under its own name (a link there is replaced, never followed);
// false when it could not be written.
bool write_exit_trace(const std::filesystem::path& path, CPUState* cpu);
// After the guest's top-level dispatch returned: exit trace, optional halt, the end lines,
// shutdown and the window's end. Returns the exit status.
int finish_run(CPUState* cpu);
