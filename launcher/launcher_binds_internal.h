#pragma once
// Shared by the binds front end's files (not part of its interface).
#include "launcher/launcher_binds.h"

// A gamepad name that says something: not empty and not "Gamepad".
bool psx_usable_pad_name(const char* name);
// The model's profile is the PS1 one.
bool psx_profile(const LauncherModel* model);
