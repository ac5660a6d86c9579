#pragma once
// What the host frontend does around save states, as the save-state layer reaches it. The frontend
// fills every entry when it registers (frontend_register_hooks: at start-up and at each boot).
// Unfilled, as on a machine without a frontend (the
// guest-program harness, the state tools), the line goes to stderr, nothing happens before a save,
// only the GPU's 24-bit present state restarts after a load and hotkeys have no label.
#include <cstddef>

struct StateFrontendHooks {
    // "Saved slot %d", "Save failed slot %d", "Loaded slot %d" or "Load failed slot %d" (slot + 1).
    void (*notify)(int is_load, int slot, int ok);
    void (*before_save)();     // just before a state is taken
    void (*state_loaded)();    // after a state load: the host-side resets
    void (*rb_snap_loaded)();  // after a self-check reload
    void (*keymap_label)(int action, char* text, size_t size);  // hotkey action 0..8, empty when unbound
};
extern StateFrontendHooks g_state_frontend_hooks;

// The entries, or what a machine without a frontend does. After a successful save the slot menu
// is marked for redraw either way.
void state_frontend_notify(int is_load, int slot, int ok);
void state_frontend_before_save();
void state_frontend_state_loaded();
void state_frontend_rb_snap_loaded();
void state_frontend_keymap_label(int action, char* text, size_t size);
