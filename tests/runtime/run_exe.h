#pragma once
// Runs the real kestrovan executable from a folder of its own: the folder holds a link to the
// executable and bios/openbios.bin, so everything "beside the executable" is the test's.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace runtime_test {

namespace fs = std::filesystem;

struct ExeRun {
    int status = -1;         // exit status, or -1 when killed
    bool timed_out = false;
    std::string out, err;
    double seconds = 0;
};

// A fresh folder laid out as an installed runtime (with_bios: bios/openbios.bin beside it), in the
// temp folder; removed when the test process exits.
fs::path install_dir(const std::string& name, bool with_bios = true);
// Runs <dir>/kestrovan with args in `cwd` (default dir); PSX_* and APPIMAGE are cleared first,
// then `env` is set. Killed after timeout_s.
ExeRun run_kestrovan(const fs::path& dir, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}, double timeout_s = 30,
                     const fs::path& cwd = {}, const std::string& until = {});
// Starts <dir>/kestrovan as run_kestrovan does, stdout and stderr both into `log`, and returns its
// process at once (-1 when fork failed); the caller ends it.
pid_t start_kestrovan(const fs::path& dir, const std::vector<std::string>& args, const fs::path& log,
                      const fs::path& cwd = {});
// Waits until the file holds `text`; false after timeout_s (stretched as run_kestrovan's limit is).
bool wait_for_text(const fs::path& path, const std::string& text, double timeout_s);
void write_text(const fs::path& p, const std::string& text);
// The whole file as it is (empty when it cannot be read).
std::string read_text(const fs::path& p);

// An ISO 9660 image (genisoimage) whose SYSTEM.CNF boots the file `serial` (4 KiB of filler).
fs::path make_serial_iso(const fs::path& dir, const std::string& serial);

// A raw cue/bin disc (our writer: disc.cue and disc.bin in `dir`) whose SYSTEM.CNF boots the file
// `serial`: a 2 KiB header and `text_bytes` of filler. Empty when it cannot be made.
fs::path make_serial_raw_disc(const fs::path& dir, const std::string& serial, size_t text_bytes);

// A minimal game.toml for the given extra lines.
std::string game_toml(const std::string& extra = "");

}  // namespace runtime_test
