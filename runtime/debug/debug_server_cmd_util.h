#pragma once
// Small helpers shared by the command families that read device state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_server_internal.h"

// How a command answers a name it does not write: `cannot_open`, its own text for a file that
// cannot be written (the reason goes to stdout in one line), and whether a name the path rules
// refuse (absolute, "..", outside the folder, a link, not a regular file) is answered with the
// rule's text or, as a file that cannot be opened, with `cannot_open`. The program's own files are
// always refused with the file and the rule.
struct DebugFileTexts {
    const char* cannot_open;
    bool names_the_path_rule;
};

// Output files of the commands (debug_server_files.cpp): a relative name that stays inside the
// current directory, in a folder that exists, and names no link, no fifo, device or folder and
// none of the program's own files (host_diagnostic_refusal, the cards and states in use). Null
// when the name may be written, else the reply's error text (which lives until the next output
// call, the emulation thread's).
const char* debug_server_check_output_name(const char* name, const DebugFileTexts& texts);
// The rules about the name as written alone (missing, absolute, ".."): for a folder still to be made.
const char* debug_server_name_refusal(const char* name);
// A stream whose bytes are published whole at fclose (which then reports a failed write, its
// reason on stdout); null with the error text when the name is refused or cannot be written.
FILE* debug_server_open_output(const char* name, const char* mode, const char** err, const DebugFileTexts& texts);
// Closes such a stream without publishing anything.
void debug_server_discard_output(FILE* f);
// The stdout line of a file that was not written: "kestrovan: debug server cannot write NAME: why".
void debug_server_note_write_failure(const char* name, const char* why);
// For writers outside the server that take a path: write(path, ctx) fills a private memory file
// whose bytes are then published at name like the streams above (nothing when it wrote none).
// Returns write's result, or -1 with the error text when the name is refused, the writer fails
// (a negative result, errno saying why) or the publishing fails.
int debug_server_write_through(const char* name, const char** err, const DebugFileTexts& texts,
                               int (*write)(const char* path, void* ctx), void* ctx);
// A PNG of 24-bit RGB rows through the output rule; on failure the error reply has gone out
// ("cannot open file" for a file that cannot be written).
bool debug_server_write_png(int id, const char* path, const uint8_t* rgb, int w, int h);
void debug_server_rgb_of_argb(const uint32_t* px, uint8_t* rgb, size_t n);

namespace dbgcmd {
using ull = unsigned long long;

inline long clamp(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The ring-list reply {"id","ok","total","oldest","entries":[...],"emitted"}; elements stop once
// the text reaches count × per − margin.
struct RingList {
    JsonReply t;
    uint64_t total, oldest;
    size_t limit;
    int emitted = 0;
    RingList(int id, long count, size_t per, size_t margin, uint64_t total_, uint64_t cap)
        : total(total_), oldest(total_ > cap ? total_ - cap : 0), limit(size_t(count) * per - margin) {
        t.head(id).num("total", total).num("oldest", oldest).arr("entries");
    }
    bool room() const { return t.size() < limit; }
    // The writer for the next element.
    JsonReply& next() {
        ++emitted;
        return t;
    }
    void finish() { t.end().num("emitted", emitted).send(); }
};

// The "0 or 1" switches: any other value (negative or 2 and more) leaves the setting alone.
inline bool is_flag(long v) { return static_cast<unsigned long>(v) <= 1; }
}  // namespace dbgcmd
