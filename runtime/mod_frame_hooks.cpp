/*
 * Callbacks run from a range-for over one shared vector, so a hook must not register or clear.
 */
#include "mod_frame_hooks.h"

#include <vector>

namespace {

std::vector<ModFrameHookFn> s_hooks;

}  // namespace

void mod_register_frame_hook(ModFrameHookFn fn) {
    if (fn) s_hooks.push_back(fn);
}

void mod_frame_hooks_run() {
    for (ModFrameHookFn fn : s_hooks) fn();
}

void mod_frame_hooks_clear() { s_hooks.clear(); }
