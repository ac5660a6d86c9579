// The overlay start-up worker. It only configures the provisioning modules; the compile command
// it builds stays a stored text (nothing here runs it).
#include "overlay_startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/psx_bios_backend.h"
#include "devices/gte.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_shadow.h"
#include "overlay/capture_commit.h"
#include "overlay_host_ops.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// The state shared with the worker has no lock. overlay_startup_worker_start writes s_config and
// s_exe_dir before the thread exists, and s_failure is read after the join, so thread start and
// join give the needed ordering.
std::thread s_worker;
std::exception_ptr s_failure;
OverlayStartupConfig s_config;
fs::path s_exe_dir;

std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Strips white space at both ends and keeps it inside: for "  a b " the first kept index is 2 and
// the last 4, so substr(2, 3) gives "a b". Blank input gives an empty string.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Reads one capture-location file; true when it named either key.
bool read_location_file(const fs::path& file, std::string* captures, std::string* root, fs::path* base) {
    // A file that cannot be opened counts as naming nothing, so the caller goes on to its next
    // candidate.
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The split is at the first '=', so a value may itself contain that character.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // One matching pair of quotes is removed. The size test keeps a lone quote character from
        // being taken as both ends of a pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A later line for the same key replaces an earlier one. The file's folder becomes the
        // base, so a relative value is resolved against the file that named it.
        if (key == "PSX_OVERLAY_CAPTURES") {
            *captures = value;
            *base = file.parent_path();
        } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
            *root = value;
            *base = file.parent_path();
        }
    }
    // A key with an empty value does not count, so the search continues past such a file.
    return !captures->empty() || !root->empty();
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

}  // namespace

// Picks the capture file and creates its folder. An explicit file wins over a capture root, and a
// root gets the game id and file name appended: root "caps" read from /p/.env with id "X" gives
// /p/caps/X/overlay_captures.json.
fs::path resolve_overlay_capture_path(const fs::path& project_root, const fs::path& exe_dir, const std::string& game_id) {
    std::string captures = env_value("PSX_OVERLAY_CAPTURES"), root = env_value("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path base = project_root;
    // The files are consulted when both variables are empty; setting either one in the environment
    // skips them altogether. Relative environment values resolve against the project root.
    if (captures.empty() && root.empty()) {
        std::vector<fs::path> candidates = {project_root / ".kestrovan.env", project_root / ".env"};
        fs::path dir = exe_dir;
        // Climbs from the executable's folder through at most eight levels. /opt/k yields /opt/k,
        // /opt and /, where parent_path returns the same path and ends the loop; a relative path
        // ends when its parent is empty.
        for (int i = 0; i < 8; ++i) {
            candidates.push_back(dir / ".kestrovan.env");
            const fs::path parent = dir.parent_path();
            if (parent == dir || parent.empty()) break;
            dir = parent;
        }
        // The candidates are in order of priority, and the first file that supplies a non-empty
        // value ends the search.
        for (const fs::path& c : candidates)
            if (read_location_file(c, &captures, &root, &base)) break;
    }
    fs::path result;
    if (!captures.empty()) {
        const fs::path c = captures;
        result = c.has_root_directory() ? c : base / c;
    } else if (!root.empty()) {
        const fs::path r = root;
        result = (r.has_root_directory() ? r : base / r) / game_id / "overlay_captures.json";
    } else {
        result = exe_dir / "overlay_captures.json";
    }
    // An existing folder is not an error. If the folder cannot be made, the failure is reported
    // and the path beside the executable is used instead.
    std::error_code ec;
    const fs::path parent = result.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        std::fprintf(stderr, "kestrovan: cannot create overlay capture store %s: %s\n", parent.string().c_str(),
                     ec.message().c_str());
        return exe_dir / "overlay_captures.json";
    }
    return result.lexically_normal();
}

// Builds the command text from the toolchain folder beside the executable. The output folder is
// the same "cache" folder that the worker body gives to the loader, so the two must change
// together.
std::string overlay_compile_command(const std::string& tier, const fs::path& exe_dir, const fs::path& capture_path,
                                    const fs::path& game_toml) {
    const fs::path tc = exe_dir / "overlay_toolchain";
    std::string cmd = quoted(tc / "python" / "bin" / "python3") + " " + quoted(tc / "compile_overlays.py");
    cmd += " --captures " + quoted(capture_path);
    cmd += " --game-toml " + (game_toml.empty() ? std::string("\"game.toml\"") : quoted(game_toml));
    cmd += " --recompiler " + quoted(tc / "kestrovan-game");
    cmd += " --runtime-include " + quoted(tc / "include");
    cmd += " --project-root " + quoted(tc);
    cmd += " --out-dir " + quoted(exe_dir / "cache");
    if (g_psx_cps_mode) cmd += " --cps";
    cmd += " --compiler " + tier;
    // The path of the compiler binary is added for the tcc tier; other tiers pass just their name.
    if (tier == "tcc") cmd += " --tcc " + quoted(tc / "tcc" / "tcc");
    return cmd;
}

// Runs the set-up in a fixed order: capture path and history, loader, compile command, code
// provider. Here exe is the executable's folder, not the binary itself.
void overlay_startup_worker_body(const OverlayStartupConfig& c, const fs::path& exe) {
    const std::string cache_root = (exe / "cache").string();
    fs::path capture = resolve_overlay_capture_path(c.project_root, exe, c.game_id);
    // A refused path is replaced by the one beside the executable. The variable capture is updated
    // as well, because the compile command and the autocompile paths below must name the file
    // really in use.
    if (!overlay_capture_set_path(capture.string().c_str())) {
        capture = exe / "overlay_captures.json";
        if (!overlay_capture_set_path(capture.string().c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("kestrovan: additive overlay capture store = %s (+ .d history)\n", capture.string().c_str());

    std::string history;
    if (c.capture_history && !c.capture_persist_dir.empty()) {
        // The / operator drops project_root when the configured folder is absolute.
        const fs::path folder = c.project_root / c.capture_persist_dir;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            std::fprintf(stderr, "kestrovan: cannot create overlay capture history %s: %s\n", folder.string().c_str(),
                         ec.message().c_str());
        else
            history = folder.string();
    }
    // When the folder could not be made, history stays empty and a null folder is passed, while
    // the history flag still follows the configuration.
    overlay_capture_configure_history(c.capture_history ? 1 : 0, history.empty() ? nullptr : history.c_str(),
                                      c.game_id.c_str());

    // The host operations and the replay hooks are installed ahead of overlay_loader_init, so they
    // are in place when the loader starts.
    overlay_loader_set_host_ops(overlay_default_host_ops());
    overlay_shadow_set_gte_ops({.replay_begin = gte_replay_side_effects_begin,
                                .replay_end = gte_replay_side_effects_end,
                                .speculative_end = gte_precision_speculative_end});
    overlay_loader_init(cache_root.c_str(), c.game_id.c_str(), c.config_hash);
    for (unsigned b : c.native_blocks) overlay_loader_native_block_add(b);
    if (!c.native_blocks.empty())
        std::printf("kestrovan: overlay native blocklist seeded with %zu entr%s\n", c.native_blocks.size(),
                    c.native_blocks.size() == 1 ? "y" : "ies");
    // Automatic capture stays off until a compile command has been configured further down.
    overlay_autocapture_set_enabled(0);

    const char* backend_name = c.backend.empty() ? nullptr : c.backend.c_str();
    const fs::path tc = exe / "overlay_toolchain";
    std::error_code ec;
    // symlink_status looks at the name itself, so a link counts as present without its target
    // being checked.
    const bool python = fs::symlink_status(tc / "python" / "bin" / "python3", ec).type() != fs::file_type::not_found &&
                        !ec;
    const int compiler = (!c.autocompile_cmd.empty() || python) ? (autocompile_toolchain_available() != 0) : 0;
    const int backend = overlay_backend_resolve(backend_name, compiler);
    std::string command;
    // Value 3 takes the tcc choices: the tcc command from the configuration, then the bundled
    // toolchain, else none. It does not fall back to autocompile_cmd, which serves the other
    // backends.
    if (backend == 3) {
        if (!c.autocompile_cmd_tcc.empty()) {
            command = c.autocompile_cmd_tcc;
        } else if (python) {
            command = overlay_compile_command("tcc", exe, capture, c.game_toml);
            std::printf("kestrovan: tcc tier using bundled toolchain (%s)\n", tc.string().c_str());
        } else {
            std::printf("kestrovan: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        tc.string().c_str());
        }
    } else if (!c.autocompile_cmd.empty()) {
        command = c.autocompile_cmd;
    } else if (python) {
        command = overlay_compile_command("gcc", exe, capture, c.game_toml);
        std::printf("kestrovan: gcc tier using bundled toolchain (%s) with gcc from PATH\n", tc.string().c_str());
    }
    // The environment replaces whatever was chosen above, and also supplies a command where none
    // was found.
    if (const std::string v = env_value("PSX_OVERLAY_AUTOCOMPILE_CMD"); !v.empty()) {
        command = v;
        std::printf("kestrovan: overlay autocompile command overridden by environment\n");
    }
    bool off = false;
    // The first character decides: "1" or "yes" switches autocompile off, while "0" or an empty
    // value leaves it on.
    if (const std::string v = env_value("PSX_OVERLAY_AUTOCOMPILE_OFF"); !v.empty() && v[0] != '0') {
        std::printf("kestrovan: overlay autocompile disabled by environment\n");
        off = true;
    }
    if (!off && !command.empty()) {
        autocompile_set_cache_paths(cache_root.c_str(), capture.string().c_str());
        std::string cwd = c.project_root.string();
        if (const std::string v = env_value("PSX_OVERLAY_AUTOCOMPILE_CWD"); !v.empty()) cwd = v;
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("kestrovan: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(backend), cache_root.c_str(), capture.string().c_str());
    }
    // Runs whether or not autocompile was enabled, and receives the configured backend name (null
    // when empty), not the number resolved above.
    code_provider_init(backend_name, compiler);
    std::fflush(stdout);
}

bool overlay_startup_worker_start(const OverlayStartupConfig& config, const char* argv0) {
    // While a worker has not been joined, a second call returns true and its config is ignored.
    if (s_worker.joinable()) return true;
    // The config is copied because the thread may outlive the caller's object.
    s_config = config;
    s_exe_dir = exe_dir_from_argv(argv0);
    s_failure = nullptr;
    s_worker = std::thread([] {
        // An exception that left the thread function would end the process through std::terminate,
        // so it is kept for the join.
        try {
            overlay_startup_worker_body(s_config, s_exe_dir);
        } catch (...) {
            s_failure = std::current_exception();
        }
    });
    return true;
}

// Must run before the program ends, since destroying a joinable std::thread calls std::terminate.
// Repeated calls return the same error until a new start clears it.
std::exception_ptr overlay_startup_worker_join() {
    if (s_worker.joinable()) s_worker.join();
    return s_failure;
}
