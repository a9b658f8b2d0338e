// Least window mode service: fullscreen goes through SDL's desktop
// fullscreen without remembering the windowed placement, and no icon is
// looked for.
#include "host/window_mode.h"

PsxWindowFullscreen g_window_fullscreen;

int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode) {
    if (!window || !state) return -1;
    if (!SDL_SetWindowFullscreen(window, mode != 0)) return -1;
    state->mode = mode;
    return 0;
}

void psx_apply_window_icon(SDL_Window*, const char*) {}
