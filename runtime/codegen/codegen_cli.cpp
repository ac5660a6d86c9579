// The recompiler tool as a child process: its output is read line by line as it arrives; JSON
// progress lines become progress calls, error lines are remembered, and the exit status becomes
// one message.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/codegen_internal.h"

namespace cg {
namespace {

// fgets takes at most 16383 characters at a time, so a longer line arrives in pieces and each
// piece is handled as a line of its own.
constexpr size_t kLineBuffer = 16384;
constexpr size_t kRemembered = 480;

// The value of "key":"value" found by text search; a backslash makes the next character literal.
// Empty when the pattern is absent (a blank after the colon does not match).
std::string event_value(const char* line, const char* key, size_t max_chars) {
    const std::string pattern = std::string("\"") + key + "\":\"";
    const char* at = std::strstr(line, pattern.c_str());
    std::string v;
    if (!at) return v;
    for (const char* p = at + pattern.size(); *p && *p != '"'; ++p) {
        if (*p == '\\' && p[1]) ++p;
        // Past max_chars the scan goes on without storing, so the value is cut rather than lost.
        // An escape loses only its backslash: \n yields the letter n.
        if (v.size() < max_chars) v += *p;
    }
    return v;
}

// Returns -1 when there is no usable number. Blanks may follow the colon but not precede it:
// "pct": 42.5 gives 42.5.
float event_pct(const char* line) {
    const char* at = std::strstr(line, "\"pct\"");
    if (!at) return -1.0f;
    const char* p = at + 5;
    if (*p != ':') return -1.0f;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return -1.0f;
    return static_cast<float>(v);
}

bool has_error_word(const std::string& s) {
    // The missing first letters let one entry match both Error and error, or Failed and failed.
    for (const char* w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// Keeps at most n - 1 characters, so n must not be zero.
std::string cut(const std::string& s, size_t n) { return s.size() < n ? s : s.substr(0, n - 1); }

struct Capture {
    std::string last_line, last_error;
    std::string error_event;  // the message of the last "error" event
};

void handle_event(const char* line, HostProgressFn progress, void* user, Capture& cap) {
    const std::string event = event_value(line, "event", 63);
    if (event == "result") {
        const std::string bin = event_value(line, "toolchain_bin", 1399);
        // The reported directory counts only if it exists and copy_text accepts it for the
        // driver's buffer; its parent is then set in the environment.
        if (!bin.empty() && is_dir(bin.c_str()) &&
            copy_text(g_drv.cli_toolchain_bin, sizeof g_drv.cli_toolchain_bin, bin.c_str())) {
            char parent[1400];
            if (dirname_copy(parent, sizeof parent, bin.c_str())) env_set("KESTROVAN_TOOLCHAIN_DIR", parent);
        }
    }
    if (progress) {
        if (event == "phase") {
            const std::string message = event_value(line, "message", 239);
            const std::string phase = event_value(line, "phase", 63);
            // The text may be null: a phase event with neither field still delivers its
            // percentage.
            const char* text = !message.empty() ? message.c_str() : !phase.empty() ? phase.c_str() : nullptr;
            progress(user, text, event_pct(line));
        } else if (event == "log" || event == "error") {
            const std::string message = event_value(line, "message", 239);
            if (!message.empty()) progress(user, message.c_str(), -1.0f);
        }
    }
    // Read again with a larger limit, since the progress copy stops at 239 characters; this one
    // feeds the final error message.
    const std::string message = event_value(line, "message", kRemembered - 1);
    if (message.empty()) return;
    cap.last_line = message;
    const bool error_event = std::strstr(line, "\"event\":\"error\"") != nullptr;
    if (error_event) cap.error_event = message;
    if (error_event || has_error_word(message)) cap.last_error = message;
}

void handle_plain(const char* line, Capture& cap) {
    // Blank lines are skipped so that a trailing one does not wipe out the last useful text.
    if (!line[0]) return;
    const std::string s = cut(line, kRemembered);
    cap.last_line = s;
    if (has_error_word(s)) cap.last_error = s;
}

}  // namespace
}  // namespace cg

using namespace cg;

// Returns 1 when the child exits with 0, otherwise 0 with the reason in err. Once the child is
// running, blocks until its output ends and it has been waited for.
int run_cli_posix(const char* const* argv, HostProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label) {
    if (!label) label = "kestrovan";
    if (!argv || !argv[0]) {
        set_error(err, err_size, "Failed to spawn %s: %s", label, std::strerror(EINVAL));
        return 0;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        set_error(err, err_size, "pipe() failed: %s", std::strerror(errno));
        return 0;
    }
    char prog[1400];
    // Stands as the reason if find_program finds nothing.
    int spawn_rc = ENOENT;
    Supervised child;
    if (find_program(argv[0], prog, sizeof prog)) {
        const std::vector<std::string> env = env_block();
        std::vector<char*> envp;
        // These pointers reach into env's strings, so env must stay alive and unchanged until the
        // spawn returns.
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        SpawnIo io;
        // Both output streams share one pipe, so ordinary error output is captured by the same
        // loop.
        io.fd[1] = io.fd[2] = fds[1];
        if (spawn_supervised(prog, const_cast<char* const*>(argv), envp.data(), io, child, spawn_rc)) spawn_rc = 0;
        else if (!spawn_rc) spawn_rc = EIO;
    }
    // The parent's write end has to go before reading starts: while it is open, fgets would never
    // see end of file.
    close(fds[1]);
    if (spawn_rc != 0) {
        close(fds[0]);
        set_error(err, err_size, "Failed to spawn %s: %s", label, std::strerror(spawn_rc));
        return 0;
    }
    FILE* f = fdopen(fds[0], "r");
    if (!f) {
        // Closed before waiting, so a child still writing gets a broken pipe instead of blocking
        // on a full one.
        close(fds[0]);
        wait_supervised(child);
        set_error(err, err_size, "fdopen failed.");
        return 0;
    }
    Capture cap;
    std::vector<char> buf(kLineBuffer);
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), f)) {
        size_t n = std::strlen(buf.data());
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        if (buf[0] == '{') handle_event(buf.data(), progress, user, cap);
        else handle_plain(buf.data(), cap);
    }
    // The wait follows end of file; waiting first could hang both sides once the pipe filled up.
    std::fclose(f);
    const int code = wait_supervised(child);
    if (code < 0) {
        set_error(err, err_size, "waitpid failed: %s", std::strerror(errno));
        return 0;
    }
    if (code == 0) return 1;
    if (code == 3) {
        // The refusal's text says no more; the tool's reason (the boot executable the disc names
        // and the one game.toml expects) goes to stderr.
        const std::string& why = !cap.error_event.empty() ? cap.error_event : cap.last_error;
        std::fprintf(stderr, "kestrovan-codegen: %s: %s\n", label,
                     why.empty() ? "the disc was refused without a reason" : why.c_str());
        set_error(err, err_size, "Disc verification failed (wrong dump).");
        return 0;
    }
    // The last line serves only when no line looked like an error.
    const std::string& why = !cap.last_error.empty() ? cap.last_error : cap.last_line;
    if (!why.empty()) set_error(err, err_size, "%s failed (exit %d): %s", label, code, why.c_str());
    else set_error(err, err_size, "%s failed (exit %d).", label, code);
    return 0;
}
