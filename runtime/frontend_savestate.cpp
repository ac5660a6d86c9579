#include "frontend_savestate.h"

#include <cstdio>

#include "gpu/gpu_display.h"
#include "state/psx_savestate_menu.h"

// For programs linked without the host frontend (the guest harness, the state tools): no window,
// so the line goes to stderr. The frontend's own definition shows it on screen.
__attribute__((weak)) void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    const char* what = is_load ? (ok ? "Loaded" : "Load failed") : (ok ? "Saved" : "Save failed");
    std::fprintf(stderr, "kestrovan: osd: %s slot %d\n", what, slot + 1);
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
}

namespace {
FrontendStateHooks s_hooks;
}  // namespace

void psx_frontend_set_state_hooks(const FrontendStateHooks& hooks) { s_hooks = hooks; }

void psx_frontend_before_savestate_save() {
    if (s_hooks.before_save) s_hooks.before_save();
}

void psx_frontend_on_savestate_loaded() {
    if (s_hooks.state_loaded) s_hooks.state_loaded();
    else gpu_depth24_on_savestate_loaded();
}

void psx_frontend_on_rb_snap_loaded() {
    if (s_hooks.rb_snap_loaded) s_hooks.rb_snap_loaded();
    else gpu_depth24_on_savestate_loaded();
}

__attribute__((weak)) void host_keymap_label(int, char* text, size_t size) {
    if (text && size) text[0] = 0;
}
