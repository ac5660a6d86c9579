// The driver's state, path conventions, environment and child processes, project-root discovery
// and the build paths.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "codegen/codegen_internal.h"

// Gives the rest of the driver its shared state record, its bounded path helpers, an environment
// overlay, child process start and the search for the project. Control runs from
// discover_project_root, which fills g_drv.project_root, to resolve_build_paths, which needs that
// root and fills build_dir and exe_path. Variable lookups ask the overlay before the process
// environment, so a value set on a job thread reaches env_str, find_program and the children of
// run_argv at once. codegen_host_sync_environment later moves such values into the process
// environment on the main thread.
extern char** environ;

namespace cg {

// A path buffer in here counts as unset when its first byte is '\0', so a step that fails has to
// clear its buffer rather than leave half a path.
DriverState g_drv;

// An empty string counts as unset just like null. The chosen pointer is returned, not a copy, so
// it lives only as long as the record it came from.
const char* cfg_or(const char* value, const char* fallback) { return value && value[0] ? value : fallback; }
const char* project_root_env_name() {
    return cfg_or(g_drv.cfg ? g_drv.cfg->project_root_env : nullptr, "KESTROVAN_PROJECT_ROOT");
}
const char* build_dir_env_name() {
    return cfg_or(g_drv.cfg ? g_drv.cfg->build_dir_env : nullptr, "KESTROVAN_BUILD_DIR");
}
const char* force_setup_env_name() {
    return cfg_or(g_drv.cfg ? g_drv.cfg->force_setup_env : nullptr, "KESTROVAN_FORCE_SETUP");
}
const char* generated_dispatch() {
    return cfg_or(g_drv.cfg ? g_drv.cfg->generated_dispatch : nullptr, "generated/KQXT_071.93_dispatch.c");
}

// ---------------------------------------------------------------------------------------------
// Paths.

bool copy_text(char* out, size_t cap, const char* text) {
    // Copies the whole text or none of it: when the text and its terminator do not fit, out
    // becomes empty and the result is false, so a cut path can't name some other file. With cap 8,
    // "/abc/de" (7 characters) fits and "/abc/def" does not. Null text copies as an empty string.
    if (!out || cap == 0) return false;
    const size_t n = text ? std::strlen(text) : 0;
    if (n >= cap) {
        out[0] = '\0';
        return false;
    }
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
    return true;
}

// "/a" and "/a/" joined with "b" both give "/a/b", while an empty base gives plain "b", which
// stays relative. The text is built aside before out is written, so base may be the same buffer as
// out.
bool join_path(char* out, size_t cap, const char* base, const char* leaf) {
    std::string s = base ? base : "";
    if (!s.empty() && s.back() != '/' && s.back() != '\\') s += '/';
    s += leaf ? leaf : "";
    return copy_text(out, cap, s.c_str());
}

// Trims trailing separators, then the last name, then the separators before it: "/a/b/" gives
// "/a", "/a" gives "/", and a bare "game" gives ".", the current folder.
bool dirname_copy(char* out, size_t cap, const char* path) {
    std::string s = path ? path : "";
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    while (!s.empty() && s.back() != '/' && s.back() != '\\') s.pop_back();
    const bool rooted = !s.empty();
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    if (s.empty()) s = rooted ? "/" : ".";
    return copy_text(out, cap, s.c_str());
}

// A separator counts only when something follows it, so "/x/releases" gives "releases" but
// "/x/releases/" gives "releases/". The result points into path, which must not be null.
const char* basename_of(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if ((*p == '/' || *p == '\\') && p[1]) b = p + 1;
    return b;
}

// stat follows links, so a link to a regular file passes here; is_link and exists_nofollow use
// lstat and look at the link itself.
bool is_file(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const char* path) {
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists_nofollow(const char* path) {
    struct stat st;
    return path && path[0] && lstat(path, &st) == 0;
}
bool is_link(const char* path) {
    struct stat st;
    return path && path[0] && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// For "/a/b" the calls are mkdir "/a" and mkdir "/a/b"; starting at index 1 skips the root slash.
// Failures are ignored because an existing folder also reports one, so a caller that depends on
// the folder must test for it.
void mkdir_p(const char* path) {
    if (!path || !path[0] || std::strlen(path) >= 1400) return;
    std::string s = path;
    for (size_t i = 1; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '/') {
            const std::string prefix = s.substr(0, i);
            if (!prefix.empty()) mkdir(prefix.c_str(), 0755);
        }
    }
}

bool realpath_of(const char* path, char* out, size_t cap) {
    char buf[PATH_MAX];
    if (!path || !path[0] || !::realpath(path, buf)) return false;
    return copy_text(out, cap, buf);
}

bool is_dot_name(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// Unlike basename_of this drops trailing separators first: "/a/b/" gives "b". The root gives an
// empty name, which is_dot_name turns down.
std::string last_component(const char* path) {
    std::string s = path ? path : "";
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    const size_t at = s.find_last_of("/\\");
    return at == std::string::npos ? s : s.substr(at + 1);
}

// Resolves the links in the parent only and keeps the last name as written, so an entry that is
// itself a link is named by its own place and not by its target. The entry need not exist, but its
// parent must; an empty result means no usable entry.
std::string resolved_entry(const char* path) {
    const std::string name = last_component(path);
    if (is_dot_name(name) || name == "/") return {};
    char parent[1400], real[1400];
    if (!dirname_copy(parent, sizeof parent, path) || !realpath_of(parent, real, sizeof real)) return {};
    std::string s = real;
    if (s != "/") s += '/';
    return s + name;
}

namespace {

// Removes what dirfd/name holds without following any link.
void remove_entry_at(int at, const char* name) {
    if (is_dot_name(name)) return;
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // The stat above did not follow links, so a link to a folder lands here and is unlinked,
    // leaving its target alone.
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(at, name, 0);
        return;
    }
    // O_NOFOLLOW makes the open fail if the entry has turned into a link since the check above.
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* d = fdopendir(fd)) {
        // Names are collected before anything is removed, since deleting entries during readdir
        // leaves it unspecified which of the others are still returned.
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        for (const std::string& n : names) remove_entry_at(dirfd(d), n.c_str());
        // The stream took over fd, so closedir closes it as well. Only when fdopendir failed does
        // fd have to be closed directly.
        closedir(d);
    } else {
        close(fd);
    }
    // Removes the folder only if it is empty by now; a child that could not be deleted keeps its
    // parents in place too.
    unlinkat(at, name, AT_REMOVEDIR);
}

}  // namespace


// The checked way in: nothing is removed unless inside_toolchain_area accepts the path. A link to
// a folder passes is_dir, and rmtree_own then removes just the link.
void rmtree_path(const char* path) {
    if (!is_dir(path) || !inside_toolchain_area(path)) return;
    rmtree_own(path);
}

// Unchecked removal for folders the driver made itself (its private scratch folders). A path
// ending in "." or ".." names a folder above the entry and is never removed.
void rmtree_own(const char* path) {
    if (!path || !path[0] || is_dot_name(last_component(path))) return;
    // This test has to come before is_dir, which follows links and would take a linked folder for
    // a real one.
    if (is_link(path)) {
        unlink(path);
        return;
    }
    if (!is_dir(path)) return;
    char parent[1400];
    if (!dirname_copy(parent, sizeof parent, path)) return;
    const int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_entry_at(fd, last_component(path).c_str());
    close(fd);
}

// An empty value deletes the file instead of leaving an empty one, so a cleared choice looks the
// same as one never made.
void write_line_file(const char* path, const char* value) {
    if (!path || !path[0]) return;
    if (!value || !value[0]) {
        unlink(path);
        return;
    }
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%s\n", value);
        std::fclose(f);
    }
}

bool read_line_file(const char* path, char* out, size_t cap) {
    if (out && cap) out[0] = '\0';
    if (!path || !path[0] || !out || cap == 0) return false;
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    std::fclose(f);
    while (!line.empty() && std::strchr("\t\n\r ", line.back())) line.pop_back();
    if (line.empty()) return false;
    return copy_text(out, cap, line.c_str());
}

void set_error(char* err, size_t err_size, const char* fmt, ...) {
    if (!err || err_size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
}

void report(HostProgressFn progress, void* user, const char* text, float fraction) {
    if (progress) progress(user, text, fraction);
}

// ---------------------------------------------------------------------------------------------
// Environment. Jobs run on the launcher's job thread, where setenv would race with every getenv of
// the other threads: what the driver sets there lives in an overlay that its own lookups and its
// children see, and reaches the process environment on the main thread.

namespace {
// Guards s_overlay only. Writes to the process environment are kept in order by being made on the
// main thread alone.
std::mutex s_env_mutex;
// Three states per name: no entry falls through to the process environment, a string replaces its
// value, and an entry without a value hides the variable.
std::map<std::string, std::optional<std::string>> s_overlay;
const std::thread::id s_main_thread = std::this_thread::get_id();
}  // namespace

// Unset and empty both come back as an empty string; codegen_host_getenv is the lookup that keeps
// them apart.
std::string env_str(const char* name) {
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        auto it = s_overlay.find(name);
        if (it != s_overlay.end()) return it->second.value_or(std::string());
    }
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Only the first character counts: "1" and "no" are on, while "0", "01" and an unset variable are
// off.
bool env_flag(const char* name) {
    const std::string v = env_str(name);
    return !v.empty() && v[0] != '0';
}

void env_set(const char* name, const char* value) {
    if (std::this_thread::get_id() == s_main_thread) {
        setenv(name, value, 1);
        std::lock_guard<std::mutex> lock(s_env_mutex);
        // An older overlay entry would hide the value just set, because lookups ask the overlay
        // first.
        s_overlay.erase(name);
        return;
    }
    std::lock_guard<std::mutex> lock(s_env_mutex);
    s_overlay[name] = std::string(value);
}

// Drops pending values without applying them, unlike codegen_host_sync_environment.
void env_reset() {
    std::lock_guard<std::mutex> lock(s_env_mutex);
    s_overlay.clear();
}

void env_prepend_list(const char* name, const char* entry) {
    if (!entry || !entry[0]) return;
    // An entry already in the list moves to the front, so repeated activations keep it bounded.
    const std::string old = env_str(name);
    std::string rest;
    size_t at = 0;
    // With the list "/a:/t:/b" and the entry "/t", rest collects "/a", skips "/t" and adds "/b",
    // so the new value is "/t:/a:/b".
    while (at < old.size()) {
        size_t end = old.find(':', at);
        if (end == std::string::npos) end = old.size();
        const std::string part = old.substr(at, end - at);
        if (part != entry) rest += (rest.empty() ? "" : ":") + part;
        at = end + 1;
    }
    const std::string v = rest.empty() ? std::string(entry) : std::string(entry) + ":" + rest;
    // A result of 8192 characters or more is not set, and the variable keeps its old value.
    if (v.size() < 8192) env_set(name, v.c_str());
}

// Starts from the process environment and lays the overlay on top. The map leaves one "NAME=value"
// string per name, in name order, and the strings are copies that later changes don't touch.
std::vector<std::string> env_block() {
    std::map<std::string, std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) merged[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        for (const auto& [k, v] : s_overlay) {
            if (v) merged[k] = *v;
            else merged.erase(k);
        }
    }
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Child processes.

bool find_program(const char* name, char* out, size_t cap) {
    if (!name || !name[0]) return false;
    // A name with a slash is taken as a path, without a search or an existence check.
    if (std::strchr(name, '/')) return copy_text(out, cap, name);
    const std::string path = env_str("PATH");
    size_t at = 0;
    // The <= lets an empty last part take its turn: for "/bin:" the second round starts at 5,
    // equal to the size, and the empty part stands for the current folder.
    while (at <= path.size()) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(at, end - at);
        if (dir.empty()) dir = ".";
        const std::string cand = dir + "/" + name;
        // access alone would also accept a folder, whose execute bit means it can be entered.
        if (is_file(cand.c_str()) && access(cand.c_str(), X_OK) == 0) return copy_text(out, cap, cand.c_str());
        at = end + 1;
    }
    return false;
}

std::string shell_text(const std::vector<std::string>& argv) {
    std::string s;
    for (const std::string& a : argv) {
        if (!s.empty()) s += ' ';
        s += '"' + a + '"';
    }
    return s;
}

// Gives back what wait_supervised returns, or -1 when no child was started: empty argv, program
// not found, output file not opened, or a failed spawn.
int run_argv(const std::vector<std::string>& argv, const ProcOptions& opt) {
    if (argv.empty()) return -1;
    char prog[1400];
    if (!find_program(argv[0].c_str(), prog, sizeof prog)) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = env_block();
    for (const std::string& over : opt.env) {
        // The key keeps its '=', so replacing "CC=" leaves "CCACHE=" alone. Entries in opt.env
        // must therefore have the form NAME=value.
        const std::string key = over.substr(0, over.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        env.push_back(over);
    }
    // Pointers are taken only once env is final, since adding or erasing entries moves the strings
    // they point to.
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    SpawnIo io;
    io.cwd = opt.cwd;
    int out_fd = -1, null_fd = -1;
    if (opt.stdout_path || opt.quiet) {
        null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (opt.stdout_path) out_fd = open(opt.stdout_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        io.fd[1] = opt.stdout_path ? out_fd : null_fd;
        // Sending stdout to a file also silences stderr, so messages don't mix with the captured
        // output.
        io.fd[2] = null_fd;
    }
    Supervised child;
    int spawn_errno = 0;
    // Without its output file the child is not started, as its result would be lost.
    const bool started = (!opt.stdout_path || out_fd >= 0) &&
                         spawn_supervised(prog, args.data(), envp.data(), io, child, spawn_errno);
    for (int fd : {out_fd, null_fd})
        if (fd >= 0) close(fd);
    return started ? wait_supervised(child) : -1;
}

// ---------------------------------------------------------------------------------------------
// Project root and build paths.

bool resolve_cli_path(const char* folder, char* out, size_t cap) {
    // The script named in the configuration wins; the standard place is tried when that one is
    // absent.
    char p[1100];
    if (join_path(p, sizeof p, folder,
                  cfg_or(g_drv.cfg ? g_drv.cfg->cli_script : nullptr, "kestrovan/kestrovan_cli.py")) &&
        is_file(p))
        return copy_text(out, cap, p);
    if (join_path(p, sizeof p, folder, "kestrovan/kestrovan_cli.py") && is_file(p)) return copy_text(out, cap, p);
    return false;
}

// Both the marker file and the CLI script must be present, so a folder with only a stray marker is
// passed over.
bool looks_like_project_root(const char* folder) {
    if (!folder || !folder[0]) return false;
    char marker[1100], cli[1100];
    if (!join_path(marker, sizeof marker, folder, cfg_or(g_drv.cfg ? g_drv.cfg->project_marker : nullptr, "game.toml")))
        return false;
    return is_file(marker) && resolve_cli_path(folder, cli, sizeof cli);
}

namespace {

// g_drv.project_root is written only for a folder that qualifies, so failed candidates leave it as
// it was.
bool take_root(const char* folder) {
    if (!looks_like_project_root(folder)) return false;
    return copy_text(g_drv.project_root, sizeof g_drv.project_root, folder);
}

bool walk_up_for_project_root(const char* start) {
    char cur[1024];
    if (!copy_text(cur, sizeof cur, start)) return false;
    // Looks at ten folders at most, counting the start, and stops earlier when dirname_copy gives
    // the same folder back.
    for (int i = 0; i < 10; ++i) {
        if (take_root(cur)) return true;
        char up[1024];
        if (!dirname_copy(up, sizeof up, cur) || std::strcmp(up, cur) == 0) break;
        std::strcpy(cur, up);
    }
    return false;
}

// Maps an install's releases folder to the source beside it: "/g/releases" tries "/g/src/current".
bool try_releases(const char* folder) {
    if (std::strcmp(basename_of(folder), "releases") != 0) return false;
    char install[1024], cand[1024];
    return dirname_copy(install, sizeof install, folder) && join_path(cand, sizeof cand, install, "src/current") &&
           take_root(cand);
}

bool try_orvelin_src_current(const char* start) {
    char cur[1024];
    if (!copy_text(cur, sizeof cur, start)) return false;
    for (int i = 0; i < 8; ++i) {
        char up[1024];
        const bool has_up = dirname_copy(up, sizeof up, cur) && std::strcmp(up, cur) != 0;
        // Starting in "/g/releases/v2/bin", the first round tests that folder and
        // "/g/releases/v2"; the second reaches "/g/releases" as the parent and tries
        // "/g/src/current".
        if (try_releases(cur) || (has_up && try_releases(up))) return true;
        if (!has_up) break;
        std::strcpy(cur, up);
    }
    return false;
}

bool resolve_host_exe_dir(char* out, size_t cap) {
    // Inside an AppImage /proc/self/exe points into the temporary mount, so the APPIMAGE variable
    // is used to find the folder that holds the image file.
    const std::string appimage = env_str("APPIMAGE");
    if (!appimage.empty() && is_file(appimage.c_str())) return dirname_copy(out, cap, appimage.c_str());
    char self[1400];
    return realpath_of("/proc/self/exe", self, sizeof self) && dirname_copy(out, cap, self);
}

}  // namespace

// The first hit wins: environment variable, current folder, executable's folder, then the game
// folder from the command line. A variable naming an unsuitable folder is no error; the search
// goes on.
bool discover_project_root() {
    const std::string env = env_str(project_root_env_name());
    if (!env.empty() && take_root(env.c_str())) return true;
    char cwd[1024];
    if (getcwd(cwd, sizeof cwd)) {
        if (walk_up_for_project_root(cwd) || try_orvelin_src_current(cwd)) return true;
    }
    char exe_dir[1024];
    if (resolve_host_exe_dir(exe_dir, sizeof exe_dir))
        if (walk_up_for_project_root(exe_dir) || try_orvelin_src_current(exe_dir)) return true;
    // The game the program was started for: the installed demo's project is the folder of the
    // game.toml the run command names, below the Kestrovan folder rather than above it.
    return g_drv.cmdline_game_dir[0] && take_root(g_drv.cmdline_game_dir);
}

bool resolve_build_paths() {
    if (!g_drv.project_root[0]) return false;
    const std::string env = env_str(build_dir_env_name());
    bool found = false;
    if (!env.empty()) {
        // A folder named by the environment is taken as given and need not exist yet.
        found = copy_text(g_drv.build_dir, sizeof g_drv.build_dir, env.c_str());
    } else {
        const char* preferred = cfg_or(g_drv.cfg ? g_drv.cfg->build_dir_name : nullptr, "build");
        for (const char* name : {preferred, "build-release", "build", "build-ci"}) {
            char cand[1100];
            if (join_path(cand, sizeof cand, g_drv.project_root, name) && is_dir(cand)) {
                found = copy_text(g_drv.build_dir, sizeof g_drv.build_dir, cand);
                break;
            }
        }
        // With no build folder on disk, the path of the one still to be made is used, so the paths
        // resolve before a first build as well.
        if (!found)
            found = join_path(g_drv.build_dir, sizeof g_drv.build_dir, g_drv.project_root,
                              cfg_or(g_drv.cfg ? g_drv.cfg->build_dir_name : nullptr, "build-release"));
    }
    if (!found) {
        g_drv.build_dir[0] = '\0';
        return false;
    }
    char name[256];
    copy_text(name, sizeof name, g_drv.exe_basename);
    char name_file[1400];
    const std::string leaf = std::string("kestrovan_exe_name-") + g_drv.cmake_target + ".txt";
    char line[256];
    // A name file left in the build folder for this target overrides exe_basename; without one, or
    // with an empty one, the configured name stays.
    if (join_path(name_file, sizeof name_file, g_drv.build_dir, leaf.c_str()) &&
        read_line_file(name_file, line, sizeof line))
        copy_text(name, sizeof name, line);
    if (!join_path(g_drv.exe_path, sizeof g_drv.exe_path, g_drv.build_dir, name)) {
        g_drv.exe_path[0] = '\0';
        return false;
    }
    return true;
}

// A path too long to build counts as missing.
bool game_source_missing() {
    char p[1100];
    return !join_path(p, sizeof p, g_drv.project_root, generated_dispatch()) || !is_file(p);
}

bool bios_backends_missing() {
    char a[1100], b[1100];
    const bool open =
        join_path(a, sizeof a, g_drv.project_root, "kestrovan/generated/OpenBIOS_dispatch.c") && is_file(a);
    const bool retail =
        join_path(b, sizeof b, g_drv.project_root, "kestrovan/generated/SCPH1001_dispatch.c") && is_file(b);
    // Either of the two BIOS sources is enough.
    return !open && !retail;
}

bool sources_missing() { return game_source_missing() || bios_backends_missing(); }

bool force_setup_on() { return env_flag(force_setup_env_name()) || env_flag("KESTROVAN_FORCE_SETUP"); }

}  // namespace cg

using namespace cg;

int kestrovan_codegen_host_sources_missing(const CodegenGameConfig* cfg) {
    // Zero also covers an incomplete record and a project that was not found, so it does not prove
    // that the sources are there.
    if (!cfg || !cfg->cmake_target || !cfg->exe_basename) return 0;
    g_drv.cfg = cfg;
    if (!g_drv.project_root[0] && !discover_project_root()) return 0;
    return sources_missing() ? 1 : 0;
}

const char* codegen_host_getenv(const char* name, char* buf, size_t size) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> lock(s_env_mutex);
        auto it = s_overlay.find(name);
        if (it != s_overlay.end()) {
            // Null means unset, while an empty value comes back as an empty string in buf.
            if (!it->second) return nullptr;
            // Copied while the lock is held, since another thread may replace the entry
            // afterwards. A value that does not fit buf comes back empty.
            copy_text(buf, size, it->second->c_str());
            return buf;
        }
    }
    const char* v = std::getenv(name);
    if (!v) return nullptr;
    copy_text(buf, size, v);
    return buf;
}

void codegen_host_sync_environment() {
    // Does nothing on other threads, so pending values stay in the overlay until the main thread
    // calls.
    if (std::this_thread::get_id() != s_main_thread) return;
    std::lock_guard<std::mutex> lock(s_env_mutex);
    for (const auto& [k, v] : s_overlay) {
        if (v) setenv(k.c_str(), v->c_str(), 1);
        else unsetenv(k.c_str());
    }
    s_overlay.clear();
}
