#pragma once

// Hotkeys from config.ini [KeyMap]; a null path keeps the defaults.
void host_keymap_load(const char* path);
