/*
 * Each function forwards to the frontend's entry in one shared table when that entry is set, and
 * otherwise does a small default itself. The table starts all null, so the defaults apply until
 * entries are filled.
 */
#include "state/state_frontend_hooks.h"

#include <cstdio>

#include "gpu/gpu_display.h"
#include "state/psx_savestate_menu.h"

StateFrontendHooks g_state_frontend_hooks;

void state_frontend_notify(int is_load, int slot, int ok) {
    // A filled entry replaces the whole default: this return also skips the menu mark below.
    if (g_state_frontend_hooks.notify) return g_state_frontend_hooks.notify(is_load, slot, ok);
    const char* what = is_load ? (ok ? "Loaded" : "Load failed") : (ok ? "Saved" : "Save failed");
    std::fprintf(stderr, "kestrovan: osd: %s slot %d\n", what, slot + 1);
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
}

void state_frontend_before_save() {
    if (g_state_frontend_hooks.before_save) g_state_frontend_hooks.before_save();
}

void state_frontend_state_loaded() {
    if (g_state_frontend_hooks.state_loaded) g_state_frontend_hooks.state_loaded();
    else gpu_depth24_on_savestate_loaded();
}

void state_frontend_rb_snap_loaded() {
    if (g_state_frontend_hooks.rb_snap_loaded) g_state_frontend_hooks.rb_snap_loaded();
    else gpu_depth24_on_savestate_loaded();
}

void state_frontend_keymap_label(int action, char* text, size_t size) {
    // Without an entry the caller still gets a terminated empty string, unless it passed no buffer
    // or a size of 0.
    if (g_state_frontend_hooks.keymap_label) g_state_frontend_hooks.keymap_label(action, text, size);
    else if (text && size) text[0] = 0;
}
