#include "overlay/overlay_capture.h"

// Placeholder until overlay capture lands: nothing is captured, nothing pending.
void overlay_autocapture_tick() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}
void autocompile_shutdown() {}
