// The long jobs the launcher runs on its job thread: Generate (the recompiler tool's "generate"
// from the user's disc), rebuild and the PGO rebuild; and the loop-breaker note.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codegen/codegen_internal.h"
#include "disc/crc32.h"

namespace cg {
namespace {

constexpr const char* kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set ORVELIN_PYTHON.";
// Tried in this order inside each folder that retail_search visits, so an image in "bios" wins
// over one lying loose in the folder. The empty entry stands for that folder itself.
constexpr const char* kBiosSubfolders[] = {"bios", "", "system", "firmware", "kestrovan/bios", "kestrovan-v4/bios"};
// Each spelling is listed because the lookup stats exact paths and does not read the folder; on a
// case-sensitive file system another mix of upper and lower case goes unnoticed.
constexpr const char* kBiosNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                      "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
constexpr uint32_t kRetailCrc = 0x37157331u;
constexpr long kRetailSize = 524288;

// The cheap test comes first: stat rejects anything that is not a regular file of exactly
// kRetailSize bytes, so the search, which tries up to 36 names per folder, reads and sums only
// files that could match. A short read counts as no match.
bool retail_image_ok(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kRetailSize) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<unsigned char> data(kRetailSize);
    const size_t n = std::fread(data.data(), 1, data.size(), f);
    std::fclose(f);
    return n == data.size() && crc32_compute(data.data(), data.size()) == kRetailCrc;
}

// Looks for the image near the project root first, then near the product executable, climbing from
// each towards the file system root. The first file that passes retail_image_ok ends the whole
// search.
bool retail_search(char* out, size_t cap) {
    std::vector<std::string> roots;
    if (g_drv.project_root[0]) roots.push_back(g_drv.project_root);
    char exe_dir[1100];
    if (g_drv.exe_path[0] && dirname_copy(exe_dir, sizeof exe_dir, g_drv.exe_path)) roots.push_back(exe_dir);
    for (const std::string& root : roots) {
        char cur[1100];
        if (!copy_text(cur, sizeof cur, root.c_str())) continue;
        // Six rounds cover the starting folder and at most five of its parents. From /a/b the
        // rounds visit /a/b, /a and /, and the parent test below then ends the climb early.
        for (int up = 0; up < 6; ++up) {
            for (const char* sub : kBiosSubfolders) {
                char dir[1200];
                // An empty subfolder name copies the current folder instead of joining to it; a
                // path that does not fit skips just this candidate.
                if (sub[0] ? !join_path(dir, sizeof dir, cur, sub) : !copy_text(dir, sizeof dir, cur)) continue;
                for (const char* name : kBiosNames) {
                    char p[1300];
                    if (join_path(p, sizeof p, dir, name) && retail_image_ok(p)) return absolutize_existing_file(out, p);
                }
            }
            // A folder that is its own parent is the top. Without this test the remaining rounds
            // would search the same folder again.
            char parent[1100];
            if (!dirname_copy(parent, sizeof parent, cur) || std::strcmp(parent, cur) == 0) break;
            std::strcpy(cur, parent);
        }
    }
    (void)cap;
    return false;
}

// Settles the BIOS for Generate; false with the message in err when a staged BIOS vanished.
bool choose_bios(char* bios, char* err, size_t err_size) {
    // Empty is a valid outcome, not an error: several returns below give true with nothing chosen,
    // and generate_argv then leaves out "--bios". Callers must look at the text as well as at the
    // result.
    bios[0] = '\0';
    // A BIOS staged in setup comes before every other source. When its file is gone the job stops
    // here, so the game is not generated with a different BIOS than the one picked.
    if (g_drv.wizard_bios[0]) {
        if (absolutize_existing_file(bios, g_drv.wizard_bios)) return true;
        set_error(err, err_size, "Staged BIOS not found: %s", g_drv.wizard_bios);
        return false;
    }
    // Setup settled the question and left the path empty, so neither a bios.cfg nor the search may
    // bring a BIOS back.
    if (g_drv.wizard_bios_explicit) return true;
    // The first bios.cfg that names an existing file wins: the project root's, then the one beside
    // the product, then the one in the working folder.
    std::vector<std::string> cfgs;
    char p[1200], dir[1100];
    if (g_drv.project_root[0] && join_path(p, sizeof p, g_drv.project_root, "bios.cfg")) cfgs.push_back(p);
    if (g_drv.exe_path[0] && dirname_copy(dir, sizeof dir, g_drv.exe_path) && join_path(p, sizeof p, dir, "bios.cfg"))
        cfgs.push_back(p);
    cfgs.push_back("bios.cfg");
    bool any_cfg = false;
    for (const std::string& c : cfgs) {
        // Noted even when the file turns out to be unreadable or names a missing image: its mere
        // presence turns off the automatic search further down.
        if (exists_nofollow(c.c_str())) any_cfg = true;
        char line[1100];
        if (read_line_file(c.c_str(), line, sizeof line) && absolutize_existing_file(bios, line)) {
            // Kept in the driver's state, so a later Generate in this process takes the staged
            // branch at the top and does not read the files again.
            copy_text(g_drv.wizard_bios, sizeof g_drv.wizard_bios, bios);
            return true;
        }
    }
    if (any_cfg) return true;
    // Reached only when none of the three places has a bios.cfg. The image found is then written
    // to all three, so the loop above finds it on the next start and the folders are not searched
    // again.
    if (retail_search(bios, 1100)) {
        copy_text(g_drv.wizard_bios, sizeof g_drv.wizard_bios, bios);
        char root_cfg[1200];
        if (g_drv.project_root[0] && join_path(root_cfg, sizeof root_cfg, g_drv.project_root, "bios.cfg"))
            write_line_file(root_cfg, bios);
        write_line_file("bios.cfg", bios);
        if (g_drv.exe_path[0]) write_sidecar_near_exe(g_drv.exe_path, "bios.cfg", bios);
        std::fprintf(stderr, "kestrovan-codegen: setup adopted retail BIOS %s\n", bios);
    }
    return true;
}

// Passes all discs of a multi-disc game to the script that records them in game.toml. This is a
// best effort: it returns nothing, and when a condition is not met or the script fails, Generate
// goes on with the boot disc.
void record_disc_set(HostProgressFn progress, void* user) {
    if (g_drv.wizard_disc_count <= 1 || !g_drv.python[0] || !g_drv.cli_path[0] || !g_drv.game_toml[0]) return;
    // The script is located relative to the CLI's folder, so a bare program name without a slash
    // gives nothing to start from.
    if (!std::strchr(g_drv.cli_path, '/') || !is_file(g_drv.cli_path)) return;
    // One empty slot gives up the whole set; passing the rest would record the discs with a gap
    // closed up and their numbers shifted.
    for (int i = 0; i < g_drv.wizard_disc_count; ++i)
        if (!g_drv.wizard_discs[i][0]) return;
    char cli_dir[1100], script[1300];
    if (!dirname_copy(cli_dir, sizeof cli_dir, g_drv.cli_path) ||
        !join_path(script, sizeof script, cli_dir, "tools/new_project_layout/update_disc_set.py"))
        return;
    std::vector<std::string> argv = {g_drv.python, script, "--game-toml", g_drv.game_toml};
    for (int i = 0; i < g_drv.wizard_disc_count; ++i) argv.push_back(g_drv.wizard_discs[i]);
    // The text the command would have as one shell line bounds it, as before.
    if (shell_text(argv).size() > 4095) return;
    report(progress, user, "Recording the disc set\xE2\x80\xA6", 0.03f);
    // Both a failing script and one that could not start (-1) end here, and neither stops the job.
    if (run_argv(argv) != 0) report(progress, user, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.", 0.03f);
}

// The order matters: the toolchain folder is cleared, looked up and put on the path before Python
// is searched, so a Python that came with the toolchain can be found. Having no toolchain folder
// is no failure by itself; only a missing Python is.
bool python_ready(char* err, size_t err_size) {
    g_drv.toolchain_bin[0] = '\0';
    if (resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) activate_toolchain_path();
    if (find_python()) return true;
    set_error(err, err_size, "%s", kNoPython);
    return false;
}

// Each value is an argument of its own, so spaces in paths need no quoting. A null disc becomes an
// empty argument, because a std::string must not be built from a null pointer.
std::vector<std::string> generate_argv(const char* disc, const char* bios) {
    std::vector<std::string> a = {g_drv.python, g_drv.cli_path,  "generate", "--project-root", g_drv.project_root,
                                  "--config",   g_drv.game_toml, "--disc",   disc ? disc : ""};
    if (bios && bios[0]) {
        a.push_back("--bios");
        a.push_back(bios);
    }
    a.push_back("--gen-marker");
    // The marker is passed as a bare file name, without the folder part of generated_dispatch().
    a.push_back(basename_of(generated_dispatch()));
    a.push_back("--json-progress");
    return a;
}

std::vector<std::string> rebuild_argv(const char* disc, bool pgo) {
    std::vector<std::string> a = {g_drv.python,       g_drv.cli_path, "rebuild",          "--project-root",
                                  g_drv.project_root, "--config",     g_drv.game_toml,    "--build-dir",
                                  g_drv.build_dir,    "--target",     g_drv.cmake_target, "--exe-basename",
                                  g_drv.exe_basename};
    // A PGO build names the disc in every case, even as an empty argument, while a plain rebuild
    // adds the option only when there is a disc to pass.
    if (pgo || (disc && disc[0])) {
        a.push_back("--disc");
        a.push_back(disc ? disc : "");
    }
    if (pgo) {
        for (const char* s : {"--force-pgo", "--pgo-video", "--json-progress"}) a.push_back(s);
    } else {
        for (const char* s : {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"}) a.push_back(s);
    }
    return a;
}

// The pointers borrow the strings in argv, which must stay unchanged until the call returns. The
// result follows the host functions' convention: 0 is failure, with the reason in err.
int run_tool(const std::vector<std::string>& argv, HostProgressFn progress, void* user, char* err, size_t err_size,
             const char* label) {
    std::vector<const char*> args;
    for (const std::string& s : argv) args.push_back(s.c_str());
    args.push_back(nullptr);
    return run_cli_posix(args.data(), progress, user, err, err_size, label);
}

// calloc zeroes one slot more than there are strings, and that slot stays the null terminator on
// which codegen_host_free_argv stops. The array and each string come from the C allocator, so they
// must be released with free, not delete.
char** to_c_argv(const std::vector<std::string>& v) {
    char** out = static_cast<char**>(std::calloc(v.size() + 1, sizeof(char*)));
    if (!out) return nullptr;
    for (size_t i = 0; i < v.size(); ++i) out[i] = strdup(v[i].c_str());
    return out;
}

// The product is the runtime's own sources plus the generated ones: with ccache on the PATH (the
// install step puts it there) as the compiler launcher, every object a build of the same sources
// already made is taken from its cache. Paths inside the project (its build folder, the sources
// generate wrote) are hashed relative to it, so the same sources hit in any project and from the
// run command's build folder (scripts/build.sh hashes paths inside its build folder the same way);
// the runtime's sources keep their absolute paths, which every build of this tree shares. A miss
// compiles once, in depend mode, as the run command's build does: the compiler's own list of the
// files it included keys the result, where the preprocessor would first run to look for a hit
// under another name. A launcher, base folder or mode already chosen in the environment stays.
void use_compiler_cache() {
    char ccache[1400];
    if (env_str("CMAKE_CXX_COMPILER_LAUNCHER").empty() && find_program("ccache", ccache, sizeof ccache)) {
        env_set("CMAKE_C_COMPILER_LAUNCHER", ccache);
        env_set("CMAKE_CXX_COMPILER_LAUNCHER", ccache);
    }
    // Read again because the block above may just have set it. The settings below are for ccache
    // alone, so a launcher without that name in its path leaves them untouched.
    if (env_str("CMAKE_CXX_COMPILER_LAUNCHER").find("ccache") == std::string::npos) return;
    if (env_str("CCACHE_NOHASHDIR").empty()) env_set("CCACHE_NOHASHDIR", "1");
    if (env_str("CCACHE_DEPEND").empty()) env_set("CCACHE_DEPEND", "1");
    if (env_str("CCACHE_BASEDIR").empty()) {
        const std::string root = g_drv.project_root, build = g_drv.build_dir;
        // The added slash makes this a test for a folder, not for a common beginning: with root
        // /p, the build folder /p/build matches "/p/" but /p2/build does not. A build folder
        // outside the project becomes its own base.
        const bool inside = !root.empty() && build.compare(0, root.size() + 1, root + "/") == 0;
        env_set("CCACHE_BASEDIR", inside ? root.c_str() : build.c_str());
    }
}

// The Kestrovan folder the product is installed into has the launcher's pictures and fonts, made
// by this same program: the product's build copies them from there instead of making them again.
void use_installed_assets() {
    char self[1400], dir[1400], assets[1500];
    if (own_path(self, sizeof self) && dirname_copy(dir, sizeof dir, self) &&
        join_path(assets, sizeof assets, dir, "assets") && is_dir(assets))
        env_set("KESTROVAN_ASSETS_FROM", assets);
}

// Does the work of both rebuild jobs; pgo selects the extra checks, the arguments and the texts.
// The two environment steps must come before run_tool, since the build learns of the cache and the
// pictures only through variables.
int rebuild_ex(const char* disc, bool pgo, char* out, size_t out_size, char* err, size_t err_size,
               HostProgressFn progress, void* user) {
    if (!g_drv.ready || !g_drv.build_dir[0]) {
        set_error(err, err_size, "CMake build environment is not available.");
        return 0;
    }
    // Only the PGO build asks for generated sources and an existing disc image up front, before
    // any time goes into the toolchain. A plain rebuild may run without a disc.
    if (pgo) {
        if (g_drv.cfg && g_drv.cfg->cmake_target && g_drv.cfg->exe_basename &&
            (g_drv.project_root[0] || discover_project_root()) && sources_missing()) {
            set_error(err, err_size, "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!disc || !is_file(disc)) {
            set_error(err, err_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    // Comes before python_ready because the toolchain may be what brings Python.
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user)) return 0;
    if (!python_ready(err, err_size)) return 0;
    use_compiler_cache();
    use_installed_assets();
    report(progress, user, pgo ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6", 0.05f);
    if (!run_tool(rebuild_argv(disc, pgo), progress, user, err, err_size,
                  pgo ? "kestrovan PGO optimize" : "kestrovan rebuild"))
        return 0;
    // The tool's success alone is not enough: the install step below copies from this path, and
    // the relaunch needs a file to start.
    if (!is_file(g_drv.exe_path)) {
        set_error(err, err_size, "Build succeeded but binary missing: %s", g_drv.exe_path);
        return 0;
    }
    // The product goes beside the setup executable, into the player's folder with its cards and
    // settings; from here on that copy is the product (relaunch starts it, sidecars go beside it).
    char installed[1400];
    std::string why;
    // A failed install does not fail the build. The path then keeps pointing into the build
    // folder, the reason is reported, and the job still returns 1.
    if (install_product(installed, sizeof installed, why)) {
        report(progress, user, (std::string("Installed ") + installed).c_str(), -1.0f);
        copy_text(g_drv.exe_path, sizeof g_drv.exe_path, installed);
    } else {
        report(progress, user, (std::string("Could not install the product beside the setup executable: ") + why).c_str(),
               -1.0f);
        say_cannot_install(why);  // the progress line is replaced at once; this one stays
    }
    // Filled in after the install step, so the caller gets the copy's path when one was made and
    // the build folder's otherwise.
    copy_text(out, out_size, g_drv.exe_path);
    report(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

}  // namespace
}  // namespace cg

using namespace cg;

int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          HostProgressFn progress, void* user) {
    if (!g_drv.ready) {
        set_error(err, err_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !disc[0]) {
        set_error(err, err_size, "No disc selected.");
        return 0;
    }
    // Creating a real file tests the folder before any toolchain work or long run begins, so a
    // read-only place fails early with advice the player can follow. A path too long for the
    // buffer gives the same message.
    char probe[1200];
    FILE* f =
        join_path(probe, sizeof probe, g_drv.project_root, ".kestrovan_write_probe") ? std::fopen(probe, "w") : nullptr;
    if (!f) {
        set_error(err, err_size,
                  "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                  "folder) or fix its permissions, then retry.",
                  g_drv.project_root);
        return 0;
    }
    std::fclose(f);
    unlink(probe);
    // A Python that can already be found is used as it is; the toolchain install runs only when
    // this first lookup fails, and the lookup is then repeated.
    g_drv.toolchain_bin[0] = '\0';
    if (resolve_toolchain_bin(g_drv.toolchain_bin, sizeof g_drv.toolchain_bin)) activate_toolchain_path();
    if (!find_python()) {
        if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user)) return 0;
        if (!python_ready(err, err_size)) return 0;
    }
    report(progress, user, "Starting kestrovan generate\xE2\x80\xA6", 0.02f);
    // Needs the Python settled above, and has to run before generate, which is given the same
    // game.toml as its configuration.
    record_disc_set(progress, user);
    char bios[1100];
    if (!choose_bios(bios, err, err_size)) return 0;
    // Called before the tool starts, so it takes place even when generate then fails.
    host_persist_setup(nullptr, disc, bios);
    std::fprintf(stderr, "kestrovan-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(OpenBIOS)");
    if (!run_tool(generate_argv(disc, bios), progress, user, err, err_size, "kestrovan generate")) return 0;
    // Written only after a successful run, as seconds since the epoch in decimal.
    // host_loop_breaker_note takes it as proof that a Generate finished.
    char stamp[1200];
    if (join_path(stamp, sizeof stamp, g_drv.project_root, ".kestrovan_last_generate"))
        write_line_file(stamp, std::to_string(static_cast<long long>(std::time(nullptr))).c_str());
    copy_text(out, out_size, disc);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      HostProgressFn progress, void* user) {
    return rebuild_ex(disc, false, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      HostProgressFn progress, void* user) {
    return rebuild_ex(disc, true, out, out_size, err, err_size, progress, user);
}

// Gives a warning when a Generate finished recently and its output still cannot be found, which
// would otherwise send the player round the same step again; null means nothing to say. The text
// lives in g_drv, so the caller must not free it, and the next note overwrites it.
const char* host_loop_breaker_note() {
    char stamp[1200], line[64];
    if (!join_path(stamp, sizeof stamp, g_drv.project_root, ".kestrovan_last_generate") ||
        !read_line_file(stamp, line, sizeof line))
        return nullptr;
    // Text that is no number parses as 0 and is refused, as is a time in the future, for instance
    // after the clock was set back. The limit is six hours: a stamp exactly 21600 seconds old
    // still counts, one of 21601 does not.
    const long long when = std::strtoll(line, nullptr, 10), now = static_cast<long long>(std::time(nullptr));
    if (when <= 0 || when > now || now - when > 21600) return nullptr;
    const bool game = game_source_missing(), backends = bios_backends_missing();
    if (!game && !backends) return nullptr;
    std::string list;
    char gen[1100];
    if (join_path(gen, sizeof gen, g_drv.project_root, "generated")) {
        if (DIR* d = opendir(gen)) {
            while (dirent* e = readdir(d)) {
                const size_t n = std::strlen(e->d_name);
                // The suffix has 11 characters. Requiring more keeps the pointer inside the name
                // and skips a file called just "_dispatch.c".
                if (n > 11 && std::strcmp(e->d_name + n - 11, "_dispatch.c") == 0) {
                    if (!list.empty()) list += ", ";
                    list += e->d_name;
                }
            }
            closedir(d);
        }
    }
    // Cut before formatting, so a folder full of matches cannot push the advice at the end of the
    // message out of the 1024-byte buffer.
    if (list.size() > 511) list.resize(511);
    if (list.empty()) list = "no *_dispatch.c at all";
    const char* bios_text = "the BIOS backends under kestrovan/generated/";
    std::snprintf(
        g_drv.loop_breaker_note, sizeof g_drv.loop_breaker_note,
        "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ "
        "contains: %s. Running Generate again will very likely loop \xE2\x80\x94 please report this to the port "
        "maintainer: the project's boot-EXE names disagree.",
        game ? generated_dispatch() : "", game && backends ? " and " : "", backends ? bios_text : "", list.c_str());
    std::fprintf(stderr, "kestrovan-codegen: %s\n", g_drv.loop_breaker_note);
    return g_drv.loop_breaker_note;
}

// On success the caller owns the array and hands it back through codegen_host_free_argv. Nothing
// is run or checked here, so the arguments reflect whatever the driver's state holds at the
// moment.
int codegen_host_generate_argv(const char* disc, const char* bios, char*** argv_out) {
    if (!argv_out) return 0;
    *argv_out = to_c_argv(generate_argv(disc, bios));
    return *argv_out ? 1 : 0;
}

int codegen_host_rebuild_argv(const char* disc, int pgo, char*** argv_out) {
    if (!argv_out) return 0;
    *argv_out = to_c_argv(rebuild_argv(disc, pgo != 0));
    return *argv_out ? 1 : 0;
}

// Accepts null, and frees the strings before the array that holds their pointers. It expects the
// null-terminated form made by to_c_argv.
void codegen_host_free_argv(char** argv) {
    if (!argv) return;
    for (char** p = argv; *p; ++p) std::free(*p);
    std::free(argv);
}
