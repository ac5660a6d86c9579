#pragma once
// Desktop file pickers: the launcher runs zenity or kdialog as a child process (no shell; each
// argument passed as it is) and reads the chosen path from its first output line. KDE, Plasma
// and LXQt sessions get kdialog first, others zenity first, each falling back to the other.
//
// A chosen path that does not fit the output buffer is not picked: the buffer is emptied.
#include <cstddef>

struct SDL_MessageBoxData;

// zenity or kdialog is an executable on PATH.
bool launcher_native_file_picker_available();

// Open-file dialog with a filter of patterns "*.ext" ("*" or "*.*" accept anything).
// 1 picked (path in `out`), 0 cancelled or refused (`out` empty), -1 no dialog could run (or
// `out` null / `capacity` 0). A picked file that matches no pattern is refused with a warning box.
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                           char* out, size_t capacity);
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                        char* out, size_t capacity);
// Save-file dialog (asks before overwriting); no pattern check.
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* filter_label,
                             char* out, size_t capacity);
bool launcher_pick_folder(const char* title, char* out, size_t capacity);
// "Select game file", every file shown, no pattern check.
bool launcher_pick_rom(char* out, size_t capacity);

// The file-type refusal box goes through this (SDL_ShowMessageBox by default); tests record it.
using LauncherMessageBoxFn = bool (*)(const SDL_MessageBoxData* data, int* button_id);
void launcher_files_set_message_box(LauncherMessageBoxFn fn);
