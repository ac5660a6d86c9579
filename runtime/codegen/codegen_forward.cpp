// Forwarding the setup executable to the built product, and the relaunch into it after a build.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codegen/codegen_internal.h"

namespace cg {
namespace {

bool own_path(char* out, size_t cap) {
    const std::string appimage = env_str("APPIMAGE");
    if (!appimage.empty() && is_file(appimage.c_str())) return copy_text(out, cap, appimage.c_str());
    return realpath_of("/proc/self/exe", out, cap);
}

void enter_project_root() {
    if (g_project_root[0] && chdir(g_project_root) != 0)
        std::fprintf(stderr, "kestrovan-codegen: chdir(%s) failed: %s\n", g_project_root, std::strerror(errno));
}

}  // namespace
}  // namespace cg

using namespace cg;

void kestrovan_codegen_host_forward_if_built(const CodegenGameConfig* cfg, int argc, char** argv) {
    if (!cfg || !cfg->cmake_target || !cfg->exe_basename) return;
    if (env_flag("KESTROVAN_NO_FORWARD")) return;
    g_cfg = cfg;
    copy_text(g_cmake_target, sizeof g_cmake_target, cfg->cmake_target);
    copy_text(g_exe_basename, sizeof g_exe_basename, cfg->exe_basename);
    if (force_setup_on()) return;
    if ((g_project_root[0] || discover_project_root()) && sources_missing()) return;
    if (!discover_project_root()) return;
    if (!resolve_build_paths() || !is_file(g_exe_path)) return;
    char self[1400], self_real[1400], product_real[1400];
    if (!own_path(self, sizeof self)) return;
    if (realpath_of(self, self_real, sizeof self_real) && realpath_of(g_exe_path, product_real, sizeof product_real) &&
        std::strcmp(self_real, product_real) == 0)
        return;
    std::fprintf(stderr, "kestrovan-codegen: setup host forwarding to product build:\n  %s\n", g_exe_path);
    std::vector<char*> args;
    args.reserve(static_cast<size_t>(argc > 1 ? argc : 1) + 2);
    args.push_back(g_exe_path);
    bool has_launcher = false;
    if (argv && argc >= 2) {
        for (int i = 1; i < argc && argv[i]; ++i) {
            args.push_back(argv[i]);
            if (std::strcmp(argv[i], "--launcher") == 0) has_launcher = true;
        }
    }
    if (!has_launcher) args.push_back(const_cast<char*>("--launcher"));
    args.push_back(nullptr);
    enter_project_root();
    codegen_host_sync_environment();
    std::fflush(nullptr);
    execv(g_exe_path, args.data());
    std::fprintf(stderr, "kestrovan-codegen: execv product exe failed: %s\n", std::strerror(errno));
}

void kestrovan_codegen_host_relaunch_or_exit(const char* disc) {
    char path[512] = "";
    if (recomp_launcher_relaunch_exe(path, sizeof path) && path[0]) {
        persist_relaunch_sidecars(g_exe_path[0] ? g_exe_path : path, disc ? disc : "");
        enter_project_root();
        std::fprintf(stderr, "kestrovan-codegen: relaunching %s\n", path);
        codegen_host_sync_environment();
        std::fflush(nullptr);
        char* args[] = {path, const_cast<char*>("--launcher"), nullptr};
        execv(path, args);
        std::fprintf(stderr, "kestrovan-codegen: execv failed: %s\n", std::strerror(errno));
    } else {
        std::fprintf(stderr, "kestrovan-codegen: relaunch requested but no path\n");
    }
    std::fflush(nullptr);
    std::exit(1);
}
