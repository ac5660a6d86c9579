#pragma once
// The mod provider table and records live with the mod runtime that fills them.
#include "mods/launcher_mod_provider.h"
