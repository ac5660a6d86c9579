#pragma once
// The launcher UI loop that the run entry hands the open window, the model and the theme to.
// It runs frames until the model holds an exit code or the window is asked to close, and
// returns the exit code: 1 Play, 2 closed (also a window closed while the code was still 0),
// 3 relaunch after a rebuild. Once per run, on the main thread.

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
