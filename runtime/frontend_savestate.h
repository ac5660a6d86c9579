#pragma once
// What the host frontend does around save states: the on-screen line after a save or load, the
// host-side resets after a load, and the readable label of a hotkey.
#include <cstddef>

// "Saved slot %d", "Save failed slot %d", "Loaded slot %d" or "Load failed slot %d" (slot + 1);
// after a successful save the slot menu is marked for redraw.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// After a state load: host-side resets (mod writes, pacing, audio, 24-bit present, renderer VRAM).
void psx_frontend_on_savestate_loaded();
// After a self-check reload: audio resync, 24-bit present state and renderer VRAM.
void psx_frontend_on_rb_snap_loaded();
// Just before a state is taken.
void psx_frontend_before_savestate_save();
// The frontend installs its hooks when a run boots; until then nothing happens before a save and
// only the GPU's 24-bit present state restarts after a load (a machine without a frontend, as in
// the guest-program harness).
struct FrontendStateHooks {
    void (*before_save)();
    void (*state_loaded)();
    void (*rb_snap_loaded)();
};
void psx_frontend_set_state_hooks(const FrontendStateHooks& hooks);
// The label of hotkey action 0..8 (6 = SaveStateMenu), empty when unbound.
void host_keymap_label(int action, char* text, size_t size);
