#pragma once
#include <cstddef>
#include <cstdint>

// Freeze dumps: "psx_freeze_dump_<backend>_<epoch>_<seq>.json" in the current folder, holding the
// machine's counters and the debug server's rings. This build writes one kind, the fatal dump.

// Sets the backend tag of the file name and the "backend" member (at most 31 characters; a null
// or empty tag is ignored). Characters other than letters, digits, '.', '_' and '-' become '_'.
void freeze_heartbeat_start(const char* tag);
// Writes the fatal dump once per process (later calls do nothing). The reason is not recorded.
void freeze_heartbeat_fatal_dump(const char* reason);
// The same from a signal handler: the dump is streamed to a temporary with signal-safe calls.
void freeze_heartbeat_fatal_dump_from_signal();
// "psx_freeze_dump_%s_%lld_%u.json"; 1 when it fits (0 < length < size), else 0.
int freeze_dump_format_path(char* buf, size_t size, const char* tag, long long epoch, uint32_t seq);

// Wedge kinds: 1 hard_freeze, 2 reentry_storm, 3 slow_frames, 4 fatal, 5 spin_freeze.
const char* freeze_wedge_kind_name(uint32_t kind);
void freeze_heartbeat_reset_for_tests();
