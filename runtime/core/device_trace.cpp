#include "core/device_trace.h"

// Placeholder until the device trace lands: not armed, nothing recorded.
void device_trace_note(int, int) {}
void device_trace_arm(int) {}
