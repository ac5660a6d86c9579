#pragma once

// Functions mods register to run once per host frame after pacing, in registration order.
using ModFrameHookFn = void (*)();
// A null function is ignored; the same function registered twice runs twice.
void mod_register_frame_hook(ModFrameHookFn fn);
void mod_frame_hooks_run();
void mod_frame_hooks_clear();
