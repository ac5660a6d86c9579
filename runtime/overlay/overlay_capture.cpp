#include "overlay/overlay_capture.h"

#include "overlay/overlay_loader.h"

// Placeholder until overlay capture lands: nothing is captured, nothing pending.
void overlay_autocapture_tick() {}
void overlay_autocapture_shutdown() {}
void overlay_capture_wait_pending() {}
void overlay_capture_write_json() {}
void autocompile_shutdown() {}
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
