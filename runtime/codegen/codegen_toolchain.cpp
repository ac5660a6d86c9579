// The portable cmake/clang pack: where it is, whether it really compiles and links, the minimum
// version, repairs of broken cache pointers, and its export into the children's environment.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codegen/codegen_internal.h"

namespace cg {
namespace {

constexpr const char* kNoteHealed =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
    "continue.";
constexpr const char* kNoteDiscarded =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";

// Looks at the file system only: it neither starts cmake nor checks that the file is executable.
// Resolving uses this cheap test; toolchain_bin_check does the costly one.
bool bin_has_cmake(const char* bin) {
    char p[1400];
    return is_dir(bin) && join_path(p, sizeof p, bin, "cmake") && is_file(p);
}

// "TOOL --version" ends with status 0; else why names the tool and how it failed.
bool version_runs(const char* tool, std::string& why) {
    // A negative status means the tool could not be started at all; a positive one is a failure of
    // the tool itself. The message keeps the two apart.
    const int status = run_argv({tool, "--version"});
    if (status == 0) return true;
    why = std::string(tool) + " --version failed" +
          (status < 0 ? std::string(" (it could not be started)") : " (exit status " + std::to_string(status) + ")");
    return false;
}

// The size test comes first because s.size() - n would wrap around for a string shorter than the
// tail.
bool ends_with(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// The order is the search order of resolve_toolchain_bin: the explicit cache first, then the data
// homes from the most specific variable to HOME. Unset variables add nothing, so the list can be
// empty. Duplicates are dropped by text: with HOME=/home/u and XDG_DATA_HOME=/home/u/.local/share
// the two HOME entries repeat the XDG ones, and two bases remain instead of four.
std::vector<std::string> collect_toolchain_cache_bases() {
    std::vector<std::string> bases;
    auto add = [&](std::string s, bool cut) {
        // 1399 characters and the terminator just fill the 1400-byte path buffers used below. An
        // overlong ORVELIN_TOOLCHAIN_CACHE is cut to that length; a derived path is left out,
        // since a cut would take away the end of its folder name.
        if (s.size() > 1399) {
            if (!cut) return;
            s.resize(1399);
        }
        for (const std::string& b : bases)
            if (b == s) return;
        bases.push_back(s);
    };
    const std::string cache = env_str("ORVELIN_TOOLCHAIN_CACHE"), data = env_str("ORVELIN_DATA_HOME"),
                      xdg = env_str("XDG_DATA_HOME"), home = env_str("HOME");
    if (!cache.empty()) add(cache, true);
    if (!data.empty()) add(data + "/toolchains/cmake-clang-v1", false);
    if (!xdg.empty()) {
        add(xdg + "/orvelin/toolchains/cmake-clang-v1", false);
        add(xdg + "/kestrovan/toolchains/cmake-clang-v1", false);
    }
    if (!home.empty()) {
        add(home + "/.local/share/orvelin/toolchains/cmake-clang-v1", false);
        add(home + "/.local/share/kestrovan/toolchains/cmake-clang-v1", false);
    }
    return bases;
}

// The first base with "orvelin" anywhere in its path wins, even over an earlier one:
// ORVELIN_TOOLCHAIN_CACHE=/opt/tc with HOME=/home/u gives
// /home/u/.local/share/orvelin/toolchains/cmake-clang-v1. Without a match the first base is taken;
// with no base at all the result is empty, which callers must check.
std::string shared_toolchain_cache() {
    const std::vector<std::string> bases = collect_toolchain_cache_bases();
    for (const std::string& b : bases)
        if (b.find("orvelin") != std::string::npos) return b;
    return bases.empty() ? std::string() : bases.front();
}

// Guards the deletes and renames in discard_unhealthy_active_toolchain, so a path that cannot be
// resolved counts as outside.
bool inside_toolchain_area(const char* path) {
    if (!path || !path[0]) return false;
    const std::string entry = resolved_entry(path);
    if (entry.empty()) return false;
    // The slash is added before comparing so that /a/tc does not contain /a/tc2. The root already
    // ends in one; a second would make a prefix of "//" that matches no entry. base_itself says
    // whether the base counts as inside itself.
    auto within = [&](const std::string& base, bool base_itself) {
        if (base.empty()) return false;
        if (entry == base) return base_itself;
        const std::string prefix = base == "/" ? base : base + "/";
        return entry.compare(0, prefix.size(), prefix) == 0;
    };
    // A cache base holds packs of every project: only what is inside it may go, never the base.
    for (const std::string& base : collect_toolchain_cache_bases()) {
        char real[1400];
        if (realpath_of(base.c_str(), real, sizeof real) && within(real, false)) return true;
    }
    // The project's toolchain folder may itself be a pack or a link to one.
    return g_drv.project_root[0] &&
           within(resolved_entry((std::string(g_drv.project_root) + "/toolchain").c_str()), true);
}

bool pack_root_has_cmake_direct(const char* folder) {
    char p[1400];
    return join_path(p, sizeof p, folder, "bin/cmake") && is_file(p);
}

// Finds the pack in folder or one level below it and returns its root, the parent of the bin
// folder: /c/latest/p1/bin gives /c/latest/p1.
bool pack_under(const char* folder, char* root_out, size_t cap) {
    char bin[1400];
    return resolve_toolchain_bin_under(folder, bin, sizeof bin) && dirname_copy(root_out, cap, bin);
}

// Records the bin folder, not the pack root, because resolve_toolchain_bin tests the line with
// bin_has_cmake as it stands. The result of mkdir is ignored: the folder often exists already.
void write_project_toolchain_stamp(const char* bin) {
    if (!g_drv.project_root[0]) return;
    char dir[1100], stamp[1200];
    if (!join_path(dir, sizeof dir, g_drv.project_root, "toolchain") ||
        !join_path(stamp, sizeof stamp, dir, ".kestrovan-bin"))
        return;
    mkdir(dir, 0755);
    write_line_file(stamp, bin);
}

// Returns the stamp's exact bytes for restore_project_toolchain_stamp. No value means there was no
// stamp to read, while an empty string is a stamp that exists but is empty; the restore treats the
// two differently.
std::optional<std::string> project_toolchain_stamp() {
    char stamp[1200];
    if (!g_drv.project_root[0] || !join_path(stamp, sizeof stamp, g_drv.project_root, "toolchain/.kestrovan-bin"))
        return std::nullopt;
    FILE* f = std::fopen(stamp, "rb");
    if (!f) return std::nullopt;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

void restore_project_toolchain_stamp(const std::optional<std::string>& text) {
    char stamp[1200];
    if (!g_drv.project_root[0] || !join_path(stamp, sizeof stamp, g_drv.project_root, "toolchain/.kestrovan-bin"))
        return;
    // There was no stamp when the state was saved, so one written since then has to go.
    if (!text) {
        unlink(stamp);
        return;
    }
    if (FILE* f = std::fopen(stamp, "wb")) {
        std::fwrite(text->data(), 1, text->size(), f);
        std::fclose(f);
    }
}

void clear_project_toolchain_stamp() {
    char stamp[1200];
    if (g_drv.project_root[0] && join_path(stamp, sizeof stamp, g_drv.project_root, "toolchain/.kestrovan-bin"))
        unlink(stamp);
}

// A plain text search for the first "version" key, not a JSON parse, and only within the first
// max_bytes. out is emptied before anything can fail, so a missing manifest or key leaves an empty
// string.
bool read_manifest_version(const char* pack_root, char* out, size_t cap, size_t max_bytes) {
    if (out && cap) out[0] = '\0';
    char p[1400];
    if (!join_path(p, sizeof p, pack_root, "orvelin-toolchain.json")) return false;
    FILE* f = std::fopen(p, "rb");
    if (!f) return false;
    std::string text(max_bytes, '\0');
    text.resize(std::fread(text.data(), 1, max_bytes, f));
    std::fclose(f);
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return false;
    // The key with its quotes is 9 characters long, so the search goes on behind it: in "version":
    // "1.0.14" the next quote opens the value and the one after closes it. If the closing quote is
    // missing, the value runs to the end of what was read.
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return false;
    const size_t close = text.find('"', open + 1);
    std::string v = text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
    // 63 characters and the terminator fit the 64-byte buffer of pack_meets_min_version.
    if (v.size() > 63) v.resize(63);
    return copy_text(out, cap, v.c_str()) && !v.empty();
}

// The three go together: the cli folder outranks every other source in the next resolve, and cmake
// may be a path inside the pack that was just removed.
void clear_toolchain_state() { g_drv.toolchain_bin[0] = g_drv.cli_toolchain_bin[0] = g_drv.cmake[0] = '\0'; }

// mkdtemp replaces the X's in tmpl in place and creates the folder with access for this user only.
// The caller owns the folder and has to remove it.
bool make_private_tmpdir(std::string& out) {
    std::string base = env_str("TMPDIR");
    if (base.empty() || !is_dir(base.c_str())) base = "/tmp";
    std::string tmpl = base + "/kestrovan-tc-XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    out = tmpl;
    return true;
}

}  // namespace cg

using namespace cg;

// Tries folder/bin first, then the bin of each direct subfolder, and no deeper. The first
// subfolder with bin/cmake ends the search; since readdir has no defined order, which of several
// packs is found is not fixed. Null, empty and missing folders give 0.
int resolve_toolchain_bin_under(const char* folder, char* out, size_t size) {
    if (!folder || !folder[0] || !is_dir(folder)) return 0;
    char bin[1400];
    if (join_path(bin, sizeof bin, folder, "bin") && bin_has_cmake(bin)) return copy_text(out, size, bin) ? 1 : 0;
    DIR* d = opendir(folder);
    if (!d) return 0;
    int found = 0;
    while (dirent* e = readdir(d)) {
        // A pack set aside as broken is no candidate; it would only be set aside again.
        if (e->d_name[0] == '.' || ends_with(e->d_name, ".broken")) continue;
        char sub[1400];
        if (!join_path(sub, sizeof sub, folder, e->d_name) || !join_path(bin, sizeof bin, sub, "bin")) continue;
        char cm[1400];
        if (join_path(cm, sizeof cm, bin, "cmake") && is_file(cm)) {
            found = copy_text(out, size, bin) ? 1 : 0;
            break;
        }
    }
    closedir(d);
    return found;
}

// Sources in falling priority: the folder chosen in this process, the environment, the project's
// stamp, its toolchain folder, then the caches. Only the presence of cmake counts here, so a
// broken pack in an early source hides a working one in a later source until it is discarded.
int resolve_toolchain_bin(char* out, size_t size) {
    if (g_drv.cli_toolchain_bin[0] && bin_has_cmake(g_drv.cli_toolchain_bin))
        return copy_text(out, size, g_drv.cli_toolchain_bin);
    // activate_toolchain_path sets the first of these variables itself, so a pack once activated
    // is found here again on later calls, ahead of stamp and caches, as long as it is still in
    // place.
    for (const char* var : {"ORVELIN_TOOLCHAIN_DIR", "KESTROVAN_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "VRT_TOOLCHAIN_DIR"}) {
        const std::string v = env_str(var);
        if (!v.empty() && resolve_toolchain_bin_under(v.c_str(), out, size)) return 1;
    }
    if (g_drv.project_root[0]) {
        char stamp[1200], line[1400], dir[1100];
        if (join_path(stamp, sizeof stamp, g_drv.project_root, "toolchain/.kestrovan-bin") &&
            read_line_file(stamp, line, sizeof line) && bin_has_cmake(line))
            return copy_text(out, size, line);
        if (join_path(dir, sizeof dir, g_drv.project_root, "toolchain") && resolve_toolchain_bin_under(dir, out, size))
            return 1;
    }
    for (const std::string& base : collect_toolchain_cache_bases()) {
        // Within one cache the named entries come first; only then may any other pack directly in
        // the base be taken.
        for (const char* leaf : {"latest", "offline"}) {
            const std::string p = base + "/" + leaf;
            if (resolve_toolchain_bin_under(p.c_str(), out, size)) return 1;
        }
        if (resolve_toolchain_bin_under(base.c_str(), out, size)) return 1;
    }
    return 0;
}

// Exports the pack in g_drv.toolchain_bin, which must be resolved before; with an empty one
// nothing changes. It alters this process's own environment, and that also steers later calls of
// resolve_toolchain_bin and find_python.
void activate_toolchain_path() {
    if (!g_drv.toolchain_bin[0]) return;
    char pack[1400];
    if (!dirname_copy(pack, sizeof pack, g_drv.toolchain_bin)) return;
    std::string py, py_bin;
    for (const char* name : {"python/bin/python3", "python/bin/python"}) {
        char p[1400];
        if (join_path(p, sizeof p, pack, name) && is_file(p)) {
            py = p;
            char b[1400];
            if (dirname_copy(b, sizeof b, p)) py_bin = b;
            break;
        }
    }
    env_prepend_list("PATH", g_drv.toolchain_bin);
    // Prepended after the toolchain's bin, so the pack's Python folder stands ahead of it in PATH.
    if (!py_bin.empty()) env_prepend_list("PATH", py_bin.c_str());
    if (!py.empty()) env_set("ORVELIN_PYTHON", py.c_str());
    env_set("ORVELIN_TOOLCHAIN_DIR", pack);
    env_set("ZLIB_ROOT", pack);
    env_prepend_list("CMAKE_PREFIX_PATH", pack);
    char lib[1400];
    if (join_path(lib, sizeof lib, pack, "lib") && is_dir(lib)) env_prepend_list("LD_LIBRARY_PATH", lib);
}

// Goes from cheap to costly: the files exist, cmake and clang start, then clang compiles and links
// a tiny program in a temporary folder. The program is only built, never run. On failure why holds
// the first reason found.
bool cg::toolchain_bin_check(const char* bin, std::string& why) {
    char cmake[1400], clang[1400], lld[1400];
    if (!bin || !join_path(cmake, sizeof cmake, bin, "cmake") || !join_path(clang, sizeof clang, bin, "clang") ||
        !join_path(lld, sizeof lld, bin, "ld.lld")) {
        why = "no toolchain bin folder";
        return false;
    }
    auto runs = [&](const char* tool) {
        if (is_file(tool)) return version_runs(tool, why);
        why = std::string(tool) + " is missing";
        return false;
    };
    if (!runs(cmake) || !runs(clang)) return false;
    // The linker is only looked for here; the test build below puts it to work through
    // -fuse-ld=lld.
    if (!is_file(lld)) {
        why = std::string(lld) + " is missing";
        return false;
    }
    std::string dir;
    if (!make_private_tmpdir(dir)) {
        why = "no private temporary folder for the test program";
        return false;
    }
    const std::string src = dir + "/probe.c", exe = dir + "/probe";
    // Stays -1 when the source file cannot be opened, so that case counts as a failed build too.
    int status = -1;
    if (FILE* f = std::fopen(src.c_str(), "w")) {
        std::fputs("int main(void){return 0;}\n", f);
        std::fclose(f);
        ProcOptions opt;
        // Puts the pack's folder first, so helpers looked up by name come from this pack before
        // the host's.
        opt.env.push_back("PATH=" + std::string(bin) + ":" + env_str("PATH"));
        status = run_argv({clang, "-fuse-ld=lld", src, "-o", exe}, opt);
    }
    rmtree_own(dir.c_str());
    if (status != 0)
        why = std::string(clang) + " -fuse-ld=lld did not build a test program (exit status " +
              std::to_string(status) + ")";
    return status == 0;
}

int toolchain_bin_is_healthy(const char* bin) {
    std::string why;
    return toolchain_bin_check(bin, why) ? 1 : 0;
}

// Compares number by number, not as text: 1.0.9 is below 1.0.14 because 9 < 14. A leading v is
// skipped and reading stops at the first part that is no number, so 1.0.14-rc1 equals 1.0.14. If
// all shared parts are equal, the shorter version is lower: 1.2 is below 1.2.0. Null or text
// without a leading number gives an empty list, below any version with numbers.
int version_cmp(const char* a, const char* b) {
    auto numbers = [](const char* s) {
        std::vector<unsigned long long> v;
        if (!s) return v;
        if ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) ++s;
        while (std::isdigit(static_cast<unsigned char>(*s))) {
            unsigned long long n = 0;
            while (std::isdigit(static_cast<unsigned char>(*s))) {
                // Further digits are dropped once n reaches the limit, so a very long number
                // cannot overflow 64 bits.
                if (n < 100000000000000000ULL) n = n * 10 + static_cast<unsigned>(*s - '0');
                ++s;
            }
            v.push_back(n);
            if (s[0] == '.' && std::isdigit(static_cast<unsigned char>(s[1]))) ++s;
            else break;
        }
        return v;
    };
    const auto x = numbers(a), y = numbers(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

bool cg::min_version_check_off() {
    std::string min = env_str("ORVELIN_TOOLCHAIN_MIN_VERSION");
    for (char& c : min) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return min == "0" || min == "off" || min == "none";
}

// A pack without a readable version in its manifest fails, unless the check is switched off. With
// the default minimum, 1.0.9 fails, while 1.0.14 itself and 1.1 pass.
int pack_meets_min_version(const char* pack) {
    if (min_version_check_off()) return 1;
    std::string min = env_str("ORVELIN_TOOLCHAIN_MIN_VERSION");
    if (min.empty()) min = "1.0.14";
    char version[64];
    if (!read_manifest_version(pack, version, sizeof version, 4095)) return 0;
    return version_cmp(version, min.c_str()) != -1 ? 1 : 0;
}

// Resolves a pack if none is active and leaves it in g_drv.toolchain_bin. Even with the version
// check off, it is 0 when no pack is found.
int active_toolchain_meets_min() {
    if (!g_drv.toolchain_bin[0]) resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin);
    if (!g_drv.toolchain_bin[0]) return 0;
    char pack[1400];
    return dirname_copy(pack, sizeof pack, g_drv.toolchain_bin) && pack_meets_min_version(pack);
}

// Forgets the active pack first, so the answer reflects what is installed now. Besides reading the
// version it activates the pack found. out stays empty without a pack or a manifest version.
void host_local_toolchain_version(char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    g_drv.toolchain_bin[0] = '\0';
    if (!resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) return;
    activate_toolchain_path();
    char pack[1400];
    if (dirname_copy(pack, sizeof pack, g_drv.toolchain_bin)) read_manifest_version(pack, out, size, 4095);
}

int find_cmake() {
    const std::string env = env_str("CMAKE");
    if (!env.empty() && is_file(env.c_str())) return copy_text(g_drv.cmake, sizeof g_drv.cmake, env.c_str());
    char bin[1400], p[1400];
    if (resolve_toolchain_bin(bin, sizeof bin) && join_path(p, sizeof p, bin, "cmake") && is_file(p))
        return copy_text(g_drv.cmake, sizeof g_drv.cmake, p);
    char found[1400];
    // The host's cmake is stored as a bare name, not as the path found. host_portable_cmake_ready
    // and activate_installed_pack test g_drv.cmake with is_file, and a bare name is no path to a
    // file in PATH.
    if (find_program("cmake", found, sizeof found)) return copy_text(g_drv.cmake, sizeof g_drv.cmake, "cmake");
    g_drv.cmake[0] = '\0';
    return 0;
}

int find_python() {
    for (const char* var : {"ORVELIN_PYTHON", "PYTHON"}) {
        const std::string v = env_str(var);
        if (!v.empty() && is_file(v.c_str())) return copy_text(g_drv.python, sizeof g_drv.python, v.c_str());
    }
    char bin[1400];
    // Uses the active pack if there is one; otherwise it resolves into a local buffer, so looking
    // for Python does not make a pack active.
    if (g_drv.toolchain_bin[0])
        copy_text(bin, sizeof bin, g_drv.toolchain_bin);
    else if (!resolve_toolchain_bin(bin, sizeof bin)) bin[0] = '\0';
    char pack[1400];
    if (bin[0] && dirname_copy(pack, sizeof pack, bin)) {
        for (const char* name : {"python/bin/python3", "python/bin/python"}) {
            char p[1400];
            if (join_path(p, sizeof p, pack, name) && is_file(p))
                return copy_text(g_drv.python, sizeof g_drv.python, p);
        }
    }
    for (const char* name : {"python3", "python"}) {
        char found[1400];
        if (find_program(name, found, sizeof found)) return copy_text(g_drv.python, sizeof g_drv.python, name);
    }
    g_drv.python[0] = '\0';
    return 0;
}

// Besides a cmake that runs, the pack must meet the minimum version and pass the full health
// check, which compiles and links. active_toolchain_meets_min also fills g_drv.toolchain_bin for
// that last step.
int host_portable_cmake_ready() {
    if (!find_cmake() || !is_file(g_drv.cmake) || run_argv({g_drv.cmake, "--version"}) != 0) return 0;
    if (!active_toolchain_meets_min()) return 0;
    if (!g_drv.toolchain_bin[0] && !resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) return 0;
    return toolchain_bin_is_healthy(g_drv.toolchain_bin);
}

void heal_broken_toolchain_pointers() {
    bool removed = false;
    for (const std::string& base : collect_toolchain_cache_bases()) {
        const std::string latest = base + "/latest";
        // Looks at the entry itself, so a link whose target is gone still counts as present and is
        // cleaned up below.
        if (!exists_nofollow(latest.c_str())) continue;
        char bin[1400];
        const bool pack = resolve_toolchain_bin_under(latest.c_str(), bin, sizeof bin);
        if (pack && toolchain_bin_is_healthy(bin)) continue;
        rmtree_path(latest.c_str());
        unlink(latest.c_str());
        removed = true;
    }
    if (!removed) return;
    // Stamp and state may still name the pack just removed; clearing both makes the next resolve
    // start afresh.
    clear_project_toolchain_stamp();
    clear_toolchain_state();
    copy_text(g_drv.tc_repair_note, sizeof g_drv.tc_repair_note, kNoteHealed);
}

// Only packs inside the toolchain area are touched. One reached as "latest" is deleted; another is
// set aside under its name plus .broken, which resolve_toolchain_bin_under skips. A pack elsewhere
// stays on disk, but stamp and state are cleared all the same.
void discard_unhealthy_active_toolchain() {
    if (!g_drv.toolchain_bin[0] || toolchain_bin_is_healthy(g_drv.toolchain_bin)) return;
    char pack[1400];
    if (dirname_copy(pack, sizeof pack, g_drv.toolchain_bin)) {
        const std::string p = pack, b = g_drv.toolchain_bin;
        if (ends_with(p, "latest") || ends_with(b, "latest/bin")) {
            if (inside_toolchain_area(pack)) {
                rmtree_path(pack);
                unlink(pack);
            }
        } else if (is_dir(pack) && inside_toolchain_area(pack)) {
            const std::string broken = p + ".broken";
            // An earlier .broken folder has to go first, because rename fails onto a folder that
            // is not empty.
            rmtree_path(broken.c_str());
            unlink(broken.c_str());
            if (rename(pack, broken.c_str()) != 0) rmtree_path(pack);
        }
    }
    clear_project_toolchain_stamp();
    clear_toolchain_state();
    // A note already left by heal_broken_toolchain_pointers in the same run is kept.
    if (!g_drv.tc_repair_note[0]) copy_text(g_drv.tc_repair_note, sizeof g_drv.tc_repair_note, kNoteDiscarded);
}

// Acts only if the old location holds a pack and the shared cache has none under latest. A link is
// tried first and checked through the link; a full copy is the fallback.
void migrate_legacy_kestrovan_toolchain() {
    std::string data = env_str("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = env_str("HOME");
        if (home.empty()) return;
        data = home + "/.local/share";
    }
    const std::string legacy = data + "/kestrovan/toolchains/cmake-clang-v1/latest";
    char root[1400];
    if (!pack_root_has_cmake_direct(legacy.c_str()) && !pack_under(legacy.c_str(), root, sizeof root)) return;
    const std::string shared = shared_toolchain_cache();
    if (shared.empty()) return;
    const std::string latest = shared + "/latest";
    if (pack_root_has_cmake_direct(latest.c_str()) || pack_under(latest.c_str(), root, sizeof root)) return;
    if (legacy == latest) return;
    mkdir_p(shared.c_str());
    std::fprintf(stderr, "kestrovan-codegen: ln -sfn %s\n", shell_text({legacy, latest}).c_str());
    // A link still here leads to no usable pack, and symlink would fail on the existing name.
    if (is_link(latest.c_str())) unlink(latest.c_str());
    if (symlink(legacy.c_str(), latest.c_str()) == 0 &&
        (pack_root_has_cmake_direct(latest.c_str()) || pack_under(latest.c_str(), root, sizeof root)))
        return;
    // Left in place, a link to a folder would make cp copy into its target instead of creating
    // latest.
    if (is_link(latest.c_str())) unlink(latest.c_str());
    run_argv({"cp", "-a", legacy, latest});
}

// The order matters: the cli folder is set first, so the resolve below picks this pack before any
// other source. If a later check fails, environment, stamp and g_drv keep pointing at the new
// pack; nothing is rolled back here.
bool cg::activate_installed_pack(const char* folder, std::string& why) {
    char pack[1400];
    if (pack_root_has_cmake_direct(folder)) {
        if (!copy_text(pack, sizeof pack, folder)) {
            why = "the pack's path is too long";
            return false;
        }
    } else if (!pack_under(folder, pack, sizeof pack)) {
        why = std::string("no pack with bin/cmake in ") + folder;
        return false;
    }
    char bin[1400];
    if (!join_path(bin, sizeof bin, pack, "bin") ||
        !copy_text(g_drv.cli_toolchain_bin, sizeof g_drv.cli_toolchain_bin, bin)) {
        why = "the pack's path is too long";
        return false;
    }
    env_set("ORVELIN_TOOLCHAIN_DIR", pack);
    env_set("KESTROVAN_TOOLCHAIN_DIR", pack);
    if (g_drv.project_root[0]) write_project_toolchain_stamp(bin);
    g_drv.toolchain_bin[0] = '\0';
    if (resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) activate_toolchain_path();
    if (!find_cmake() || !is_file(g_drv.cmake)) {
        why = "no cmake found once the pack was active";
        return false;
    }
    // g_drv.cmake may come from the CMAKE variable instead of this pack, so the pack's own bin is
    // checked as well.
    return version_runs(g_drv.cmake, why) && toolchain_bin_check(bin, why);
}

int activate_installed_pack_root(const char* folder) {
    std::string why;
    return activate_installed_pack(folder, why) ? 1 : 0;
}

// Migration runs before healing, so a broken pack that was just linked in as latest is tested and
// removed in the same call.
int host_toolchain_is_ready() {
    if (!g_drv.project_root[0]) return 0;
    g_drv.tc_repair_note[0] = '\0';
    migrate_legacy_kestrovan_toolchain();
    heal_broken_toolchain_pointers();
    int ready = 0;
    // Each discard can uncover the next source, hence the retries. The limit is needed because a
    // pack outside the toolchain area, or a healthy one below the minimum version, is not removed
    // and may be resolved again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        g_drv.toolchain_bin[0] = '\0';
        if (!resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) break;
        activate_toolchain_path();
        ready = host_portable_cmake_ready();
        if (ready) break;
        discard_unhealthy_active_toolchain();
    }
    return ready;
}

// Null when nothing was repaired. The text lives in g_drv and is reset by the next
// host_toolchain_is_ready, so a caller that needs it longer must copy it.
const char* host_toolchain_repair_note() { return g_drv.tc_repair_note[0] ? g_drv.tc_repair_note : nullptr; }
