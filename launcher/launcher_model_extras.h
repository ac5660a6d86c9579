#pragma once
// Model actions for what other consoles' games offer and a PlayStation game never shows: ROM
// patches and the MSU-1 patch (launcher_model_rom_patch.cpp); transfer paks, the audio output
// device, the battery save, MSU-1 music, the solar sensor, integer scaling, HD texture packs,
// the save password and the light gun (launcher_model_extras.cpp). Each does nothing unless the
// game info offers its feature (the folder and device setters excepted), and nothing for a null
// model. Players are 0-based.
#include <stdint.h>

struct LauncherModel;

// Battery saves and password saves are far smaller; a larger file is not read.
constexpr uint64_t kLmSaveFileCap = 16u << 20;

// ROM patches.
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Called by Play before the settings are handed back: builds the patched image in the cache
// folder and checks it; false (with the reason in rom_patch_status) stops Play.
bool launcher_model_prepare_rom_patch(LauncherModel* model);
// Writes "<name>.msu1<ext>" beside the game image and selects it.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);

// Transfer paks: the switch is above 0 on, below 0 off, 0 automatic (on with a cartridge).
void launcher_model_set_tpak_rom(LauncherModel* model, int player, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int player, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int player);
bool launcher_model_tpak_enabled(const LauncherModel* model, int player);
void launcher_model_toggle_tpak(LauncherModel* model, int player);

void launcher_model_set_audio_device(LauncherModel* model, const char* name);
// The device name, or "(system default)".
const char* launcher_model_audio_device_label(const LauncherModel* model);

// The battery save at the game info's sram_path: an import copies `path` over it, a clear
// deletes it; either keeps the old file as "<sram_path>.bak" first.
void launcher_model_import_sram(LauncherModel* model, const char* path);
void launcher_model_clear_sram(LauncherModel* model);

void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);

void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int live);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);

void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);

// Light gun: flip one switch; both are saved through the binds store.
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// Stores a new password (12 digits 1..8; blanks and '-' between them) and shows it again.
void launcher_model_password_commit(LauncherModel* model, const char* text);
