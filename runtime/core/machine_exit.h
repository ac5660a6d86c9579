#pragma once
// The one way the machine ends the process itself: the line as given on stderr (a newline
// added), status 1. For faults of what the machine was given (the ROM file, the image record, an
// opcode the GTE does not have) rather than the guest faults psx_fatal reports: no crash report,
// nothing halts. Its own file, so that tests standing in for core's trace hooks can link it.
[[noreturn]] void psx_exit_failure(const char* line);
// The same with the line formatted.
[[noreturn]] __attribute__((format(printf, 1, 2))) void psx_exit_failuref(const char* fmt, ...);
