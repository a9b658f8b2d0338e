// A window the Vulkan backend can come up in: lavapipe on a private X server,
// with the validation layer logging to a file that each test checks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

// The window, made once per process; null with the reason when this machine
// cannot give one.
SDL_Window* vk_test_window(std::string* why);
// What the validation layer reported since the last call (empty: nothing).
std::string vk_test_take_validation_log();
// The window's pixels as the X server holds them, 0xRRGGBB row by row;
// false with the reason when they cannot be read.
bool vk_test_window_pixels(std::vector<uint32_t>* out, int* w, int* h, std::string* why);
