#pragma once
// The build driver's entry points that start-up calls.

// Replaces this process with a built product executable when one exists; otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Replaces this process with the rebuilt product (named, or found by the build driver);
// returns only when that fails.
void psx_game_codegen_relaunch_or_exit(const char* exe);
struct RecompLauncherCGameInfo;
// Fills the launcher's generate block with the build driver's host operations and texts.
void psx_game_codegen_setup_apply(RecompLauncherCGameInfo* info);
