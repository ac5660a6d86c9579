#include "debug/freeze_heartbeat.h"

// Placeholder until freeze dumps land.
void freeze_heartbeat_start(const char*) {}
