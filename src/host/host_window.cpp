#include "host/host_window.h"

bool host_window_focused() {
    if (!sdl_window) return true;
    return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
