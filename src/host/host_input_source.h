// Where the host reads the live keyboard and mouse buttons. SDL by default;
// tests install their own source so nothing needs a window or a device.
#pragma once
#include <cstdint>

struct HostInputSource {
    const bool* (*keyboard_state)();  // 512 entries indexed by scancode
    uint32_t (*mouse_buttons)();      // SDL mouse button mask
};

// Null restores SDL.
void host_input_set_source(const HostInputSource* source);
const bool* host_input_keyboard_state();
uint32_t host_input_mouse_buttons();
