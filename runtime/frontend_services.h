#pragma once

// Installs the frontend's save-state hooks: audio rendered up to the moment a state is taken, and
// the resynchronisation after a load (presentation shows the restored display once more,
// smoothing and pacing restart, audio counts from the restored guest time) or a self-check reload.
void frontend_install_state_hooks();
