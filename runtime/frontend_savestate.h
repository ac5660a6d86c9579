#pragma once
// The frontend's side of save states: the on-screen line after a save or load. It fills the
// save-state layer's hooks (state/state_frontend_hooks.h) with this line and the hotkey label as
// soon as it is linked in, and with its host-side resets when a run boots.

// "Saved slot %d", "Save failed slot %d", "Loaded slot %d" or "Load failed slot %d" (slot + 1);
// after a successful save the slot menu is marked for redraw.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
