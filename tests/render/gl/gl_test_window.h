// A window the OpenGL renderer can come up in: Mesa's llvmpipe through SDL's
// x11 driver on a private X server.
#pragma once
#include <string>

struct SDL_Window;

// The window, made once per process; null with the reason when no OpenGL 3.3
// core context can be made here.
SDL_Window* gl_test_window(std::string* why);

// Sets the window's size and waits until it has it in pixels; whether it
// does. The driver takes the new size of the buffers at the next swap.
bool gl_test_window_resize(SDL_Window* window, int w, int h);
