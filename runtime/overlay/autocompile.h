#pragma once
// Autocompile and the code provider: the one provider "gcc" whose entries are the autocompile
// functions. A run never starts in this build (request refuses); the stored command, the poll's
// back-off, the status report and the toolchain check are complete.
#include <cstdint>

struct CodeProvider {
    const char* name;
    int (*configured)();
    int (*request)();
    int (*busy)();
    void (*poll_main)();
};

const CodeProvider* code_provider_init(const char* backend, int gcc_available);
const CodeProvider* code_provider_active();

void autocompile_configure(const char* command, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path);
int autocompile_configured();
int autocompile_request();
int autocompile_busy();
void autocompile_poll_main();
int autocompile_toolchain_available();
// Why compiling code shards at run time is degraded, or null while it is healthy.
const char* autocompile_degraded_reason();
void autocompile_status_json(char* out, int size);
void autocompile_shutdown();
const char* autocompile_command();
const char* autocompile_working_dir();

// Test support: a finished run (state done), a degraded reason, the cached toolchain answer
// forgotten, the state back to start.
void autocompile_set_done_for_tests();
void autocompile_set_degraded_for_tests(const char* reason);
void autocompile_reset_for_tests();
// The retry interval and consecutive fails after polls.
uint64_t autocompile_retry_ms();
uint32_t autocompile_consecutive_fails();
