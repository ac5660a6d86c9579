#pragma once
// The build driver's entry points that start-up calls, with this product's configuration record.

struct CodegenGameConfig;
struct RecompLauncherCGameInfo;

// Replaces this process with the built product when one exists and the setup is finished;
// otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Fills the launcher's generate block with the build driver's host operations and texts.
void psx_game_codegen_setup_apply(RecompLauncherCGameInfo* info);
// Replaces this process with the product the launcher asked to relaunch; `disc` goes into its
// sidecars. Never returns: exits with status 1 when no product can be started.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
// This product's configuration record.
const CodegenGameConfig* psx_game_codegen_config();
