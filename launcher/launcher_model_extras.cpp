// Settings that only other consoles' games offer (dormant for PSX, whose game info offers none
// of them): transfer paks, the audio output device, the battery save, MSU-1 music, the solar
// sensor, integer scaling, HD texture packs and the light gun (the save password is in
// launcher_model_password.cpp).
#include <stdio.h>
#include <string.h>

#include <string>

#include "host_file.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_extras.h"
#include "launcher/launcher_model_internal.h"

namespace {

using KestrovanV4::host_read_file;
using KestrovanV4::host_write_file_atomic;
using KestrovanV4::HostReadStatus;


// The one bounds check for the per-player arrays: with a tpak_slot_count of 2, players 0 and 1
// pass, while -1 and 2 are refused. The public functions call it before they index.
bool tpak_player(const LauncherModel* m, int player) { return m && player >= 0 && player < m->tpak_slot_count; }

// Inspects one slot's cartridge again. It does not check `p`, so callers must run tpak_player
// first. The old result is wiped before anything can return, so an emptied path or a failed
// inspection never leaves the previous cartridge's details showing.
void refresh_tpak(LauncherModel* m, int p) {
    memset(&m->tpak_info[p], 0, sizeof m->tpak_info[p]);
    m->tpak_info_valid[p] = 0;
    const char* rom = m->settings.tpak_rom_path[p];
    if (!m->inspect_tpak || !rom[0]) return;
    const char* save = m->settings.tpak_save_path[p];
    RecompLauncherCTpakInfo info{};
    // A nonzero return means success. The callback fills a local, so whatever a failed call wrote
    // there does not reach the model.
    if (m->inspect_tpak(rom, save[0] ? save : nullptr, &info, p) != 0) {
        m->tpak_info[p] = info;
        m->tpak_info_valid[p] = 1;
    }
}

// Copies `text` without its leading and trailing blanks and tabs, cut to cap - 1 characters.
template <size_t N>
void copy_trimmed(char (&dst)[N], const char* text) {
    if (!text) {
        dst[0] = '\0';
        return;
    }
    while (*text == ' ' || *text == '\t') ++text;
    // Measured after the leading blanks are skipped, so text of blanks alone ends with n at 0 and
    // stores an empty string.
    size_t n = strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    // The cut comes after the trim, so outer blanks use up no room: with N = 6, "  1234567 "
    // becomes "12345".
    if (n > N - 1) n = N - 1;
    memcpy(dst, text, n);
    dst[n] = '\0';
}

// Keeps the current save as "<save>.bak". False when the save exists but could not be kept, so
// the caller leaves it alone.
bool back_up_save(const std::string& save) {
    std::string old;
    const HostReadStatus st = host_read_file(save, kLmSaveFileCap, old);
    // With no save yet there is nothing to lose, so this counts as success and a first import can
    // go ahead.
    if (st == HostReadStatus::Missing) return true;
    return st == HostReadStatus::Ok && host_write_file_atomic(save + ".bak", old);
}

}  // namespace

void launcher_model_set_tpak_rom(LauncherModel* m, int player, const char* path) {
    if (!tpak_player(m, player)) return;
    lm_copy(m->settings.tpak_rom_path[player], path);
    // Choosing a cartridge switches the pak on even if it was set to off; an empty path leaves the
    // switch as it was.
    if (m->settings.tpak_rom_path[player][0]) m->settings.tpak_enabled[player] = 1;
    refresh_tpak(m, player);
}

void launcher_model_set_tpak_save(LauncherModel* m, int player, const char* path) {
    if (!tpak_player(m, player)) return;
    lm_copy(m->settings.tpak_save_path[player], path);
    // The save path is also an input of the inspection, so the cached info has to be rebuilt here
    // too.
    refresh_tpak(m, player);
}

void launcher_model_clear_tpak(LauncherModel* m, int player) {
    if (!tpak_player(m, player)) return;
    m->settings.tpak_rom_path[player][0] = '\0';
    m->settings.tpak_save_path[player][0] = '\0';
    // Back to automatic, which reads as off while the ROM path is empty.
    m->settings.tpak_enabled[player] = 0;
    memset(&m->tpak_info[player], 0, sizeof m->tpak_info[player]);
    m->tpak_info_valid[player] = 0;
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int player) {
    if (!tpak_player(m, player)) return false;
    const int32_t sw = m->settings.tpak_enabled[player];
    return sw > 0 || (sw == 0 && m->settings.tpak_rom_path[player][0]);
}

// Flips what launcher_model_tpak_enabled reports. From automatic, a slot with a cartridge counts
// as on and goes to -1, and an empty one goes to 1. A toggle never returns to 0;
// launcher_model_clear_tpak does.
void launcher_model_toggle_tpak(LauncherModel* m, int player) {
    if (!tpak_player(m, player)) return;
    int32_t& sw = m->settings.tpak_enabled[player];
    if (sw > 0) sw = -1;
    else if (sw < 0) sw = 1;
    else sw = m->settings.tpak_rom_path[player][0] ? -1 : 1;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) lm_copy(m->settings.audio_device, name);
}

// The result may point into the model's own settings, so it changes with the next
// launcher_model_set_audio_device and must not outlive the model.
const char* launcher_model_audio_device_label(const LauncherModel* m) {
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}

void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || !m->sram_path || !m->sram_path[0] || !path || !path[0]) return;
    std::string bytes;
    // The import is read whole before the backup is written. That order lets `path` be
    // "<save>.bak" itself: its old bytes are already in memory when the current save overwrites
    // it, and the two files swap contents.
    if (host_read_file(path, kLmSaveFileCap, bytes) != HostReadStatus::Ok) return;
    const std::string save = m->sram_path;
    // The new save replaces the old one whole (temporary and rename): a failed write leaves the
    // old save in place.
    if (back_up_save(save)) host_write_file_atomic(save, bytes);
}

void launcher_model_clear_sram(LauncherModel* m) {
    if (!m || !m->sram_path || !m->sram_path[0]) return;
    std::string old;
    // A missing save stops here as well, so clearing twice does not disturb the .bak from the
    // first time.
    if (host_read_file(m->sram_path, kLmSaveFileCap, old) != HostReadStatus::Ok) return;
    // The save is deleted only once its copy has been written.
    if (host_write_file_atomic(std::string(m->sram_path) + ".bak", old)) remove(m->sram_path);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->msu1_offered) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
    if (m) lm_copy(m->settings.msu1_dir, path);
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) copy_trimmed(m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) copy_trimmed(m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int live) {
    if (m && m->solar_offered) m->settings.solar_source = live != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    // Out-of-range steps are pulled to the nearest end: 11 is stored as 8, -1 as 0.
    if (m && m->solar_offered) m->settings.solar_manual_step = lm_clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    if (m && m->solar_offered) m->settings.solar_full_sun = lm_clamp(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->hdpack_offered) m->settings.hdpack_enabled = !m->settings.hdpack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
    if (m) lm_copy(m->settings.hdpack_dir, path);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = !m->zapper_mouse;
    // The store takes both switches in one call, so the unchanged one is passed along with its
    // current value.
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}
