#include "overlay/overlay_startup.h"

// Placeholder until overlay provisioning lands: no worker is started.
bool overlay_startup_worker_start(const OverlayStartupConfig&, const char*) { return false; }
std::exception_ptr overlay_startup_worker_join() { return nullptr; }
