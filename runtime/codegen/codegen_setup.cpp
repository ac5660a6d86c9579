#include "codegen/codegen_setup.h"

// Placeholder until the build driver lands: there is never a built product to forward or relaunch to.
void psx_game_codegen_forward_if_built(int, char**) {}
void psx_game_codegen_relaunch_or_exit(const char*) {}
void psx_game_codegen_setup_apply(RecompLauncherCGameInfo*) {}
