#pragma once
// The launcher hand-off: how start-up describes the game to the launcher (the game-info record)
// and the four host checks it lends it (BIOS, disc, memory card, raw-dump conversion). The
// launcher knows nothing of PlayStation discs or BIOS images; these callbacks answer for it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "launcher/launcher_ng_capi.h"

// State the callbacks read, set by start-up just before the record is filled.
extern std::string g_lnch_argv0;
extern std::filesystem::path g_lnch_state_dir;  // the folder the game will lock (cards, states)
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern bool g_lnch_netplay_available;  // always false in this build
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

extern const char* const kPsxRendererLabels[3];
extern const char* const kPsxHostShortcutLabels[4];

// Fills the PlayStation row of the record (zeroed by the caller); null labels or a count below 1
// store none.
void ae_fill_psx_launcher_game_info(RecompLauncherCGameInfo* info, const char* title, const char* subtitle,
                                    int players, int offer_vulkan, int lock_mode, int lock_device, int default_mode,
                                    const char* const* language_labels, int language_count);
// The region label: game.toml's [game] region when set, else derived from the game id; empty for none.
std::string launcher_region_label(const std::string& region, const std::string& game_id);

int ae_bios_verify(const char* path, RecompLauncherCBiosVerify* out);
int ae_disc_verify(const char* path, RecompLauncherCDiscVerify* out);
int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out);
int ae_prepare_disc(const char* input, char* out_path, size_t out_size, char* err, size_t err_size);
// Play's check: the folder's lock tried as start-up will take it, and let go at once.
int ae_play_check(char* err, size_t err_size);

namespace KestrovanV4 {
// A controller device text of settings.toml as a launcher source: 0 none, 1 keyboard, 2 gamepad.
int launcher_source_from_device(const std::string& text);
}  // namespace KestrovanV4
