// The game window: start-up creates it; the host front end reads its focus.
#include "host/host_window.h"

SDL_Window* sdl_window = nullptr;
void host_window_set(SDL_Window* window) { sdl_window = window; }

bool host_window_focused() {
    if (!sdl_window) return true;
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
