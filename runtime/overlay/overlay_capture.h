#pragma once

// Overlay capture at shutdown: finish pending writes, then write the capture file.
// Once per host frame.
void overlay_autocapture_tick();
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
void overlay_capture_write_json();
void autocompile_shutdown();
