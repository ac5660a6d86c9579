#pragma once

// Device-event trace ring.
void device_trace_note(int source, int detail);
void device_trace_arm(int on);
