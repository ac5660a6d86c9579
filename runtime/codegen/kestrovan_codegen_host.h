#pragma once
// The build driver: finds the game's project folder, keeps a portable cmake/clang toolchain ready,
// runs the recompiler tool to generate and rebuild the product, keeps the chosen media in sidecar
// files, forwards the setup executable to the built product and relaunches into it. Everything
// specific to one game is in its CodegenGameConfig.
#include <cstddef>

#include "launcher/launcher_capi.h"

struct CodegenGameConfig {
    const char* display_title;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_script;
    const char* project_marker;
    const char* game_config;
    const char* generated_dispatch;
    const char* build_dir_name;
    const char* cmake_target;
    const char* exe_basename;
    const char* help_build;
    const char* help_external_rebuild;
    const char* help_generate_only;
};

// Entry points (start-up calls them with the product's own record).
void kestrovan_codegen_host_forward_if_built(const CodegenGameConfig* cfg, int argc, char** argv);
void kestrovan_codegen_host_apply(RecompLauncherCGameInfo* info, const CodegenGameConfig* cfg);
[[noreturn]] void kestrovan_codegen_host_relaunch_or_exit(const char* disc);
int kestrovan_codegen_host_sources_missing(const CodegenGameConfig* cfg);

// Host operations that apply puts into the game description; 1 success, 0 failure.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          HostProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      HostProgressFn progress, void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                      HostProgressFn progress, void* user);
int host_ensure_toolchain_with_progress(int mode, const char* archive, char* err, size_t err_size,
                                        HostProgressFn progress, void* user);
int host_install_toolchain_from_zip(const char* archive, HostProgressFn progress, void* user, char* err,
                                    size_t err_size);
int host_download_and_install_toolchain(HostProgressFn progress, void* user, char* err, size_t err_size);
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size);
int host_remote_toolchain_version(char* out, size_t size);
int host_toolchain_is_ready();
const char* host_toolchain_repair_note();
const char* host_loop_breaker_note();
int host_persist_setup(void* user, const char* disc, const char* bios);
int host_persist_setup_discs(void* user, const char* const* discs, int count, const char* bios);

// The recompiler tool as a child process: JSON progress lines become progress calls; 1 on exit
// status 0, else 0 with one message in err.
int run_cli_posix(const char* const* argv, HostProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label);

// Toolchain queries and repairs (also used by the jobs).
int version_cmp(const char* a, const char* b);
int resolve_toolchain_bin(char* out, size_t size);
int resolve_toolchain_bin_under(const char* folder, char* out, size_t size);
void activate_toolchain_path();
int toolchain_bin_is_healthy(const char* bin);
int active_toolchain_meets_min();
// The pack's manifest version is at least the minimum (always, with the check off).
int pack_meets_min_version(const char* pack);
void host_local_toolchain_version(char* out, size_t size);
int find_cmake();
int find_python();
int host_portable_cmake_ready();
void heal_broken_toolchain_pointers();
void discard_unhealthy_active_toolchain();
void migrate_legacy_kestrovan_toolchain();
int activate_installed_pack_root(const char* folder);

// Sidecars and the disc roster.
void persist_relaunch_sidecars(const char* exe, const char* disc);
void write_sidecar_near_exe(const char* exe, const char* name, const char* value);
int absolutize_existing_file(char* out, const char* path);
void load_game_toml_disc_roster();

// Read-only views of the driver's state, for the setup flow's callers and for tests.
struct CodegenHostView {
    const char* project_root;
    const char* cli_path;
    const char* game_toml;
    const char* build_dir;
    const char* exe_path;
    const char* python;
    const char* cmake;
    const char* toolchain_bin;
    const char* cli_toolchain_bin;
    const char* wizard_bios;
    int wizard_bios_explicit;
    int wizard_disc_count;
    const char* wizard_disc[8];
    int num_discs;
    const RecompLauncherCDiscEntry* roster;
    int ready;
};
CodegenHostView codegen_host_view();
// Forgets everything (state buffers, the environment overlay); for tests.
void codegen_host_reset_for_tests();
// The recompiler tool's argument lists as the jobs build them (without running them).
int codegen_host_generate_argv(const char* disc, const char* bios, char*** argv_out);
int codegen_host_rebuild_argv(const char* disc, int pgo, char*** argv_out);
void codegen_host_free_argv(char** argv);
// The value a variable has for the driver's children (the process environment plus what the
// driver set on a job thread), or null.
const char* codegen_host_getenv(const char* name, char* buf, size_t size);
// Writes what the driver set on a job thread into the process environment; main thread only.
void codegen_host_sync_environment();
