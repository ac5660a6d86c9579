// Forwarding the setup executable to the built product, and the relaunch into it after a build.
// The product runs from the folder of the setup executable that built it (a copy installed there),
// so both read and write the same cards, binds, settings, mods and save states: the files the
// runtime keeps beside its executable.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codegen/codegen_internal.h"
#include "core/psx_bios_backend.h"
#include "host_file.h"

extern char** environ;

namespace cg {

bool own_path(char* out, size_t cap) {
    const std::string appimage = env_str("APPIMAGE");
    if (!appimage.empty() && is_file(appimage.c_str())) return copy_text(out, cap, appimage.c_str());
    return realpath_of("/proc/self/exe", out, cap);
}

bool installed_product_path(char* out, size_t cap) {
    char self[1400], dir[1400];
    return g_drv.exe_path[0] && own_path(self, sizeof self) && dirname_copy(dir, sizeof dir, self) &&
           join_path(out, cap, dir, basename_of(g_drv.exe_path));
}

namespace {

// Modification time in nanoseconds, 0 when there is no regular file.
long long mtime_of(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void enter_project_root() {
    if (g_drv.project_root[0] && chdir(g_drv.project_root) != 0)
        std::fprintf(stderr, "kestrovan-codegen: chdir(%s) failed: %s\n", g_drv.project_root, std::strerror(errno));
}

// Whether two files hold the same bytes (files of other sizes are not read).
bool same_bytes(const char* a, const char* b) {
    uint64_t size_a = 0, size_b = 0;
    if (KestrovanV4::host_regular_file_size(a, size_a) != KestrovanV4::HostReadStatus::Ok ||
        KestrovanV4::host_regular_file_size(b, size_b) != KestrovanV4::HostReadStatus::Ok || size_a != size_b)
        return false;
    std::string bytes_a, bytes_b;
    return KestrovanV4::host_read_file(a, size_a, bytes_a) == KestrovanV4::HostReadStatus::Ok &&
           KestrovanV4::host_read_file(b, size_b, bytes_b) == KestrovanV4::HostReadStatus::Ok && bytes_a == bytes_b;
}

// The folder of the game configuration named by "--game" on the command line.
void note_command_line_game(int argc, char** argv) {
    g_drv.cmdline_game_dir[0] = '\0';
    for (int i = 1; argv && i + 1 < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--game") != 0 || !argv[i + 1]) continue;
        char path[1400], dir[1400];
        const char* game = argv[i + 1];
        if (game[0] != '/') {
            char cwd[1024];
            if (!getcwd(cwd, sizeof cwd) || !join_path(path, sizeof path, cwd, game)) continue;
            game = path;
        }
        if (dirname_copy(dir, sizeof dir, game)) copy_text(g_drv.cmdline_game_dir, sizeof g_drv.cmdline_game_dir, dir);
    }
}

// The environment of the relaunched product: the launcher run that asked for it has used up its
// LNG_SCRIPT, which must not drive the product's launcher from its first command again; and a
// forced setup was for that run, or the rebuilt product would open the setup again.
std::vector<char*> relaunch_environment() {
    const std::string dropped[] = {"LNG_SCRIPT=", std::string(force_setup_env_name()) + "=", "KESTROVAN_FORCE_SETUP="};
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        bool keep = true;
        for (const std::string& name : dropped) keep = keep && std::strncmp(*e, name.c_str(), name.size()) != 0;
        if (keep) env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

}  // namespace

void say_cannot_install(const std::string& why) {
    char self[1400];
    if (!own_path(self, sizeof self)) copy_text(self, sizeof self, "the setup executable");
    std::fprintf(stderr, "kestrovan-codegen: cannot install the product beside %s (%s)\n", self, why.c_str());
}

bool install_product(char* installed, size_t cap, std::string& why) {
    why.clear();
    if (!installed_product_path(installed, cap)) {
        why = "no folder of the running executable";
        return false;
    }
    if (std::strcmp(installed, g_drv.exe_path) == 0) return true;
    const long long built = mtime_of(g_drv.exe_path);
    if (!built) {
        why = std::string(g_drv.exe_path) + " is missing";
        return false;
    }
    // Every project installs under the same name: a copy newer than this build is another
    // project's product (or one put there by hand), and is used only when it is this build.
    if (mtime_of(installed) >= built) {
        if (same_bytes(installed, g_drv.exe_path)) return true;
        why = std::string("the copy there is another build, newer than ") + g_drv.exe_path;
        return false;
    }
    std::string bytes;
    int err = 0;
    if (KestrovanV4::host_read_file(g_drv.exe_path, uint64_t(1) << 32, bytes, &err) !=
            KestrovanV4::HostReadStatus::Ok ||
        !KestrovanV4::host_write_file_atomic_nofollow(installed, bytes, &err, 0755)) {
        why = std::strerror(err ? err : EIO);
        return false;
    }
    chmod(installed, 0755);
    return true;
}

}  // namespace cg

using namespace cg;

void kestrovan_codegen_host_forward_if_built(const CodegenGameConfig* cfg, int argc, char** argv) {
    if (!cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    note_command_line_game(argc, argv);
    if (env_flag("KESTROVAN_NO_FORWARD")) return;
    // A process with the game's compiled code is a product: it never starts another one.
    if (g_psx_game_code) return;
    g_drv.cfg = cfg;
    copy_text(g_drv.cmake_target, sizeof g_drv.cmake_target, cfg->cmake_target);
    copy_text(g_drv.exe_basename, sizeof g_drv.exe_basename, cfg->exe_basename);
    if (force_setup_on()) return;
    if ((g_drv.project_root[0] || discover_project_root()) && sources_missing()) return;
    if (!discover_project_root()) return;
    if (!resolve_build_paths() || !is_file(g_drv.exe_path)) return;
    char self[1400];
    if (!own_path(self, sizeof self)) return;
    auto is_self = [&](const char* p) {
        char a[1400], b[1400];
        return realpath_of(self, a, sizeof a) && realpath_of(p, b, sizeof b) && std::strcmp(a, b) == 0;
    };
    if (is_self(g_drv.exe_path)) return;
    // The product starts from its copy beside this executable, installed anew when the build's is
    // newer; where no copy can be made there, from the build folder.
    char installed[1400];
    std::string why;
    const char* product = install_product(installed, sizeof installed, why) ? installed : g_drv.exe_path;
    if (is_self(product)) return;
    if (product != installed) say_cannot_install(why);
    std::fprintf(stderr, "kestrovan-codegen: setup host forwarding to product build:\n  %s\n", product);
    std::vector<char*> args;
    args.reserve(static_cast<size_t>(argc > 1 ? argc : 1) + 2);
    args.push_back(const_cast<char*>(product));
    // The product opens its launcher unless the start already says whether it runs: "--launcher"
    // would win over an explicit "--no-launcher" or "--headless", and over the environment's
    // switches, read here as start-up reads them.
    bool launcher_said = env_flag("PSX_HEADLESS") || std::getenv("PSX_NO_LAUNCHER");
    if (argv && argc >= 2) {
        for (int i = 1; i < argc && argv[i]; ++i) {
            args.push_back(argv[i]);
            for (const char* choice : {"--launcher", "--no-launcher", "--headless"})
                if (std::strcmp(argv[i], choice) == 0) launcher_said = true;
        }
    }
    if (!launcher_said) args.push_back(const_cast<char*>("--launcher"));
    args.push_back(nullptr);
    enter_project_root();
    codegen_host_sync_environment();
    std::fflush(nullptr);
    execv(product, args.data());
    std::fprintf(stderr, "kestrovan-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

void kestrovan_codegen_host_relaunch_or_exit(const char* disc) {
    char path[512] = "";
    if (recomp_launcher_relaunch_exe(path, sizeof path) && path[0]) {
        persist_relaunch_sidecars(g_drv.exe_path[0] ? g_drv.exe_path : path, disc ? disc : "");
        enter_project_root();
        std::fprintf(stderr, "kestrovan-codegen: relaunching %s\n", path);
        codegen_host_sync_environment();
        std::fflush(nullptr);
        char* args[] = {path, const_cast<char*>("--launcher"), nullptr};
        std::vector<char*> env = relaunch_environment();
        execve(path, args, env.data());
        std::fprintf(stderr, "kestrovan-codegen: execv failed: %s\n", std::strerror(errno));
    } else {
        std::fprintf(stderr, "kestrovan-codegen: relaunch requested but no path\n");
    }
    std::fflush(nullptr);
    std::exit(1);
}
