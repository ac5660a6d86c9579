#pragma once
// The N64 profile's binds store: two devices (keyboard, and one mapping shared by all gamepads),
// 18 inputs, two bindings each, kept in input.cfg, which the store owns and rewrites whole.
#include <cstddef>
#include <cstdint>

struct N64Binding {
    uint32_t kind;  // 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+, 7 joyaxis-
    int32_t code;
};

constexpr uint32_t kN64Devices = 2;  // 0 keyboard ("kb"), 1 controller ("pad")
constexpr uint32_t kN64Inputs = 18;

void tui_n64_binds_init(const char* path);
void tui_n64_binds_get(const char* path, uint32_t device, uint32_t input, uint32_t slot, uint32_t* kind, int32_t* code);
void tui_n64_binds_set(const char* path, uint32_t device, uint32_t input, uint32_t slot, uint32_t kind, int32_t code);
void tui_n64_binds_reset_device(const char* path, uint32_t device);
void tui_n64_binds_label(uint32_t kind, int32_t code, char* buffer, size_t size);
