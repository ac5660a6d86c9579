/*
 * Runs the real program as a child process on behalf of the tests. A test gets a scratch folder
 * from install_dir, adds configuration and disc images to it, and then starts the program there.
 * run_kestrovan waits for the end and gathers the result, while start_kestrovan hands the running
 * process to the caller; both go through one fork-and-exec helper. Output goes to files instead of
 * pipes, so the child cannot block on a full pipe and the text can be searched while it still
 * runs. The scratch folders share one root, which is removed when the test process exits.
 */
#include "runtime/run_exe.h"

#include "disc/disc_fixture.h"
#include "harness/test_client_pace.h"
#include "harness/test_time_scale.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace runtime_test {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// This process's folders in the temp folder, gone when it exits (not when a forked child does).
struct ScratchRoot {
    // Declared before `path`, whose initial value is built from it.
    const pid_t owner = getpid();
    const fs::path path = fs::temp_directory_path() / ("kv_runtime_" + std::to_string(owner));
    ~ScratchRoot() {
        std::error_code ec;
        if (getpid() == owner) fs::remove_all(path, ec);
    }
};

}  // namespace

fs::path install_dir(const std::string& name, bool with_bios) {
    // Made on the first call and destroyed at normal process exit, which is when the folders go.
    static const ScratchRoot root;
    const fs::path dir = root.path / name;
    std::error_code ec;
    // Lets a test use a name twice: making the link or copying the file would fail on one already
    // there.
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    fs::create_symlink(KESTROVAN_EXE, dir / "kestrovan");
    if (with_bios) {
        fs::create_directories(dir / "bios");
        fs::copy_file(KESTROVAN_OPENBIOS_BIN, dir / "bios" / "openbios.bin");
    }
    return dir;
}

void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends as given. The unnamed stream is closed at the end of this
    // statement, so the file can be read as soon as the function returns.
    std::ofstream(p, std::ios::binary) << text;
}

namespace {

// A disc's tree whose SYSTEM.CNF boots the file `serial` of `bytes` bytes of filler.
fs::path boot_tree(const fs::path& dir, const std::string& serial, size_t bytes) {
    const fs::path tree = dir / (serial + "-tree");
    write_text(tree / "SYSTEM.CNF", "BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\nEVENT = 16\r\n");
    write_text(tree / serial, std::string(bytes, 'x'));
    return tree;
}

}  // namespace

fs::path make_serial_raw_disc(const fs::path& dir, const std::string& serial, size_t text_bytes) {
    return disc_fixture::raw_disc_from_tree(boot_tree(dir, serial, 2048 + text_bytes), dir);
}

fs::path make_serial_iso(const fs::path& dir, const std::string& serial) {
    const fs::path tree = boot_tree(dir, serial, 4096);
    const fs::path iso = dir / (serial + ".iso");
    disc_fixture::run(std::string(KV_GENISOIMAGE) + " -quiet -o " + disc_fixture::shell_quote(iso.string()) + " " +
                      disc_fixture::shell_quote(tree.string()));
    return iso;
}

std::string game_toml(const std::string& extra) {
    // `extra` lands between the two tables: lines without a table header of their own belong to
    // [game], and the text must end with a line break, or [recompiler] would join its last line.
    return "[game]\nname = \"Startup Test\"\nid = \"STRT-00001\"\nexe = \"main.exe\"\nload_address = "
           "\"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n" + extra +
           "[recompiler]\nseeds = \"seeds.txt\"\n";
}

namespace {

// Forks <dir>/kestrovan with args in `cwd` (default dir), PSX_* and APPIMAGE cleared, then `env`
// set; its stdout and stderr go to the two files.
pid_t spawn_kestrovan(const fs::path& dir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env, const fs::path& cwd,
                      const fs::path& out_path, const fs::path& err_path) {
    const std::string exe = (dir / "kestrovan").string();
    // The names are gathered first and removed later, because unsetenv changes the list that this
    // loop walks.
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string key = kv.substr(0, kv.find('='));
        if (key.rfind("PSX_", 0) == 0 || key == "APPIMAGE" || key == "LNG_BOOT_TIMING") names.push_back(key);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves without running the parent's exit handlers or flushing its copied buffers.
        // Status 126 means the folder could not be entered, 127 that the program could not be
        // started.
        if (chdir((cwd.empty() ? dir : cwd).c_str()) != 0) _exit(126);
        for (const std::string& n : names) unsetenv(n.c_str());
        // Comes after the clearing, so a test can hand the child a PSX_ variable of its own.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // A read from standard input meets the end of the file at once instead of waiting at a
        // terminal.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // With one log for both streams the descriptor is shared, and so is the write position;
        // two separate opens would write over each other.
        const int err = out_path == err_path ? out : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

pid_t start_kestrovan(const fs::path& dir, const std::vector<std::string>& args, const fs::path& log,
                      const fs::path& cwd) {
    return spawn_kestrovan(dir, args, {}, cwd, log, log);
}

bool wait_for_text(const fs::path& path, const std::string& text, double timeout_s) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s * test_time_scale());
    for (;;) {
        test_client_pace();
        if (read_text(path).find(text) != std::string::npos) break;
        // Tested after the search, so the file is read at least once even with a limit of 0.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ExeRun run_kestrovan(const fs::path& dir, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env, double timeout_s,
                     const fs::path& cwd, const std::string& until) {
    const fs::path out_path = dir / ".stdout", err_path = dir / ".stderr";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn_kestrovan(dir, args, env, cwd, out_path, err_path);
    timeout_s *= test_time_scale();
    ExeRun r;
    int wstatus = 0;
    for (int polls = 0;; ++polls) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        // A run that only has to reach a line ends there, however long a loaded machine takes.
        const bool look = !until.empty() && polls % 10 == 0;
        // The output is read again on one poll in ten, roughly every 20 ms, as it is read whole
        // each time.
        if (look) test_client_pace();
        const bool reached = look && read_text(out_path).find(until) != std::string::npos;
        if (reached || std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout_s) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid, &wstatus, 0);
            // Also set when `until` was found: such a run is killed too, so its status is -1 and
            // the caller has to look at the output.
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by a signal has no exit status and gives -1 as well, with timed_out still
    // false.
    r.status = !r.timed_out && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    return r;
}

}  // namespace runtime_test
