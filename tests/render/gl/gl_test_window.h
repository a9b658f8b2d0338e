// A window the OpenGL renderer can come up in: Mesa's llvmpipe through SDL's
// x11 driver on a private X server.
#pragma once
#include <string>

struct SDL_Window;

// The window, made once per process; null with the reason when no OpenGL 3.3
// core context can be made here.
SDL_Window* gl_test_window(std::string* why);
