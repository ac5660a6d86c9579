#pragma once
// Where the executable lives, how named runtime files are found, and the one-line
// remembered-choice files beside the executable (bios.cfg, disc.cfg, rom.cfg).
// Nothing here throws on a missing file; "not found" is an empty path.
#include <filesystem>

std::filesystem::path exe_dir_from_argv(const char* argv0);
std::filesystem::path sidecar_cfg_path(const char* argv0, const char* name);
// First line of the file beside the executable, without trailing CR/LF; empty when none.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
// Replaces the file beside the executable with the path and a line feed (atomically); a failure
// is told on stderr and answered false.
bool write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
// The nearest folder from start upwards that contains `relative`; empty when none does.
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& relative);
// An existing runtime file named by the user, made absolute, or empty.
std::filesystem::path resolve_existing_runtime_path(const std::filesystem::path& name, const char* argv0);
// The same search with the executable's folder given (settings.toml's folder is that folder).
std::filesystem::path resolve_existing_runtime_path_in(const std::filesystem::path& name,
                                                       const std::filesystem::path& exe_dir);
// Existence that treats any error as "not there"; a path made absolute, or itself when that fails.
bool path_exists_quiet(const std::filesystem::path& path);
std::filesystem::path absolute_or_same(const std::filesystem::path& path);
// Tells on stderr how to supply a file that is needed (there is no file picker).
void pick_runtime_file(const char* what, const char* option);
