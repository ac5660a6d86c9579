#pragma once

// Widescreen and precision state that the GTE asks for.
void psx_ws_note_gte_project(int count);
int gpu_ws_present_native_43();
int gpu_ws_precise_nclip_enabled();
void gpu_pgxp_rederive_enable();
void gpu_texture_correction_set(int flag);
