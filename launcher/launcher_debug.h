#pragma once
// Scripted driving of the launcher for automated runs and screenshots of the UI. LNG_SCRIPT
// holds commands separated by ';' (leading spaces dropped, at most 64), executed one per frame
// by the UI loop after the frame is drawn and before it is presented:
//   view:NAME   dashboard, settings, controller, assist_tools, credits
//   player:N    select player N (0..7)           capbtn:N / caphk:N   start a capture
//   size:WxH    resize the window                click:X,Y            left click in the window
//   key:NAME    press and release a key, no modifier held (SDL key name, or "escape")
//   wait:N      skip N frames                    drop:PATH            drop a file on the window
//   shot:PATH   save the frame as a PNG          quit                 close the launcher
// When the commands run out the launcher closes as if its window were closed (exit code 2).

struct LauncherPlatform;
struct LauncherModel;

// Reads LNG_SCRIPT (through SDL's environment); prints "[dbg] script: N commands" when it has any.
void launcher_debug_init();
bool launcher_debug_active();
// Executes at most one step of the script.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// Saves the lower-left width x height pixels of the current GL read buffer as a PNG.
bool launcher_capture_png(const char* path, int width, int height);

// The commands read by the last launcher_debug_init, for tests.
int launcher_debug_command_count();
const char* launcher_debug_command(int i);
// Forgets the script and the position in it (the position otherwise carries over into a
// second launcher run in the same process).
void launcher_debug_reset();
