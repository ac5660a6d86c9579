// The launcher's settings record both ways, and start-up's launcher phase around it.
#include "launcher_settings.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "bios_resolve.h"
#include "codegen/codegen_setup.h"
#include "core/psx_bios_backend.h"
#include "devices/sio.h"
#include "disc_resolve.h"
#include "frontend_state.h"
#include "gpu/gpu_gl_renderer.h"
#include "host_file.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_notice.h"
#include "launcher_handoff.h"
#include "psx_netplay.h"
#include "runtime_paths.h"
#include "startup_cmdline.h"
#include "startup_config.h"
#include "startup_text.h"

namespace fs = std::filesystem;
using KestrovanV4::UserSettings;

namespace {

// Copies at most N - 1 bytes and then writes the terminator, so a long string is cut rather than
// refused: "abcdef" into a char[4] leaves "abc". Bytes after the terminator keep what they held.
template <size_t N>
void put(char (&dst)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// strnlen stops at the capacity, so a field filled to its last byte without a terminator gives
// exactly cap characters and the read stays inside the array.
std::string text_of(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }
template <size_t N>
std::string text_of(const char (&field)[N]) {
    return text_of(field, N);
}

// For comparing device names only; the callers store the spelling they were given. The cast
// matters because std::tolower is undefined for a negative char, which a non-ASCII byte can be.
std::string lower_trimmed(const std::string& s) {
    std::string t = trim_copy(s);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// Fallback pad codes in shortcut order: rewind, save state menu, fast-forward, fast-forward
// toggle. Both directions of the translation index this table with the position in shortcut_pads.
constexpr int32_t kPadDefaults[4] = {1272, 2040, 1528, 0};

// Adding 16383, half the divisor, rounds to the nearest percent: 8000 gives 816383 / 32767 = 24.
// The way back truncates, so 24 becomes 7864 rather than 8000. Converting 7864 again gives 24, so
// the percentage stays put over repeated launches while the raw value settles on the percent grid.
int deadzone_to_pct(int raw) { return (raw * 100 + 16383) / 32767; }
int pct_to_deadzone(int pct) { return pct * 32767 / 100; }

// The canonical form of an existing file, absolute when that fails; empty when it does not exist.
fs::path canonical_existing(const fs::path& p) {
    // The error_code overloads keep a bad path or an unreadable folder from throwing. Callers test
    // the result for empty to learn that the file cannot be used.
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return {};
    const fs::path c = fs::canonical(p, ec);
    return ec ? absolute_or_same(p) : c;
}

// settings.toml keys the launcher's snapshot does not carry come back from the file as it is now.
void keep_uncarried_keys(UserSettings& s, const fs::path& settings_toml) {
    // A file that does not parse contributes nothing, so the snapshot goes on to be saved with its
    // own values.
    const UserSettings on_disk = KestrovanV4::load_user_settings(settings_toml);
    if (on_disk.had_syntax_error) return;
    // The file wins only for keys it really has. An absent key leaves both the mark and the value
    // in the snapshot alone, so nothing is cleared here.
    auto keep = [](bool has, bool& dst_has, auto value, auto& dst) {
        if (!has) return;
        dst_has = true;
        dst = value;
    };
    keep(on_disk.has_low_latency_input, s.has_low_latency_input, on_disk.low_latency_input, s.low_latency_input);
    keep(on_disk.has_vsync, s.has_vsync, on_disk.vsync, s.vsync);
    keep(on_disk.has_adaptive_view, s.has_adaptive_view, on_disk.adaptive_view, s.adaptive_view);
    keep(on_disk.has_fast_boot, s.has_fast_boot, on_disk.fast_boot, s.fast_boot);
    keep(on_disk.has_bios_hle, s.has_bios_hle, on_disk.bios_hle, s.bios_hle);
    keep(on_disk.has_tolvane_mode, s.has_tolvane_mode, on_disk.tolvane_mode, s.tolvane_mode);
    keep(on_disk.has_tolvane_extra_early, s.has_tolvane_extra_early, on_disk.tolvane_extra_early,
         s.tolvane_extra_early);
    keep(on_disk.has_tolvane_extra_late, s.has_tolvane_extra_late, on_disk.tolvane_extra_late, s.tolvane_extra_late);
    // The snapshot may already hold a lobby address from the live settings. When the file has one
    // too, the file's is kept, so the run's address is not saved over it.
    keep(on_disk.has_lobby_url, s.has_lobby_url, on_disk.lobby_url, s.lobby_url);
    for (size_t p = 2; p < 5; ++p) {  // players 3 to 5 are not served by this runtime's record
        keep(on_disk.has_pad_device[p], s.has_pad_device[p], on_disk.pad_device[p], s.pad_device[p]);
        keep(on_disk.has_pad_mode[p], s.has_pad_mode[p], on_disk.pad_mode[p], s.pad_mode[p]);
        keep(on_disk.has_pad_deadzone[p], s.has_pad_deadzone[p], on_disk.pad_deadzone[p], s.pad_deadzone[p]);
    }
}

}  // namespace

// These two arrays, kPadDefaults and the record's shortcut_keys and shortcut_pads share one index.
// Reordering one without the others would bind a key or a pad code to the wrong action.
const int kLauncherShortcutActions[4] = {kHotkeyRewind, kHotkeySaveStateMenu, kHotkeyTurbo, kHotkeyTurboToggle};
const char* const kLauncherShortcutKeyMapNames[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};

std::string launcher_settings_write_problem(const fs::path& settings_toml) {
    // The checks use the path host_write_target returns, while the messages about the file name
    // the path that was passed in. A target that does not exist yet is no problem in itself; the
    // folder probe below then decides.
    const fs::path target = KestrovanV4::host_write_target(settings_toml);
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return settings_toml.string() + " is not a regular file";
        if (::access(target.c_str(), W_OK) != 0) return settings_toml.string() + ": " + std::strerror(errno);
    }
    // A read-only folder refuses the file, a full one its bytes.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // mkstemp replaces the six X characters in place, so afterwards this string names the created
    // file and serves for the unlink. It must therefore be a writable buffer, not a temporary.
    std::string probe = (dir / ".kvprobe-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return dir.string() + ": " + std::strerror(errno);
    // A full disk can still allow an empty file to be created, so a whole block is written to make
    // the shortage show.
    static const char kBlock[4096] = {};
    const ssize_t n = ::write(fd, kBlock, sizeof kBlock);
    // errno is saved before close and unlink, either of which may overwrite it. A short write sets
    // no errno, so 1000 of 4096 bytes written is reported as ENOSPC.
    const int err = n == ssize_t(sizeof kBlock) ? 0 : n < 0 ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.c_str());
    return err ? dir.string() + ": " + std::strerror(err) : std::string();
}

int32_t launcher_valid_pad_code(int64_t code, int32_t fallback) { return validated_hotkey_pad(code, fallback); }

// Each has_ flag marks a value as present, apart from the value itself. Later steps look at some
// of these flags, such as has_card1 and has_bios_path, so a field set without its flag can be
// ignored. The BIOS path is not filled here; launcher_prepare_session adds it.
UserSettings launcher_settings_snapshot(const LaunchConfig& l) {
    UserSettings s;
    s.has_renderer = true;
    s.renderer = g_settings.video.renderer;
    s.has_supersampling = true;
    s.supersampling = g_settings.video.scale;
    s.has_window_width = true;
    // A zero or negative width becomes 0, since casting a negative one to uint32_t would give a
    // huge width.
    s.window_width = uint32_t(g_settings.video.win_w > 0 ? g_settings.video.win_w : 0);
    s.has_antialiasing = true;
    s.antialiasing = g_settings.video.aa != 0;
    s.has_texture_filtering = true;
    s.texture_filtering = g_settings.video.texfilter;
    s.has_fmv_filter = true;
    s.fmv_filter = g_settings.video.fmv_filter;
    s.has_geometry_correction = true;
    s.geometry_correction = g_settings.video.geometry_correction != 0;
    s.has_perspective_texturing = true;
    s.perspective_texturing = g_settings.video.perspective_texturing != 0;
    s.has_crt_filter = true;
    s.crt_filter = g_settings.video.screen;
    s.has_scanlines = true;
    s.scanlines = g_settings.video.scanlines != 0;
    s.has_scanline_strength = true;
    s.scanline_strength = g_settings.video.scanline_strength;
    // launcher_build_settings_record reads this value without asking for a mark, so the launcher
    // still shows the run's setting.
    s.auto_skip_fmv = g_settings.fmv.auto_skip != 0;  // taken, never marked
    s.has_fullscreen = true;
    s.fullscreen = uint32_t(g_settings.video.fullscreen);
    s.has_frame_interpolation = true;
    s.frame_interpolation = g_settings.video.frame_interpolation != 0;
    s.has_frame_interpolation_fps = true;
    s.frame_interpolation_fps = g_settings.video.frame_interpolation_fps;
    s.has_aspect_ratio = true;
    s.aspect_w = g_settings.video.aspect_num;
    s.aspect_h = g_settings.video.aspect_den;
    s.has_rewind = true;
    s.rewind = g_settings.rewind.enabled != 0;
    s.has_rewind_depth = true;
    s.rewind_depth = g_settings.rewind.depth;
    s.has_rewind_interval = true;
    s.rewind_interval = g_settings.rewind.interval;
    s.has_frequency = true;
    s.frequency = g_settings.audio.freq;
    s.has_spu_hq = true;
    s.spu_hq = g_settings.audio.spu_hq != 0;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_pad = uint32_t(g_settings.hotkey_pad.rewind);
    s.save_state_menu_pad = uint32_t(g_settings.hotkey_pad.save_state_menu);
    s.fast_forward_pad = uint32_t(g_settings.hotkey_pad.fast_forward);
    s.fast_forward_toggle_pad = uint32_t(g_settings.hotkey_pad.fast_forward_toggle);

    s.has_skip_launcher = true;
    s.skip_launcher = l.skip_launcher;
    if (!l.state_dir.empty()) {
        s.has_memcard_dir = true;
        s.memcard_dir = l.state_dir;
    }
    // The mark follows whether a path is set. Without it the record shows card1.mcd or card2.mcd
    // in the state folder.
    s.has_card1 = !l.card1.empty();
    s.card1 = l.card1;
    s.has_card2 = !l.card2.empty();
    s.card2 = l.card2;
    s.has_enable1 = s.has_enable2 = s.has_multitap = s.has_multitap_analog = true;
    s.enable1 = l.card1_enabled;
    s.enable2 = l.card2_enabled;
    s.multitap = l.multitap_enabled;
    s.multitap_analog = l.multitap_analog;
    s.has_language = true;
    s.language = l.language;
    for (size_t p = 0; p < 2; ++p) {
        s.has_pad_device[p] = s.has_pad_mode[p] = s.has_pad_deadzone[p] = true;
        s.pad_device[p] = l.device_name[p];
        s.pad_mode[p] = l.pad_mode[p];
        s.pad_deadzone[p] = uint32_t(l.pad_deadzone[p]);
    }
    s.has_deadzone = true;
    // The single shared deadzone follows player 1's value, here and again in launcher_read_back.
    s.deadzone = uint32_t(l.pad_deadzone[0]);
    if (l.player_name_given) {
        s.has_player_name = true;
        s.player_name = l.player_name;
    }
    if (!g_settings.lobby_url.empty()) {
        s.has_lobby_url = true;
        s.lobby_url = g_settings.lobby_url;
    }
    return s;
}

// Assigns a zeroed record first, so a field not set below is 0 or an empty string. Most values
// come from the snapshot; devices, pad modes, deadzones and the disc number come from the launch
// configuration, volume and turbo loads from the live state. The shortcut keys are filled
// afterwards by launcher_prepare_session.
void launcher_build_settings_record(const UserSettings& s, const LaunchConfig& l, RecompLauncherCSettings* out) {
    RecompLauncherCSettings& r = *out;
    r = RecompLauncherCSettings{};
    const int width = int(s.window_width);
    r.display_mode = 2;
    // The scale is the width in whole multiples of 320, held between 1 and 4: 640 gives 2, 1000
    // gives 3, 1920 gives 4, and an unset width of 0 gives 1.
    r.window_scale = width >= 1280 ? 4 : (width / 320 <= 1 ? 1 : width / 320);
    r.fullscreen = int32_t(s.fullscreen);
    r.linear_filter = s.texture_filtering == 1;
    // Cross-multiplying compares the ratios without division, so 32:18 counts as 16:9 too. The
    // 64-bit operands keep the products from overflowing.
    r.widescreen = int64_t(s.aspect_w) * 9 == int64_t(s.aspect_h) * 16;
    r.widescreen_copy = r.widescreen;
    r.reserved_one = 1;
    r.audio_rate = s.frequency;
    r.volume = host_volume_get();
    for (int p = 0; p < 2; ++p) {
        const std::string& device = l.device_name[p];
        const std::string t = lower_trimmed(device);
        // 0 is no device, 1 the keyboard and 2 a gamepad. Any name that is not recognised counts
        // as a gamepad, because it may be the identifier of a particular one.
        const int source = t.empty() || t == "none" ? 0 : t == "keyboard" ? 1 : 2;
        r.player_source[p] = source;
        // Only a particular device goes into the GUID field. The generic names leave it empty, and
        // launcher_read_back then falls back to the configured name or to "gamepad".
        if (source == 2 && !device.empty() && t != "auto" && t != "gamepad" && t != "controller")
            put(r.gamepad_guid[p], device);
        r.deadzone_pct[p] = deadzone_to_pct(l.pad_deadzone[p]);
        r.pad_mode[p] = l.pad_mode[p];
    }
    r.skip_launcher = s.skip_launcher;
    const int64_t num = s.aspect_w, den = s.aspect_h;
    // For 21:9 both products of the first test are 189, giving 2; for 16:9 both of the second are
    // 144, giving 1. 4:3 fails both (63 against 36, 36 against 48) and gives 0. Every other ratio
    // is 0 as well, which launcher_read_back turns into 4:3.
    r.aspect = den * 21 == num * 9 ? 2 : num * 9 == den * 16 ? 1 : 0;
    r.window_width = width;
    int renderer = s.renderer;
    // The highest accepted value is 2 with offer_vulkan and 1 without it, so a saved 2 becomes 1
    // where Vulkan is not offered. A 0 is kept only when the settings named the renderer;
    // otherwise it is taken as unset and shown as 1.
    if (renderer < 0 || renderer > 1 + (l.offer_vulkan ? 1 : 0)) renderer = 1;
    else if (renderer == 0 && !l.settings_named_renderer) renderer = 1;
    r.renderer = renderer;
    r.supersampling = s.supersampling;
    r.antialiasing = s.antialiasing;
    r.texture_filtering = s.texture_filtering;
    r.screen_kind = s.crt_filter;
    r.frame_interpolation = s.frame_interpolation;
    r.interpolation_fps = s.frame_interpolation_fps;
    r.spu_hq = s.spu_hq;
    r.skip_fmv = s.auto_skip_fmv;
    // Read from the live switch because launcher_settings_snapshot does not fill the snapshot's
    // turbo_loads.
    r.turbo_loads = g_settings.turbo.loads_enabled != 0;
    // When no entry has this code, the index keeps the 0 from the zeroed record and the launcher
    // shows the first language.
    for (size_t i = 0; i < l.languages.size(); ++i)
        if (l.languages[i].code == s.language) {
            r.language_index = int32_t(i);
            break;
        }
    if (s.has_bios_path) put(r.bios_path, s.bios_path.string());
    // The field always gets a path, so the launcher has a file to show even for a card that was
    // never configured. Since it is not empty, launcher_read_back stores that default as the
    // chosen card path.
    put(r.memcard1_path, (s.has_card1 && !s.card1.empty() ? s.card1 : l.state_dir / "card1.mcd").string());
    put(r.memcard2_path, (s.has_card2 && !s.card2.empty() ? s.card2 : l.state_dir / "card2.mcd").string());
    r.memcard1_enabled = s.enable1;
    r.memcard2_enabled = s.enable2;
    if (s.has_player_name) put(r.player_name, s.player_name);
    r.geometry_correction = s.geometry_correction;
    r.perspective_texturing = s.perspective_texturing;
    r.multitap = s.multitap;
    r.multitap_analog = s.multitap_analog;
    const uint32_t pads[4] = {s.rewind_pad, s.save_state_menu_pad, s.fast_forward_pad, s.fast_forward_toggle_pad};
    // The codes are unsigned in the snapshot; widening them to 64 bits keeps a large one from
    // turning negative before it is checked.
    for (int i = 0; i < 4; ++i) r.shortcut_pads[i] = launcher_valid_pad_code(int64_t(pads[i]), kPadDefaults[i]);
    // A depth or interval below 1 is replaced by 50 or 15. launcher_read_back uses the same two
    // numbers, so change them together.
    r.rewind_depth = s.rewind_depth < 1 ? 50 : s.rewind_depth;
    r.rewind_interval = s.rewind_interval < 1 ? 15 : s.rewind_interval;
    // The record counts the filters from 1, the settings from 0: a stored 2 is shown as 3 and
    // comes back as 2. Values outside 0 to 3 become 1, the first filter.
    r.fmv_filter = s.fmv_filter >= 0 && s.fmv_filter <= 3 ? s.fmv_filter + 1 : 1;
    r.rewind = s.rewind;
    r.disc_number = l.selected_disc_number;
}

// The order matters: the BIOS prefill goes into the snapshot before the record is built from it,
// and the environment's language and the shortcut keys go into the record after that, because
// building it starts from zero. The game info points into strings and vectors of the session, so
// the session must outlive the launcher's use of it and those members must not change once they
// are pointed to.
void launcher_prepare_session(LauncherSession& ss, LaunchConfig& l, StartupChoices& c, const char* argv0) {
    ss.snapshot = launcher_settings_snapshot(l);
    UserSettings& s = ss.snapshot;

    // BIOS prefill, only when a BIOS other than the built-in one can be chosen.
    if (psx_bios_has_selectable()) {
        fs::path choice;
        const fs::path bios_cfg = sidecar_cfg_path(argv0, "bios.cfg");
        // A BIOS named for this run goes before the remembered one. Either must resolve to an
        // existing file, or the choice becomes empty.
        if (c.bios_named && !c.bios_arg.empty()) choice = c.bios_arg;
        else if (path_exists_quiet(bios_cfg)) choice = read_cached_path(argv0, "bios.cfg");
        if (!choice.empty()) choice = canonical_existing(resolve_bios_path(choice, argv0));
        // The search runs only while there is no bios.cfg. An existing one stops it even when its
        // path no longer resolves, so an earlier choice is not silently replaced. A BIOS found
        // here is written to bios.cfg, and the next start reads it from there.
        if (choice.empty() && !path_exists_quiet(bios_cfg)) {
            choice = discover_retail_bios_near(argv0);
            if (!choice.empty()) {
                write_cached_path(argv0, "bios.cfg", choice);
                std::fprintf(stderr, "kestrovan: setup adopted retail BIOS %s\n", choice.string().c_str());
            }
        }
        if (!choice.empty()) {
            s.has_bios_path = true;
            s.bios_path = choice;
        }
    }

    // An explicit --disc is the only disc start-up will try (no fallback to the configuration or
    // disc.cfg), so the launcher shows it, or no disc when it is missing. The launch configuration
    // itself stays as it is until Play, so a run without a window goes on with the choices it had.
    fs::path selected = l.selected_disc;
    if (c.disc) selected = normalize_disc_path_for_launch(*c.disc);
    launcher_build_settings_record(s, l, &ss.settings);
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    ss.config_ini = (exe_dir / "config.ini").string();
    ss.keybinds_ini = (exe_dir / "keybinds.ini").string();

    // The host shortcuts show the keys the hotkeys have in this run: config.ini's, else the
    // defaults (the game loads the file again when it starts).
    host_keymap_load(path_exists_quiet(ss.config_ini) ? ss.config_ini.c_str() : nullptr);
    // The same code goes into the record, which the launcher may edit, and into the session, which
    // keeps it as the reference. launcher_read_back compares the two to find the keys that were
    // changed.
    for (int i = 0; i < 4; ++i)
        ss.settings.shortcut_keys[i] = ss.shortcut_keys[i] = host_keymap_plain_scancode(kLauncherShortcutActions[i]);

    // PSX_LANG sets the game's language over settings.toml's: the launcher shows that one.
    ss.language_from_env = false;
    // The match is exact and against the game's own language codes. An unknown value is ignored,
    // and language_from_env stays false.
    if (const char* env = std::getenv("PSX_LANG"); env && *env)
        for (size_t i = 0; i < l.languages.size(); ++i)
            if (l.languages[i].code == env) {
                ss.settings.language_index = int32_t(i);
                ss.language_from_env = true;
                break;
            }
    // Taken after the PSX_LANG step, so it holds the index the launcher is really handed.
    ss.language_index = ss.settings.language_index;

    // Settings, bios.cfg and disc.cfg are written beside the executable after Play: when that
    // cannot work, the launcher says so while there is still a window to say it in.
    launcher_notice_clear();
    if (const std::string why = launcher_settings_write_problem(exe_dir / "settings.toml"); !why.empty()) {
        const std::string line = "Settings cannot be saved (" + why + "); the choices made here last for this run only.";
        std::fprintf(stderr, "kestrovan: %s\n", line.c_str());
        launcher_notice_set(line.c_str());
    }

    // Game info, in the hand-off's order.
    g_lnch_expected_serial = l.game_id;
    g_lnch_expected_crc = l.disc_crc;
    g_lnch_has_crc = l.disc_crc_given;
    g_lnch_argv0 = argv0 ? argv0 : "";
    g_lnch_state_dir = l.state_dir;
    ss.language_labels.clear();
    for (const auto& lang : l.languages) ss.language_labels.push_back(lang.label.empty() ? lang.code : lang.label);
    // The pointers are collected in a second pass, once all labels are in place. Growing the
    // vector of strings can move them, which would leave pointers taken earlier dangling.
    ss.language_ptrs.clear();
    for (const std::string& label : ss.language_labels) ss.language_ptrs.push_back(label.c_str());
    ss.title = l.game_name;
    ss.subtitle = launcher_region_label(l.game_region, l.game_id);
    RecompLauncherCGameInfo& g = ss.info;
    g = RecompLauncherCGameInfo{};
    ae_fill_psx_launcher_game_info(&g, ss.title.empty() ? nullptr : ss.title.c_str(),
                                   ss.subtitle.empty() ? nullptr : ss.subtitle.c_str(), l.players, l.offer_vulkan,
                                   l.mode_lock, l.device_lock, l.game_default_pad_mode,
                                   ss.language_ptrs.empty() ? nullptr : ss.language_ptrs.data(),
                                   int(ss.language_ptrs.size()));
    g.config_ini_path = ss.config_ini.c_str();
    g.keybinds_ini_path = ss.keybinds_ini.c_str();

    // A roster is given only for two or more discs, the same limit launcher_read_back uses before
    // it accepts a disc number. Numbers start at 1, so roster_paths[1] is disc 2. The paths are
    // completed first because the entries point into them.
    if (l.discs.size() >= 2) {
        ss.roster_paths.clear();
        for (const fs::path& d : l.discs) ss.roster_paths.push_back(normalize_disc_path_for_launch(d).string());
        ss.roster.clear();
        for (size_t i = 0; i < ss.roster_paths.size(); ++i)
            ss.roster.push_back(RecompLauncherCDiscEntry{int32_t(i + 1), nullptr, ss.roster_paths[i].c_str()});
        g.disc_roster = ss.roster.data();
        g.disc_roster_count = int32_t(ss.roster.size());
    }
    if (!find_upward(exe_dir, "tools/prepare_disc.py").empty()) {
        g.prepare_disc = ae_prepare_disc;
        g.generate_title = "Convert 2448-byte dump\u2026";
        g.generate_help =
            "If you have a 2448-byte/sector Vlra ISO dump, convert it to a MODE2/2352 .bin/.cue under vlra/ (same "
            "as tools/prepare_disc.py).";
    }

    // BIOS readiness.
    bool bios_ready = false;
    RecompLauncherCBiosVerify v{};
    // A BIOS that passes has its field replaced by the canonical path, so what the launcher shows
    // no longer depends on the working directory.
    if (ss.settings.bios_path[0]) {
        ae_bios_verify(ss.settings.bios_path, &v);
        if (v.ok) {
            const fs::path canon = canonical_existing(resolve_bios_path(ss.settings.bios_path, argv0));
            if (!canon.empty()) put(ss.settings.bios_path, canon.string());
            bios_ready = true;
        }
    }
    // With no usable BIOS the field is emptied and the check is made again with an empty path;
    // that second result decides readiness. If the field is still empty on Play,
    // launcher_read_back drops the snapshot's BIOS path.
    if (!bios_ready) {
        ss.settings.bios_path[0] = '\0';
        v = RecompLauncherCBiosVerify{};
        ae_bios_verify("", &v);
        bios_ready = v.ok != 0;
    }

    // Disc readiness. A disc named on the command line that cannot be used is dropped, and the
    // launcher's error line says which and why.
    bool disc_ready = false;
    ss.media_error.clear();
    if (!selected.empty()) {
        // A remembered disc that has gone missing is not examined and simply counts as not ready.
        // One named by --disc is examined even when missing, because the refusal line is built
        // from the check's result.
        const DiscImageCheck check =
            path_exists_quiet(selected) || c.disc ? validate_disc_image(selected, l.game_id) : DiscImageCheck{};
        disc_ready = check.opened && check.iso9660;
        if (!disc_ready && c.disc)
            ss.media_error = disc_refusal_line("--disc ", selected, check, sizeof(LauncherModel::job_error) - 1);
        // Clearing the path leaves disc_path empty below, so the launcher does not open with a
        // disc that failed the check.
        if (!disc_ready) selected.clear();
    }
    g.setup_needed = (disc_ready && bios_ready) ? 0 : 1;
    g.media_error_text = ss.media_error.empty() ? nullptr : ss.media_error.c_str();

    psx_game_codegen_setup_apply(&g);
    if (g.generate_block_present) g.bios_selectable = 1;

    ss.window_title = (l.game_name.empty() ? std::string("PSX") : l.game_name) + " - Launcher";
    ss.disc_path = selected.string();
}

// Called only after Play. It moves the record into the snapshot, then the snapshot into the live
// switches and the launch configuration, and writes settings.toml last. The launcher can return
// anything the fields can hold, so several numbers are brought into range on the way in.
void launcher_read_back(LauncherSession& ss, const char* returned_path, LaunchConfig& l, StartupChoices& c,
                        PsxNetplayConfig* netplay, const char* argv0) {
    UserSettings& s = ss.snapshot;
    const RecompLauncherCSettings& r = ss.settings;

    // 1-4: name, disc, disc number, plain switches.
    s.has_player_name = true;
    s.player_name = text_of(r.player_name);
    if (returned_path && returned_path[0]) {
        s.has_disc_path = true;
        s.disc_path = returned_path;
    }
    if (l.discs.size() >= 2 && r.disc_number >= 1) {
        s.has_disc_selected = true;
        s.disc_selected = r.disc_number;
        l.selected_disc_number = r.disc_number;
    }
    s.has_fullscreen = true;
    s.fullscreen = uint32_t(r.fullscreen < 0 ? 0 : r.fullscreen);
    s.has_skip_launcher = true;
    s.skip_launcher = r.skip_launcher != 0;
    s.has_aspect_ratio = true;
    // The reverse of the record's aspect number: 1 is 16:9, 2 is 21:9 and everything else is 4:3.
    s.aspect_w = r.aspect == 1 ? 16 : r.aspect == 2 ? 21 : 4;
    s.aspect_h = r.aspect == 1 ? 9 : r.aspect == 2 ? 9 : 3;
    s.has_texture_filtering = true;
    s.texture_filtering = r.texture_filtering;
    s.has_fmv_filter = true;
    s.fmv_filter = r.fmv_filter - 1 >= 0 && r.fmv_filter - 1 <= 3 ? r.fmv_filter - 1 : 0;

    // 5: players 1 and 2.
    for (int p = 0; p < 2; ++p) {
        // A gamepad without a GUID keeps the configured name when that one already counts as a
        // gamepad, so "auto" is not needlessly rewritten if launcher_source_from_device rates it
        // 2. Only when the player was on another source does the name become "gamepad".
        std::string device;
        if (r.player_source[p] == 1) device = "keyboard";
        else if (r.player_source[p] == 0) device = "none";
        else if (const std::string guid = text_of(r.gamepad_guid[p]); !guid.empty()) device = guid;
        else if (KestrovanV4::launcher_source_from_device(l.device_name[p]) == 2) device = l.device_name[p];
        else device = "gamepad";
        // A mod's override, when 0 or higher, goes before the game's locked mode, and that before
        // the launcher's choice. The winner is what reaches both the snapshot and the launch
        // configuration.
        int mode = r.pad_mode[p];
        if (g_settings.mod.controller_mode_override[p] >= 0) mode = g_settings.mod.controller_mode_override[p];
        else if (l.mode_lock) mode = l.game_pad_mode[p];
        const int dz = pct_to_deadzone(r.deadzone_pct[p]);
        s.has_pad_device[size_t(p)] = s.has_pad_mode[size_t(p)] = s.has_pad_deadzone[size_t(p)] = true;
        s.pad_device[size_t(p)] = device;
        s.pad_mode[size_t(p)] = mode;
        s.pad_deadzone[size_t(p)] = uint32_t(dz);
        l.device_name[p] = device;
        l.pad_mode[p] = mode;
        l.pad_deadzone[p] = dz;
    }
    s.has_deadzone = true;
    s.deadzone = s.pad_deadzone[0];
    l.shared_deadzone = int(s.deadzone);

    // 6-7: the rest of the video, audio, rewind and hotkey fields.
    s.has_antialiasing = true;
    s.antialiasing = r.antialiasing != 0;
    s.has_geometry_correction = true;
    s.geometry_correction = r.geometry_correction != 0;
    s.has_window_width = true;
    s.window_width = uint32_t(r.window_width < 0 ? 0 : r.window_width);
    s.has_perspective_texturing = true;
    s.perspective_texturing = r.perspective_texturing != 0;
    s.has_renderer = true;
    s.renderer = r.renderer;
    s.has_supersampling = true;
    s.supersampling = r.supersampling;
    s.has_frame_interpolation = true;
    s.frame_interpolation = r.frame_interpolation != 0;
    s.has_crt_filter = true;
    s.crt_filter = r.screen_kind;
    s.has_frame_interpolation_fps = true;
    s.frame_interpolation_fps = r.interpolation_fps;
    s.has_frequency = true;
    s.frequency = r.audio_rate;
    s.has_spu_hq = true;
    s.spu_hq = r.spu_hq != 0;
    s.has_rewind = true;
    s.rewind = r.rewind != 0;
    s.has_rewind_depth = true;
    s.rewind_depth = r.rewind_depth < 1 ? 50 : r.rewind_depth;
    s.has_rewind_interval = true;
    s.rewind_interval = r.rewind_interval < 1 ? 15 : r.rewind_interval;
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_pad = uint32_t(launcher_valid_pad_code(r.shortcut_pads[0], kPadDefaults[0]));
    s.save_state_menu_pad = uint32_t(launcher_valid_pad_code(r.shortcut_pads[1], kPadDefaults[1]));
    s.fast_forward_pad = uint32_t(launcher_valid_pad_code(r.shortcut_pads[2], kPadDefaults[2]));
    s.fast_forward_toggle_pad = uint32_t(launcher_valid_pad_code(r.shortcut_pads[3], kPadDefaults[3]));
    // A host shortcut key changed in the launcher is the hotkey's key from now on.
    for (int i = 0; i < 4; ++i) {
        const int code = r.shortcut_keys[i];
        // Only a key that differs from the one handed out is written, so untouched shortcuts leave
        // config.ini alone. Codes outside SDL's range, and 0 for no key, are passed over as well.
        if (code == ss.shortcut_keys[i] || code < 1 || code >= SDL_SCANCODE_COUNT) continue;
        // The scancode is turned into the key it has in the current keyboard layout without
        // modifiers, and the name of that key is stored. A key without a name is skipped.
        const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(code), SDL_KMOD_NONE, false));
        if (name && *name) launcher_ini_kv_write(ss.config_ini.c_str(), "KeyMap", kLauncherShortcutKeyMapNames[i], name);
    }
    s.has_auto_skip_fmv = false;
    s.auto_skip_fmv = r.skip_fmv != 0;
    s.has_turbo_loads = false;
    s.turbo_loads = r.turbo_loads != 0;
    host_volume_set(r.volume);

    // 8: the BIOS choice.
    const std::string bios_field = text_of(r.bios_path);
    if (psx_bios_has_selectable() && !bios_field.empty()) {
        // A path that resolves to no existing file is kept as it was entered instead of being
        // dropped.
        const fs::path canon = canonical_existing(resolve_bios_path(bios_field, argv0));
        s.has_bios_path = true;
        s.bios_path = canon.empty() ? fs::path(bios_field) : canon;
    } else {
        s.has_bios_path = false;
        s.bios_path.clear();
    }

    // 9-12: cards, multitap, language, netplay request.
    s.has_enable1 = s.has_enable2 = s.has_multitap = s.has_multitap_analog = true;
    s.enable1 = r.memcard1_enabled != 0;
    s.enable2 = r.memcard2_enabled != 0;
    s.multitap = r.multitap != 0;
    s.multitap_analog = g_settings.input.force_digital_pads ? false : r.multitap_analog != 0;
    sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
    l.multitap_analog = s.multitap_analog;
    // With digital pads forced, the false above is not the player's choice, so the game's
    // configuration file is left as it is.
    if (!g_settings.active_config_path.empty() && !g_settings.input.force_digital_pads)
        KestrovanV4::upsert_game_toml_controller_bool(g_settings.active_config_path, "multitap_analog", s.multitap_analog);
    if (const std::string card = text_of(r.memcard1_path); !card.empty()) {
        s.has_card1 = true;
        s.card1 = card;
    }
    if (const std::string card = text_of(r.memcard2_path); !card.empty()) {
        s.has_card2 = true;
        s.card2 = card;
    }
    if (r.language_index >= 0 && size_t(r.language_index) < l.languages.size()) {
        const auto& chosen = l.languages[size_t(r.language_index)];
        // An unchanged index under PSX_LANG leaves the snapshot's own language in place. If the
        // launcher was handed index 1 from the environment, getting 1 back saves nothing new,
        // while getting 2 back stores the code of entry 2.
        if (!ss.language_from_env || r.language_index != ss.language_index) {
            s.has_language = true;
            s.language = chosen.code;
        }
        // PSX_LANG's language stays this run's; a different choice here is the next run's.
        if (ss.language_from_env && r.language_index != ss.language_index)
            std::fprintf(stderr, "kestrovan: PSX_LANG keeps this run's language; %s is saved for the next run\n",
                         (chosen.label.empty() ? chosen.code : chosen.label).c_str());
    }
    // Without a request the caller's netplay configuration is untouched, and a null one is
    // accepted. A session has two slots, and an input delay below 1 becomes 2.
    if (r.netplay_launch.requested && netplay) {
        const RecompLauncherCNetplayLaunch& n = r.netplay_launch;
        netplay->enabled = 1;
        netplay->slot = n.slot;
        netplay->slots = 2;
        netplay->input_player = n.input_player;
        netplay->input_delay = n.input_delay < 1 ? 2 : n.input_delay;
        netplay->lobby_seat_mask = uint32_t(n.peer_mask);
        netplay->lobby_flag = n.lobby_flag != 0;
        netplay->force_turn = n.force_turn != 0;
        netplay->rollback = n.rollback != 0;
        netplay->session_id = n.session_id;
        // text_of bounds the read from the record and snprintf the write, so a longer address is
        // cut and still terminated.
        std::snprintf(netplay->bind, sizeof netplay->bind, "%s", text_of(n.bind).c_str());
        std::snprintf(netplay->peer, sizeof netplay->peer, "%s", text_of(n.peer).c_str());
        std::printf("kestrovan: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n",
                    netplay->slot, netplay->slots, netplay->lobby_seat_mask, netplay->bind, netplay->peer,
                    netplay->session_id);
    }

    // 13: the snapshot onto the live switches.
    g_settings.video.renderer = s.renderer;
    g_settings.video.scale = s.supersampling;
    g_settings.video.aa = s.antialiasing;
    g_settings.video.texfilter = s.texture_filtering;
    g_settings.video.fmv_filter = s.fmv_filter;
    g_settings.video.geometry_correction = s.geometry_correction;
    g_settings.video.perspective_texturing = s.perspective_texturing;
    g_settings.video.screen = s.crt_filter;
    if (s.has_scanlines) g_settings.video.scanlines = s.scanlines;
    if (s.has_scanline_strength) g_settings.video.scanline_strength = float(s.scanline_strength);
    // Called after both values are settled, so the renderer gets the final pair in one go.
    gl_renderer_set_scanlines(g_settings.video.scanlines, g_settings.video.scanline_strength);
    g_settings.fmv.auto_skip = 0;
    g_settings.turbo.loads_enabled = 0;
    g_settings.video.fullscreen = int(s.fullscreen);
    g_settings.video.frame_interpolation = s.frame_interpolation;
    g_settings.video.frame_interpolation_fps = s.frame_interpolation_fps;
    g_settings.video.aspect_num = s.aspect_w;
    g_settings.video.aspect_den = s.aspect_h;
    g_settings.audio.freq = s.frequency;
    g_settings.audio.spu_hq = s.spu_hq;
    g_settings.rewind.enabled = s.rewind;
    g_settings.rewind.depth = s.rewind_depth < 1 ? 50 : s.rewind_depth;
    g_settings.rewind.interval = s.rewind_interval < 1 ? 15 : s.rewind_interval;
    g_settings.hotkey_pad.rewind = int32_t(s.rewind_pad);
    g_settings.hotkey_pad.save_state_menu = int32_t(s.save_state_menu_pad);
    g_settings.hotkey_pad.fast_forward = int32_t(s.fast_forward_pad);
    g_settings.hotkey_pad.fast_forward_toggle = int32_t(s.fast_forward_toggle_pad);

    // 14: the BIOS hand-on.
    if (s.has_bios_path) {
        // The start-up choice and bios.cfg are set together, so this run and the next one agree.
        // Without a choice the fallback path is used with bios_named false, which keeps it from
        // being taken later for a BIOS somebody named.
        c.bios_arg = s.bios_path.string();
        c.bios_named = true;
        write_cached_path(argv0, "bios.cfg", s.bios_path);
    } else {
        c.bios_arg = "bios/openbios.bin";
        c.bios_named = false;
        write_cached_path(argv0, "bios.cfg", fs::path());
    }

    // 15-16: disc, cards, language, devices, window width.
    if (s.has_disc_path && !s.disc_path.empty()) {
        l.selected_disc = normalize_disc_path_for_launch(s.disc_path);
        write_cached_path(argv0, "disc.cfg", l.selected_disc);
        // The disc played is the one Play was pressed on, also when --disc named another.
        if (c.disc) c.disc = l.selected_disc.string();
    }
    l.card1_enabled = s.enable1;
    l.card2_enabled = s.enable2;
    l.multitap_enabled = s.multitap;
    // A card without a mark keeps the path the launch configuration already has.
    if (s.has_card1) l.card1 = s.card1;
    if (s.has_card2) l.card2 = s.card2;
    l.language = s.language;
    g_settings.video.win_w = int(s.window_width);
    // A width of 0 means none was chosen. It does not set the explicit flag, nor does it clear one
    // set earlier.
    if (s.window_width > 0) g_settings.video.win_w_explicit = true;

    // 17: settings.toml beside the executable, keeping what the snapshot does not carry.
    const fs::path settings_toml = exe_dir_from_argv(argv0) / "settings.toml";
    // This overwrites fields of the snapshot with the file's values, so it comes after the live
    // switches are set and directly before the save. Running it later would lose those keys from
    // the file.
    keep_uncarried_keys(s, settings_toml);
    // A failed write is only reported; the choices are already live, so the game still starts with
    // them.
    if (!KestrovanV4::save_user_settings(settings_toml, s))
        std::fprintf(stderr, "kestrovan: cannot write %s\n", settings_toml.string().c_str());
}

// The session lives on this stack frame, which keeps the strings behind the game info valid for
// the whole call to run. A result other than Play or Relaunch is just returned, without reading
// the record back.
int launcher_run_phase(LaunchConfig& l, StartupChoices& c, PsxNetplayConfig* netplay, const char* argv0,
                       LauncherRunFn run, std::string* relaunch_target) {
    LauncherSession ss;
    launcher_prepare_session(ss, l, c, argv0);
    launcher_boot_timing_mark("host:setup_checks_done");
    char out[1024] = {};
    launcher_boot_timing_mark("host:before_run_window");
    const std::string exe_dir = exe_dir_from_argv(argv0).string();
    const int result = run(ss.window_title.c_str(), &ss.settings, &ss.info, exe_dir.c_str(), ss.disc_path.c_str(), out,
                           sizeof out);
    launcher_boot_timing_mark("host:after_run_window");
    // Ends the buffer even if the launcher filled it completely, as it is read as a C string
    // below.
    out[sizeof out - 1] = '\0';
    if (result == RECOMP_LAUNCHER_PLAY) launcher_read_back(ss, out, l, c, netplay, argv0);
    // When the launcher names no target, the relaunch uses the disc it was opened with, which may
    // be empty.
    if (result == RECOMP_LAUNCHER_RELAUNCH && relaunch_target)
        *relaunch_target = out[0] ? std::string(out) : ss.disc_path;
    return result;
}
