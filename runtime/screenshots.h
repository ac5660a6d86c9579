#pragma once
#include <cstdint>

// Screenshots of the next presented frame, requested from any thread (the debug server's)
// and taken by the presenting thread; and the PNG writer they use.

// Stores the path and marks a shot pending; 0 for an empty path, headless runs or the Vulkan
// presenter (which takes no requests).
int present_shot_request(const char* path);
// Takes a pending request's path (truncated to size - 1); 1 when one was pending.
int present_shot_take(char* buffer, int size);
// Records the result of a shot and advances the completion sequence; returns ok != 0.
int present_shot_done(int ok);
uint32_t present_shot_seq();
int present_shot_ok();
