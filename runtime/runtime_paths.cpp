/*
 * Locates the program's folder and the files in, beside or above it, and keeps remembered paths in
 * small text files there. exe_dir_from_argv is the base for the rest: the cached paths sit in that
 * folder, and the lookup of runtime files falls back to it and then to its parents. For the
 * lookups, an empty path means "not found".
 */
#include "runtime_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "frontend_state.h"
#include "host_file.h"

namespace fs = std::filesystem;

// A failed query, such as one on a folder that may not be entered, counts as "does not exist" and
// does not throw.
bool path_exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

namespace {

// "./kestrovan" names the folder itself; the "." elements only clutter every path printed or
// written beside the executable. ".." stays: through a linked folder it is not the textual parent.
fs::path without_dot_elements(const fs::path& p) {
    fs::path out;
    for (const fs::path& part : p)
        if (part != ".") out /= part;
    return out;
}

}  // namespace

// APPIMAGE comes first because a program inside an AppImage runs from a temporary mount, while the
// variable names the image file itself. Started as "./kestrovan" in /opt, the answer is "/opt".
fs::path exe_dir_from_argv(const char* argv0) {
    std::error_code ec;
    if (const char* app = std::getenv("APPIMAGE"); app && *app) {
        const fs::path a = fs::absolute(app, ec);
        if (!ec) return without_dot_elements(a).parent_path();
    }
    if (argv0 && *argv0) {
        const fs::path a = fs::absolute(argv0, ec);
        if (!ec) return without_dot_elements(a).parent_path();
    }
    return ".";
}

fs::path sidecar_cfg_path(const char* argv0, const char* name) { return exe_dir_from_argv(argv0) / name; }

// Takes the first line of the file; a failed read and an empty first line both give an empty path.
fs::path read_cached_path(const char* argv0, const char* name) {
    std::string text;
    if (KestrovanV4::host_read_file(sidecar_cfg_path(argv0, name), KestrovanV4::kHostTextFileCap, text) !=
        KestrovanV4::HostReadStatus::Ok)
        return {};
    // Without a newline, find returns npos and substr takes the whole text. The loop below then
    // drops the carriage return of a CRLF file.
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

bool write_cached_path(const char* argv0, const char* name, const fs::path& path) {
    const fs::path file = sidecar_cfg_path(argv0, name);
    int err = 0;
    // The newline added here is what read_cached_path cuts at.
    if (KestrovanV4::host_write_file_atomic(file, path.string() + "\n", &err)) return true;
    std::fprintf(stderr, "kestrovan: cannot write %s: %s\n", file.string().c_str(), std::strerror(err));
    return false;
}

// Returns the folder that holds `relative`, not the file, so callers append the name again. From
// /a/b/c with game.toml in /a, the answer is /a.
fs::path find_upward(const fs::path& start_in, const fs::path& relative) {
    std::error_code ec;
    fs::path start = fs::absolute(start_in, ec);
    if (ec) start = fs::current_path(ec);
    // A start that is a file, or does not exist, is replaced by its parent.
    if (!fs::is_directory(start, ec)) start = start.parent_path();
    for (;;) {
        if (path_exists_quiet(start / relative)) return start;
        const fs::path parent = start.parent_path();
        // The root is its own parent; without this test the loop would not end.
        if (parent.empty() || parent == start) return {};
        start = parent;
    }
}

fs::path resolve_existing_runtime_path(const fs::path& name, const char* argv0) {
    return resolve_existing_runtime_path_in(name, exe_dir_from_argv(argv0));
}

// Tries the name as given, against the current folder, then the program's folder, then each parent
// above it. The first hit wins, so a file in the current folder hides one beside the program.
fs::path resolve_existing_runtime_path_in(const fs::path& name, const fs::path& exe_dir) {
    if (name.empty()) return {};
    if (path_exists_quiet(name)) return absolute_or_same(name);
    // Joining a rooted name to exe_dir would discard the folder and test the same path again.
    if (name.has_root_directory()) return {};
    if (path_exists_quiet(exe_dir / name)) return absolute_or_same(exe_dir / name);
    const fs::path up = find_upward(exe_dir, name);
    if (!up.empty()) return absolute_or_same(up / name);
    return {};
}

// Prints advice and returns; no path is chosen here, so the caller must handle the file still
// being absent.
void pick_runtime_file(const char* what, const char* option) {
    if (g_settings.headless) {
        std::fprintf(stderr,
                     "kestrovan: headless \u2014 cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     what, option);
        return;
    }
    std::fprintf(stderr,
                 "kestrovan: no graphical file picker on this platform \u2014 '%s'\n"
                 "  must be supplied on the command line:  %s <path>\n"
                 "  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN --disc /path/to/game.cue\n"
                 "  (or set the path in game.toml). See the game's README, \"Building From Source\".\n",
                 what, option);
}
