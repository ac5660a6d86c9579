// The launcher hand-off: the game-info record and the host checks the launcher calls from its own
// thread or its job thread. The callbacks never throw into the launcher; the runtime is otherwise
// idle while the launcher runs.
#include "launcher_handoff.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bios_resolve.h"
#include "core/psx_bios_backend.h"
#include "devices/memcard.h"
#include "disc/crc32.h"
#include "disc/disc_identity.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "host_file.h"
#include "instance_lock.h"
#include "mods/launcher_mod_provider.h"
#include "psx_window_icon.h"
#include "runtime_paths.h"
#include "startup_text.h"

extern char** environ;

namespace fs = std::filesystem;

std::string g_lnch_argv0;
fs::path g_lnch_state_dir;
std::string g_lnch_expected_serial;
uint32_t g_lnch_expected_crc;
bool g_lnch_has_crc;
bool g_lnch_netplay_available;
// The session pair is rewritten by each ae_disc_verify call that gets a path and a result record,
// so it describes the disc checked last.
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok;

// Vulkan stays last: the fill function hides it by passing a count of 2 instead of 3, which cuts
// the list from the end.
const char* const kPsxRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kPsxHostShortcutLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

namespace {

// LAN lobby state of the netplay page: built at start and dropped at exit; nothing fills it here.
struct AeLanLobbyState {
    std::string name, host, address, status;
    std::vector<std::string> entries;
} s_lan_lobby;

// A different CRC does not reject an image. It only changes the message and sets `unvalidated`;
// whether the BIOS is accepted depends on a matching backend.
constexpr uint32_t kValidatedBiosCrc = 0x37157331;
// 512 x 1024 bytes, used both as the exact size a BIOS file must have and as the limit given to
// the read.
constexpr uint64_t kBiosBytes = 524288;

// Copies at most N - 1 bytes and then terminates, so a longer text is cut without notice and the
// array stays a valid C string.
template <size_t N>
void put(char (&dst)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// The same copy for a buffer known only by pointer and size. With `cap` 0 there is no room even
// for the terminator, so nothing is written; with `cap` 1 the result is an empty string.
void put(char* dst, size_t cap, const std::string& text) {
    if (!dst || cap == 0) return;
    const size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Runs the interpreter on the script with an argument vector: the dump's name reaches the script
// as it is, whatever quotes or shell syntax it holds. Returns the raw wait status.
int run_prepare_script(const char* python, const std::string& script, const std::string& input,
                       const std::string& out_dir) {
    // `argv` points into these strings, so the vector must be complete before the addresses are
    // taken and must outlive the spawn call; growing it later could move the strings.
    std::vector<std::string> args = {python, script, input, "--out-dir", out_dir};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // An interpreter that is not there reads as the shell's "command not found" (status 127).
    if (posix_spawnp(&pid, python, nullptr, nullptr, argv.data(), environ) != 0) return 127 << 8;
    int status = 0;
    // A signal may interrupt the wait, which then starts again so that the child is still reaped.
    // Another error gives -1, which callers must rule out before using the WIFEXITED macros.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

}  // namespace

// A configured region wins unchanged. Otherwise the prefix of the id decides, in either case of
// letters: "sles-01234" gives "(Europe)". An id shorter than three characters or with an unlisted
// prefix gives an empty label.
std::string launcher_region_label(const std::string& region, const std::string& game_id) {
    if (!region.empty()) return region;
    if (game_id.size() < 3) return {};
    const std::string id = uppercase_ascii(game_id);
    const std::string four = id.substr(0, 4);
    // "LSP" is compared over three characters only, so whatever follows it still counts as USA,
    // while the other prefixes need all four.
    if (four == "SCUS" || four == "SLUS" || id.compare(0, 3, "LSP") == 0) return "(USA)";
    if (four == "SCES" || four == "SLES") return "(Europe)";
    if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
    return {};
}

// The record keeps the pointers it is given, not copies, so the title, subtitle and language
// labels must live as long as the launcher uses it.
void ae_fill_psx_launcher_game_info(RecompLauncherCGameInfo* g, const char* title, const char* subtitle,
                                    int players, int offer_vulkan, int lock_mode, int lock_device, int default_mode,
                                    const char* const* language_labels, int language_count) {
    if (!g) return;
    // The record serves a family of systems; this program always passes the keyword "psx".
    const char* keyword = "psx";
    if (!(lps_streq_ci(keyword, "psx") || lps_streq_ci(keyword, "ps1") || lps_streq_ci(keyword, "playstation")))
        return;
    g->title = title;
    g->region_text = subtitle;
    g->players = players;
    g->system_label = "PLAYSTATION";
    g->system_id = "psx";
    g->source_choice_offered = 1;
    // A locked mode withdraws the choice, which leaves `default_mode` as the mode in force.
    g->pad_modes_offered = lock_mode ? 0 : 1;
    g->default_pad_mode = default_mode;
    g->device_locked = lock_device ? 1 : 0;
    // Not a constant 0: the launcher reads this field as "analog pads allowed", and at 0 it would
    // hide the pad-mode choice offered just above and force every player to the default mode. It is
    // 0 only when the game forces digital pads.
    g->analog_allowed = g_settings.input.force_digital_pads ? 0 : 1;
    g->aspect_mask = 0;
    g->window_size_offered = 1;
    g->renderer_choice_offered = 1;
    g->supersampling_offered = 1;
    g->antialiasing_offered = 1;
    g->texture_filter_offered = 1;
    g->screen_kind_offered = 1;
    g->interp_fps_offered = 0;
    g->audio_offered = 1;
    g->skip_fmv_offered = 0;  // skipping FMVs belongs to mods
    g->bios_selectable = psx_bios_has_selectable();
    g->deadzone_offered = 1;
    g->media_noun = "Disc";
    if (language_labels && language_count >= 1) {
        g->languages = language_labels;
        g->language_count = language_count;
    }
    g->verify_disc = ae_disc_verify;
    g->inspect_memcard = ae_memcard_inspect;
    g->renderer_labels = kPsxRendererLabels;
    g->renderer_label_count = offer_vulkan ? 3 : 2;
    g->netplay_enabled = 0;
    g->netplay = nullptr;
    g->netplay_resume = 0;
    g->netplay_resume_text = nullptr;
    g->verify_bios = ae_bios_verify;
    g->check_play = ae_play_check;
    g->mods = KestrovanV4::mod_runtime_launcher_provider();
    g->perspective_offered = 1;
    g->rewind_offered = 1;
    g->vsync_offered = 1;
    g->host_bindings = 1;
    g->assist_labels = kPsxHostShortcutLabels;
    g->assist_count = 4;
    g->fmv_filter_offered = 1;
    // Static because the record holds only the character pointer, which must stay valid after this
    // function returns. Another call reassigns the string, so an icon path from an earlier record
    // must not be used after it.
    static std::string icon;
    icon = psx_window_icon_path(g_lnch_argv0.c_str());
    g->icon_path = icon.c_str();
}

// Returns 0 only when there is no record to fill. Otherwise it returns 1, even for a rejected
// BIOS: the answer itself is in `ok`, the flags and the message. The record is cleared first, so
// each early return leaves `ok` at 0.
int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out) {
    if (!out) return 0;
    *out = RecompLauncherCBiosVerify{};
    if (!path || !*path) {
        // No path chosen is acceptable only if OpenBIOS is both allowed and built in; otherwise
        // the user is told to supply an image.
        if (s_openbios_allowed && psx_bios_bundled()) {
            out->ok = 1;
            put(out->message, "Using bundled OpenBIOS.");
        } else {
            put(out->message, "PlayStation BIOS required (SCPH1001.BIN).");
        }
        return 1;
    }
    try {
        fs::path file = resolve_bios_path(path, g_lnch_argv0.c_str());
        // A path the resolver cannot place is tried as typed, so the checks below report on the
        // name the user gave.
        if (file.empty()) file = path;
        // Only a regular file is opened: a fifo would block the launcher, a folder reads as endless.
        uint64_t size = 0;
        const KestrovanV4::HostReadStatus status = KestrovanV4::host_regular_file_size(file, size);
        if (status == KestrovanV4::HostReadStatus::NotRegular) {
            put(out->message, "That path is not a BIOS image file (it is a folder, a pipe or a device).");
            return 1;
        }
        if (status != KestrovanV4::HostReadStatus::Ok) {
            put(out->message, "BIOS file not found.");
            return 1;
        }
        if (size != kBiosBytes) {
            char text[160];
            std::snprintf(text, sizeof text, "BIOS must be exactly 512 KiB (got %llu). Use SCPH1001.BIN.",
                          static_cast<unsigned long long>(size));
            put(out->message, text);
            return 1;
        }
        std::string bytes;
        // The length is tested again because the file can change between the size query and the
        // read, and the CRC below must cover exactly one whole image.
        if (KestrovanV4::host_read_file(file, kBiosBytes, bytes) != KestrovanV4::HostReadStatus::Ok ||
            bytes.size() != kBiosBytes) {
            put(out->message, "Failed to read BIOS file.");
            return 1;
        }
        const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
        char text[160];
        // This text is provisional: when no backend matches the file, the message below replaces
        // it, while `unvalidated` keeps its value.
        if (crc == kValidatedBiosCrc) {
            std::snprintf(text, sizeof text, "SCPH1001.BIN (CRC OK).");
        } else {
            out->unvalidated = 1;
            std::snprintf(text, sizeof text, "CRC32 %08X (validated dump is SCPH1001 CRC32 37157331).", crc);
        }
        put(out->message, text);
        // The deciding test. An image with an unknown CRC still passes if a backend matches, and
        // one with the known CRC fails without a backend.
        if (bios_backend_for_file(file, nullptr, nullptr)) {
            out->ok = 1;
        } else {
            out->ok = 0;
            out->needs_rebuild = 1;
            put(out->message,
                "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
        }
    } catch (const std::exception& e) {
        // `ok` is set only after the last call that can throw inside the block, so a check that
        // ends here reports failure.
        put(out->message, std::string("BIOS check failed: ") + e.what());
    } catch (...) {
        put(out->message, "BIOS check failed.");
    }
    return 1;
}

// Returns 0, leaving the record untouched, only for a missing path or record. A bad disc still
// returns 1 and is described by `verdict`: 1 for a good disc, 2 for a doubtful one, 3 for a wrong
// or unreadable one.
int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out) {
    if (!path || !*path || !out) return 0;
    *out = RecompLauncherCDiscVerify{};
    const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
    const KestrovanV4::NetplayDiscExpect* expectation = g_lnch_netplay_available ? &g_settings.netplay.disc_expect : nullptr;
    const KestrovanV4::DiscIdentity id = KestrovanV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc,
                                                                    g_lnch_has_crc, expectation);
    // When no boot serial could be read, the expected one is shown instead, so this field alone
    // does not prove which disc it is.
    put(out->serial, id.boot_serial.empty() ? expected : id.boot_serial);
    put(out->region, id.region);
    out->iso9660 = id.iso_header_found ? 1 : 0;
    if (!g_lnch_netplay_available) {
        // Without netplay there is nothing to object to, so the launcher sees no netplay problem,
        // while the session values are cleared to keep an earlier result from lingering.
        out->netplay_ok = 1;
        g_session_netplay_disc_ok = false;
        g_session_disc_fp.clear();
    } else {
        out->tracks = id.track_count;
        out->netplay_ok = id.netplay_ok ? 1 : 0;
        put(out->fingerprint, id.toc_fingerprint);
        put(out->netplay_message, id.netplay_message);
        g_session_disc_fp = id.toc_fingerprint;
        // Stricter than the field shown to the launcher: the session also needs a fingerprint, so
        // an empty one counts as not ready.
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
    }
    // The first match wins, so a wrong serial outranks a CRC mismatch, and that outranks netplay.
    // An empty expected serial skips the serial test. In the last case, with netplay available, a
    // fitting disc gives 2 - 1 = 1 and an unfitting one 2 - 0 = 2.
    if (!id.image_opened || !id.iso_header_found || (!expected.empty() && !id.serial_match))
        out->verdict = 3;
    else if (g_lnch_has_crc && id.crc_computed && !id.crc_match)
        out->verdict = 2;
    else
        out->verdict = g_lnch_netplay_available ? 2 - (id.netplay_ok ? 1 : 0) : 1;
    return 1;
}

int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out) {
    if (!path || !*path || !out) return 0;
    MemcardSummary summary{};
    // The record is cleared only after the summary succeeds, so a card that cannot be read returns
    // 0 and leaves the caller's previous contents alone.
    if (memcard_summary_path(path, &summary) != 0) return 0;
    *out = RecompLauncherCMemcard{};
    out->formatted = summary.formatted;
    out->blocks_used = summary.used_blocks;
    // A PlayStation card has 16 blocks, of which the first holds the directory, leaving 15 for
    // saves.
    for (int i = 0; i < 15; ++i) out->block_used[i] = summary.used[i] ? 1 : 0;
    return 1;
}

// Returns 1 only with a launchable path in `out_path`. Failures return 0 with a reason in `err`,
// except for missing arguments, where neither buffer can be relied on and nothing is written.
int ae_prepare_disc(const char* input, char* out_path, size_t out_size, char* err, size_t err_size) {
    if (!input || !*input || !out_path || !out_size || !err || !err_size) return 0;
    out_path[0] = '\0';
    err[0] = '\0';
    std::error_code ec;
    if (!fs::is_regular_file(input, ec)) {
        put(err, err_size, "Source dump not found.");
        return 0;
    }
    // The search starts at the executable's folder and yields the folder that contains tools/, not
    // the script itself, because both the script path and the output folder are built from it.
    const fs::path root = find_upward(exe_dir_from_argv(g_lnch_argv0.c_str()), "tools/prepare_disc.py");
    if (root.empty()) {
        put(err, err_size, "tools/prepare_disc.py not found near the executable.");
        return 0;
    }
    const fs::path script = root / "tools" / "prepare_disc.py";
    const fs::path out_dir = root / "vlra";
    fs::create_directories(out_dir, ec);
    int status = run_prepare_script("python3", script.string(), input, out_dir.string());
    // Any failure of the first run leads here, not just a missing python3. A failed spawn returns
    // 127 << 8 = 32512, which decodes as a normal exit with code 127 and so also triggers the
    // second name.
    if (!(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0))
        status = run_prepare_script("python", script.string(), input, out_dir.string());
    if (!(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        char text[160];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      status);
        put(err, err_size, text);
        return 0;
    }
    // The cue sheet is tried first because it describes the track layout; the bare image is the
    // fallback.
    for (const char* name : {"Velmorra (USA).cue", "Velmorra (USA).bin"}) {
        if (fs::exists(out_dir / name, ec)) {
            put(out_path, out_size, normalize_disc_path_for_launch(out_dir / name).string());
            return 1;
        }
    }
    put(err, err_size, "prepare_disc finished but no .cue/.bin was written.");
    return 0;
}

// Returns 1 to let Play go on and 0 to refuse. With no state folder set there is nothing to lock,
// so Play goes on.
int ae_play_check(char* err, size_t err_size) {
    if (g_lnch_state_dir.empty()) return 1;
    // The probe releases what it takes, so a yes is only a snapshot: another game can still take
    // the folder before start-up acquires the lock.
    const InstanceLockAnswer lock = instance_lock_probe(g_lnch_state_dir);
    // A folder that cannot be locked at all is start-up's to report; Play goes on.
    if (lock.held || !lock.error.empty()) return 1;
    const std::string why = instance_lock_refusal(g_lnch_state_dir, lock);
    std::fprintf(stderr, "kestrovan: Play refused: %s\n", why.c_str());
    put(err, err_size, "Cannot play: " + why + ".");
    return 0;
}

namespace KestrovanV4 {

// Text that is neither empty, "none" nor "keyboard" counts as a gamepad, so a device name needs no
// list here: "Keyboard" gives 1 and "pad 2" gives 2.
int launcher_source_from_device(const std::string& text) {
    std::string t = trim_copy(text);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    return 2;
}

}  // namespace KestrovanV4
