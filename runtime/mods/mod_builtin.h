#pragma once
// The plugins built into the program register from static initialisers in their own files. The
// runtime refers to these flags so that every program linking it keeps those files.
extern const bool g_mod_builtin_speed;
extern const bool g_mod_builtin_pgxp;
extern const bool g_mod_builtin_bezel;
extern const bool g_mod_builtin_demo_wide;
