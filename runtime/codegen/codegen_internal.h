#pragma once
// The build driver's state and the helpers its parts share.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "codegen/kestrovan_codegen_host.h"

namespace cg {

// The driver's state: the active game record and fixed-size text buffers (every write is bounded
// by their sizes), one record for the whole process.
struct DriverState {
    const CodegenGameConfig* cfg;
    char project_root[1024];  // as found, not made canonical
    char cli_path[1100];
    char game_toml[1100];
    int ready;  // 1 once apply found the CLI script and the game configuration
    char build_dir[1100];
    char exe_path[1100];  // the product executable (its installed copy once rebuild installed it)
    char exe_basename[256];
    char cmake_target[256];
    char python[512];
    char cmake[512];
    char toolchain_bin[1400];      // the active toolchain's bin folder
    char cli_toolchain_bin[1400];  // the bin folder the CLI reported or an install set
    char tc_repair_note[320];      // the last toolchain repair note; empty: none
    char wizard_bios[1100];        // the BIOS chosen in setup (absolute)
    int wizard_bios_explicit;      // whether setup chose or cleared it
    char wizard_discs[8][1024];
    int wizard_disc_count;
    char disc_paths[8][1024];  // the disc roster read from game.toml
    int num_discs;
    RecompLauncherCDiscEntry disc_roster[8];
    char loop_breaker_note[1024];
    // The folder of the game configuration named by "--game" on the command line (forward notes
    // it): a project root where the other places have none.
    char cmdline_game_dir[1024];
};
extern DriverState g_drv;

// Record fields with their defaults.
const char* cfg_or(const char* value, const char* fallback);
const char* project_root_env_name();
const char* build_dir_env_name();
const char* force_setup_env_name();
const char* generated_dispatch();

// Paths. Each returns false when the result does not fit.
bool copy_text(char* out, size_t cap, const char* text);
bool join_path(char* out, size_t cap, const char* base, const char* leaf);
bool dirname_copy(char* out, size_t cap, const char* path);
const char* basename_of(const char* path);
bool is_file(const char* path);
bool is_dir(const char* path);
bool exists_nofollow(const char* path);
bool is_link(const char* path);
void mkdir_p(const char* path);
bool realpath_of(const char* path, char* out, size_t cap);
// "", "." or "..": names that are no entry of their own folder.
bool is_dot_name(const std::string& name);
// The last component of a path, trailing separators ignored.
std::string last_component(const char* path);
// Where a path's last entry lives without following that entry: the real parent folder and the
// entry's name. Empty when the parent does not resolve or the path ends in "." or "..".
std::string resolved_entry(const char* path);
// Removes a tree in process without following links (a link is unlinked), and only when the
// resolved entry lies inside a toolchain cache base (never the base itself) or is the project's
// toolchain folder or inside it; anything else is left alone.
void rmtree_path(const char* path);
// Removal without the area check, for the driver's own private scratch folders.
void rmtree_own(const char* path);
void write_line_file(const char* path, const char* value);
bool read_line_file(const char* path, char* out, size_t cap);
void set_error(char* err, size_t err_size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void report(HostProgressFn progress, void* user, const char* text, float fraction);

// Discovery and build paths.
bool looks_like_project_root(const char* folder);
bool resolve_cli_path(const char* folder, char* out, size_t cap);
bool discover_project_root();
bool resolve_build_paths();
bool sources_missing();
bool bios_backends_missing();
bool game_source_missing();
bool force_setup_on();

// Environment: a switch is on when set, non-empty and not beginning with "0".
std::string env_str(const char* name);
bool env_flag(const char* name);
void env_set(const char* name, const char* value);
void env_reset();
// Prepends an entry to a ':'-separated list variable unless it is already there.
void env_prepend_list(const char* name, const char* entry);
std::vector<std::string> env_block();

// Child processes, always by argument vector: no shell anywhere. Each runs under a supervisor
// that ends everything the program started once the program ends or this process ends.
struct SpawnIo {
    int fd[3] = {-1, -1, -1};   // the program's standard input, output and error; -1 keeps ours (input: empty)
    const char* cwd = nullptr;  // working folder of the program
};
struct Supervised {
    pid_t pid = -1;     // the supervisor
    int lifeline = -1;  // the write end whose closing tells the supervisor we are gone
};
// Starts prog (a path) under its supervisor. False with the reason when the program could not be
// started; nothing is left running then.
bool spawn_supervised(const char* prog, char* const* argv, char* const* envp, const SpawnIo& io, Supervised& out,
                      int& spawn_errno);
// Waits for the supervisor, which ends when the program and everything it started have ended: the
// program's exit status (a signal counts as 1), or -1 when the wait failed.
int wait_supervised(Supervised& s);

struct ProcOptions {
    bool quiet = true;          // standard output and error to /dev/null
    const char* cwd = nullptr;  // working folder of the child
    std::vector<std::string> env;  // NAME=value entries that replace the driver's for this child
    const char* stdout_path = nullptr;  // standard output into this file (error stays quiet)
};
// Exit status of the child (a signal counts as 1), or -1 when it could not start.
int run_argv(const std::vector<std::string>& argv, const ProcOptions& opt = {});
// Looks a bare program name up on the driver's PATH; a name with a slash is returned as is.
bool find_program(const char* name, char* out, size_t cap);
// Text form of an argument list, for log lines only.
std::string shell_text(const std::vector<std::string>& argv);

// Toolchain helpers shared with the install code.
// toolchain_bin_is_healthy and activate_installed_pack_root, with the reason of a refusal: the
// tool that is missing or whose run failed.
bool toolchain_bin_check(const char* bin, std::string& why);
bool activate_installed_pack(const char* folder, std::string& why);
std::vector<std::string> collect_toolchain_cache_bases();
std::string shared_toolchain_cache();
bool pack_root_has_cmake_direct(const char* folder);
bool pack_under(const char* folder, char* root_out, size_t cap);  // directly or one level below
void write_project_toolchain_stamp(const char* bin);
void clear_project_toolchain_stamp();
// The project's stamp as it is (none: no stamp), and putting it back as it was.
std::optional<std::string> project_toolchain_stamp();
void restore_project_toolchain_stamp(const std::optional<std::string>& text);
bool read_manifest_version(const char* pack_root, char* out, size_t cap, size_t max_bytes);
// ORVELIN_TOOLCHAIN_MIN_VERSION is "0", "off" or "none" (any case).
bool min_version_check_off();
bool inside_toolchain_area(const char* path);
void clear_toolchain_state();
bool make_private_tmpdir(std::string& out);

// The running executable: the file named by APPIMAGE, else /proc/self/exe resolved.
bool own_path(char* out, size_t cap);
// The product's copy beside the running executable: "<its folder>/<name of the built product>".
bool installed_product_path(char* out, size_t cap);
// Copies the built product (g_drv.exe_path) beside the running executable, replacing the copy there
// whole when the build's is newer. False with the reason when no copy can be made there, or when
// the copy there is newer and is not this build (another project's product of the same name).
bool install_product(char* installed, size_t cap, std::string& why);
// The stderr line naming why install_product made no copy (forward and rebuild say the same).
void say_cannot_install(const std::string& why);

// Sidecar writes in the usual places.
void write_sidecar_everywhere(const char* name, const char* value);

}  // namespace cg
