// The game window the host front end draws into and reads focus from.
#pragma once
#include <SDL3/SDL.h>

// Null in runs without a window.
extern SDL_Window* sdl_window;
void host_window_set(SDL_Window* window);

// The game window has input focus, or there is no game window.
bool host_window_focused();
