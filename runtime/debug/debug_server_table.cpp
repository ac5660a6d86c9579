// The debug server's command table: the list of command families. Each debug_server_cmd_<family>.cpp
// defines its handlers and the rows that name them; the server looks a name up in one index of all
// rows sorted by name, built at the first request.
#include <algorithm>
#include <cstring>
#include <vector>

#include "debug/debug_server_internal.h"

// Merges the rows of the command families into a single vector ordered by name and answers from it
// both the full table and the lookup of one row. Both public functions go through sorted_rows, so
// whichever is called first pays for the merge and the sort. Rows are copied into the vector, but
// a copied name still points at the family's own text, which has to outlive the index.
extern const DebugCommandFamily g_debug_family_capture;
extern const DebugCommandFamily g_debug_family_cdrom;
extern const DebugCommandFamily g_debug_family_dispatch;
extern const DebugCommandFamily g_debug_family_dma;
extern const DebugCommandFamily g_debug_family_fn;
extern const DebugCommandFamily g_debug_family_gpu;
extern const DebugCommandFamily g_debug_family_gputrace;
extern const DebugCommandFamily g_debug_family_memory;
extern const DebugCommandFamily g_debug_family_native;
extern const DebugCommandFamily g_debug_family_probe;
extern const DebugCommandFamily g_debug_family_profile;
extern const DebugCommandFamily g_debug_family_savestate;
extern const DebugCommandFamily g_debug_family_session;
extern const DebugCommandFamily g_debug_family_shots;
extern const DebugCommandFamily g_debug_family_sio;
extern const DebugCommandFamily g_debug_family_spu;
extern const DebugCommandFamily g_debug_family_thread;
extern const DebugCommandFamily g_debug_family_ws;
extern const DebugCommandFamily g_debug_family_wtrace;
extern const DebugCommandFamily g_debug_family_xlate;

namespace {
// A new family needs its declaration above and its address here; with the declaration alone the
// program still builds, but lookups miss its commands.
const DebugCommandFamily* const kFamilies[] = {
    &g_debug_family_capture,
    &g_debug_family_cdrom,
    &g_debug_family_dispatch,
    &g_debug_family_dma,
    &g_debug_family_fn,
    &g_debug_family_gpu,
    &g_debug_family_gputrace,
    &g_debug_family_memory,
    &g_debug_family_native,
    &g_debug_family_probe,
    &g_debug_family_profile,
    &g_debug_family_savestate,
    &g_debug_family_session,
    &g_debug_family_shots,
    &g_debug_family_sio,
    &g_debug_family_spu,
    &g_debug_family_thread,
    &g_debug_family_ws,
    &g_debug_family_wtrace,
    &g_debug_family_xlate,
};

bool name_less(const DebugCommand& a, const DebugCommand& b) { return std::strcmp(a.name, b.name) < 0; }

const std::vector<DebugCommand>& sorted_rows() {
    // A function-local static is built once even when two threads arrive together. Nothing changes
    // the vector afterwards, so pointers into it stay valid.
    static const std::vector<DebugCommand> rows = [] {
        std::vector<DebugCommand> all;
        for (const DebugCommandFamily* f : kFamilies) all.insert(all.end(), f->commands, f->commands + f->count);
        std::sort(all.begin(), all.end(), name_less);
        return all;
    }();
    return rows;
}
}  // namespace

DebugCommandTable debug_server_command_table() { return {sorted_rows().data(), sorted_rows().size()}; }

const DebugCommand* debug_server_find_command(const char* name) {
    const std::vector<DebugCommand>& rows = sorted_rows();
    const DebugCommand key{name, nullptr};
    // lower_bound stops at the first row not less than the name, which for an unknown name is its
    // successor or the end, so equality has to be tested too.
    const auto it = std::lower_bound(rows.begin(), rows.end(), key, name_less);
    return it != rows.end() && std::strcmp(it->name, name) == 0 ? &*it : nullptr;
}
