#pragma once

// Stops the run as a fatal fault; never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);
