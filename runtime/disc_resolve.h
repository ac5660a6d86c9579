#pragma once
// Which disc image to mount, and the game-text guard armed from the game's executable.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Upper-cased file stem of each disc of game.toml to its expected serial.
extern std::map<std::string, std::string> g_disc_serials;

struct DiscImageCheck {
    bool opened = false;
    bool iso9660 = false;
    bool serial_ok = false;
    std::string message;
};

// The upper-cased stem of a disc path (the key of g_disc_serials).
std::string disc_key_for_path(const std::filesystem::path& path);
// Absolute; a .cue becomes its .bin (or .BIN) when one lies beside it.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
std::string expected_serial_for_disc(const std::filesystem::path& path, const std::string& game_id);
DiscImageCheck validate_disc_image(const std::filesystem::path& path, const std::string& game_id);
// "<lead><path>: <why>" for an image the check refused (why: its message), at most `max_chars`
// long: a long path loses its head, so the file's name and the reason stay whole.
std::string disc_refusal_line(const std::string& lead, const std::filesystem::path& path, const DiscImageCheck& check,
                              size_t max_chars);
// Why settings.toml's remembered disc (normalised) is not taken over game.toml's discs, or empty
// when it is. It is taken when it is one of `discs`. Else it is set aside when it is missing, no
// file or cannot be opened; with an id, when its boot serial is not the one expected for it;
// without one, when its boot serial and every listed disc's are read and all differ from it. With
// no discs listed nothing can stand in for it, and it is taken.
std::string remembered_disc_set_aside(const std::filesystem::path& remembered,
                                      const std::vector<std::filesystem::path>& discs, const std::string& game_id);
// Prints the notice the check calls for; false only when the image cannot be opened.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& game_id);
// The disc to mount, or empty after a notice. disc_arg is --disc (null when absent).
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* disc_arg,
                                               const std::string& game_id, const char* argv0);
// Registers the game's text (local EXE, else the disc's boot EXE) with the dirty-RAM guard.
void arm_text_image_guard(const std::filesystem::path& local_exe, uint32_t load_address,
                          const std::filesystem::path& disc_path);
// The boot file named by a SYSTEM.CNF text ("cdrom:\NAME;1" -> "NAME"), empty when none.
std::string boot_name_from_system_cnf(const char* text);
