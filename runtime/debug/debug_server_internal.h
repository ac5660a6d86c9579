#pragma once
// Shared by the debug server's core and its command families; not for the rest of the runtime.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "debug/debug_server_json.h"

// A request line read once: where each double quote in it stands, so that a key is found where a
// search of the line for "key" finds it, at its first occurrence anywhere (inside a nested object
// or another value's text too); its value is read from the text right after it.
class DebugRequest {
public:
    explicit DebugRequest(const char* line);
    DebugRequest(const DebugRequest&) = delete;
    DebugRequest& operator=(const DebugRequest&) = delete;
    const char* line() const { return line_; }
    // The text right after the first "key" (names longer than 127 characters are cut), or null.
    const char* after(const char* key) const;
    bool has(const char* key) const { return after(key) != nullptr; }
    // After the key, blanks and colons, one double quote: a number with base prefix, else def.
    long get_int(const char* key, long def) const;
    // Quoted: up to the next double quote; bare: up to ',', '}' or a blank; at most size - 1
    // characters; a bare all-digit value becomes "0x%llX" of its decimal value. Null when absent.
    const char* get_str_n(const char* key, char* out, size_t size) const;
    template <size_t N>
    const char* get_str(const char* key, char (&out)[N]) const {
        return get_str_n(key, out, N);
    }
    // A hex-text key ("0x" skipped, bare decimal already rewritten by the reader); false when absent.
    bool get_hex(const char* key, uint32_t* out) const;
    // A number-text key (base prefixes); false when absent.
    bool get_num(const char* key, uint64_t* out) const;
    uint64_t num_or(const char* key, uint64_t def) const {
        uint64_t v;
        return get_num(key, &v) ? v : def;
    }

private:
    static constexpr size_t kIndexed = 64;
    const char* line_;
    size_t len_ = 0;
    uint32_t quotes_[kIndexed];  // the first double quotes' places
    size_t quote_count_ = 0;
    bool more_quotes_ = false;  // quotes past the last indexed one are found by a search from it
};

struct DebugCommand {
    const char* name;
    void (*handler)(int id, const DebugRequest& req);
};
// The rows of one command family, defined beside its handlers (debug_server_cmd_<family>.cpp).
struct DebugCommandFamily {
    const DebugCommand* commands;
    size_t count;
};
// Every row of every family, sorted by name (debug_server_table.cpp), and one row by its exact
// name (null when there is none).
struct DebugCommandTable {
    const DebugCommand* commands;
    size_t count;
    const DebugCommand* begin() const { return commands; }
    const DebugCommand* end() const { return commands + count; }
};
DebugCommandTable debug_server_command_table();
const DebugCommand* debug_server_find_command(const char* name);

// Request readers over a whole line (a record read for the one key).
long json_get_int(const char* line, const char* key, long def);
template <size_t N>
const char* json_get_str(const char* line, const char* key, char (&out)[N]) {
    return DebugRequest(line).get_str_n(key, out, N);
}

// JSON string body of text (quote, backslash and 0x01-0x1F escaped), at most 1,023 characters.
constexpr size_t kJsonEscapeSize = 1024;
void json_escape_string(char (&out)[kJsonEscapeSize], const char* text);
// A member key holding the words as an array of "0x%08X" strings.
void append_word_array(JsonReply& out, const char* key, const uint32_t* words, int count);

// Reply lines; all do nothing outside a command.
void debug_server_send_line(const char* text);
void debug_server_send_text(const char* text, size_t n);
void debug_server_send_error(int id, const char* msg);
void debug_server_send_ok(int id);

// PNG writer for 24-bit RGB rows, top row first; 1 on success.
int png_write_rgb(FILE* file, const uint8_t* rgb, int width, int height);
void png_chunk(FILE* file, const char type[4], const uint8_t* data, uint32_t length);

// The user owning the peer's end of an accepted loopback connection; false when it cannot be found.
bool debug_server_peer_uid(int fd, uint32_t* uid);
// Only the server's own user may connect: true for that user; otherwise one line on stdout names
// the refused user (or says it is unknown) and the caller closes the connection.
bool debug_server_peer_allowed(int fd);

// Set while a handler runs (the server's own guard against nested polls).
bool debug_server_in_command();
// Runs one request line as the poll does, on the calling thread; the reply is appended to out.
// For tests and the fuzz harness.
void debug_server_run_line(const char* line, char** reply, size_t* reply_len);
// Runs fn as if it were a handler and hands back what it wrote (the caller frees it).
void debug_server_capture(void (*fn)(void*), void* ctx, char** reply, size_t* reply_len);
// The reply buffer's capacity after the last command (tests of its growth).
size_t debug_server_reply_capacity();

// Rings and state that several families share (debug_server_hooks.cpp).
void debug_server_rings_alloc();
struct GpuDisplayInfo;
// The frame recorder's display-ring step: the slot of the current frame.
void debug_server_disp_ring_record(const GpuDisplayInfo& d);
void debug_server_install_default_ranges();
// The write recorder's page map of g_dbg.wranges, rebuilt after they change.
void debug_server_wranges_changed();
// The interpreter's flow and instruction logs cost it its fast loop: a command that reads or
// steers them arms them, and the frame recorder disarms them once no such command came for
// kWordLogIdleFrames frames, unless an instruction-log freeze is still waiting to fire.
constexpr uint64_t kWordLogIdleFrames = 3600;
void debug_server_word_logs_ask();
void debug_server_word_logs_idle_check();

// The phase sampler's tables (profiling commands): a per-second bucket's stamp and its six counts
// (samples, interpreter, native, compiled, GPU, in exception), the lifetime totals, and a copy of
// the native (compiled 0) or compiled-code hot table with its sample total and drops.
uint64_t debug_server_phase_bucket(int slot, uint32_t counts[6]);
void debug_server_phase_totals(uint64_t* samples, uint64_t* interp);
void debug_server_phase_hot(int compiled, uint32_t addr[4096], uint64_t count[4096], uint64_t* total, uint64_t* drops);
uint64_t debug_server_monotonic_ms();
