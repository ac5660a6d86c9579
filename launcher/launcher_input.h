#pragma once
// The launcher's own table of opened gamepads (8 slots): each poll lists the connected pads,
// opens new ones into free slots, keeps their gyro on or off, and closes pads no longer listed.
// Controller capture asks whether a pad is at rest and which buttons it holds.
#include <cstdint>

struct LauncherPadInfo {
    uint32_t instance_id;
    char name[64];
    char guid[40];
    uint32_t has_gyro;  // 1 when a gyro reading was taken this poll
    float gyro;         // third gyro component (rate about z)
};

// Fills up to `capacity` (at most 8) entries; returns how many. `want_gyro` keeps the opened
// pads' gyro sensors on (and read) or off.
int launcher_input_poll(LauncherPadInfo* pads, int capacity, bool want_gyro);
// True for a pad without a slot; else no button 0..25 held and every axis within +-7999.
bool launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit i set while button i (0..25) is held; 0 for a pad without a slot.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// Closes every opened pad.
void launcher_input_shutdown();
