// Least game window: none is created yet.
#include "host/host_window.h"

SDL_Window* sdl_window = nullptr;
