// Autocompile: the stored command and paths, the state a provider run would move through, the
// poll's back-off after a finished run, the status report and the compiler search on PATH.
#include "overlay/autocompile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlay/overlay_loader.h"

namespace {

char s_command[4096];
char s_workdir[512];
char s_cache_dir[512];
char s_captures[512];
int s_state;  // 0 idle, 1 running, 2 done
uint32_t s_fails, s_rescans, s_consecutive_fails;
uint64_t s_retry_ms;
char s_degraded[1024];
uint32_t s_shard_fail_total, s_shard_result_seen;
int s_toolchain = -1;

void store(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

bool can_open(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

const char* state_name(int s) { return s == 1 ? "running" : s == 2 ? "done" : "idle"; }

}  // namespace

void autocompile_configure(const char* command, const char* working_dir) {
    store(s_command, sizeof s_command, command);
    store(s_workdir, sizeof s_workdir, working_dir);
}
void autocompile_set_cache_paths(const char* cache_dir, const char* captures_path) {
    store(s_cache_dir, sizeof s_cache_dir, cache_dir);
    store(s_captures, sizeof s_captures, captures_path);
}
const char* autocompile_command() { return s_command; }
const char* autocompile_working_dir() { return s_workdir; }
int autocompile_configured() { return s_command[0] != 0; }
// This build starts no provider run: the command stays a stored text.
int autocompile_request() { return 0; }
int autocompile_busy() { return s_state != 0; }

void autocompile_poll_main() {
    if (s_state != 2) return;
    s_state = 0;
    overlay_loader_rescan();
    ++s_rescans;
    ++s_fails;
    const uint32_t n = s_consecutive_fails;
    if (n > 30) {
        s_retry_ms = 300000;
        return;
    }
    s_consecutive_fails = n + 1;
    if (n == 0)
        s_retry_ms = 1000;
    else if (n <= 18)
        s_retry_ms = std::min<uint64_t>(1000ull << n, 300000);
    else
        s_retry_ms = 300000;
}

int autocompile_toolchain_available() {
    if (s_toolchain >= 0) return s_toolchain;
    s_toolchain = 0;
    const char* path = std::getenv("PATH");
    if (!path) return 0;
    const char* p = path;
    for (;;) {
        const char* colon = std::strchr(p, ':');
        const size_t len = colon ? size_t(colon - p) : std::strlen(p);
        if (len > 0 && len < 480) {
            for (const char* tool : {"gcc", "cc", "clang"}) {
                char candidate[512];
                std::snprintf(candidate, sizeof candidate, "%.*s/%s", int(len), p, tool);
                if (can_open(candidate)) return s_toolchain = 1;
            }
        }
        if (!colon) break;
        p = colon + 1;
    }
    return 0;
}

const char* autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

void autocompile_status_json(char* out, int size) {
    if (!out || size <= 0) return;
    // Escaping stops once more than 711 characters were produced.
    char reason[760];
    size_t n = 0;
    for (const char* p = s_degraded; *p && n <= 711; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            reason[n++] = '\\';
            reason[n++] = char(c);
        } else if (c == '\n') {
            reason[n++] = '\\';
            reason[n++] = 'n';
        } else if (c == '\t') {
            reason[n++] = '\\';
            reason[n++] = 't';
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            n += size_t(std::snprintf(reason + n, sizeof reason - n, "\\u%04x", c));
        } else {
            reason[n++] = char(c);
        }
    }
    reason[n] = 0;
    char buf[2048];
    std::snprintf(buf, sizeof buf,
                  "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":0,"
                  "\"fails\":%u,\"rescans\":%u,\"last_exit\":-1,\"consecutive_fails\":%u,\"retry_ms\":%llu,"
                  "\"shard_ok\":0,\"shard_fail\":0,\"shard_skipped\":0,\"shard_fail_total\":%u,\"shard_result_seen\":%u,"
                  "\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
                  "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
                  "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
                  "\"output_tail\":\"\"}",
                  s_degraded[0] ? 1 : 0, reason, autocompile_configured(), state_name(s_state), s_fails,
                  s_rescans, s_consecutive_fails, static_cast<unsigned long long>(s_retry_ms), s_shard_fail_total,
                  s_shard_result_seen);
    std::snprintf(out, size_t(size), "%s", buf);
}

void autocompile_shutdown() {}

uint64_t autocompile_retry_ms() { return s_retry_ms; }
uint32_t autocompile_consecutive_fails() { return s_consecutive_fails; }
void autocompile_set_done_for_tests() { s_state = 2; }
void autocompile_set_degraded_for_tests(const char* reason) { store(s_degraded, sizeof s_degraded, reason); }
void autocompile_reset_for_tests() {
    s_command[0] = s_workdir[0] = s_cache_dir[0] = s_captures[0] = 0;
    s_state = 0;
    s_fails = s_rescans = s_consecutive_fails = 0;
    s_retry_ms = 0;
    s_degraded[0] = 0;
    s_toolchain = -1;
}
