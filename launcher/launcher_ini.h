#pragma once
// The launcher's small INI writer: sets one key of one section of a plain-text INI file (config.ini
// [KeyMap] and [GamepadMap], the NES binds file), keeping every other line. The file is replaced
// whole through a temporary; a file that exists but cannot be read is left alone.

// Sets `key` = `value` (null counts as empty) in `section`, creating the file, the section or the
// key as needed. A commented-out "# key = ..." line in the section becomes the live one.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
