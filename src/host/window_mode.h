// Window mode (windowed, fullscreen, exclusive), the initial window size and
// the window icon.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <string>

struct PsxWindowFullscreen {
    int32_t mode = 0;  // 0 windowed, 1 fullscreen, 2 exclusive
    int32_t x = 0, y = 0, w = 0, h = 0;  // remembered windowed placement
    uint8_t maximized = 0;
    uint8_t bordered = 1;
    uint8_t resizable = 1;
    uint8_t cursor_shown = 1;
};
extern PsxWindowFullscreen g_window_fullscreen;

// 0, or -1 when an SDL window call failed.
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* state, int mode);
// The game window's first mode: g_window_fullscreen starts afresh and takes it.
int psx_window_fullscreen_start(SDL_Window* window, int mode);
// Fits (width, height) with the num:den aspect to the display's usable area;
// false when those bounds were not known.
bool clamp_window_aspect(int* width, int* height, int num, int den);
// The rule of clamp_window_aspect for a usable area of usable_w x usable_h
// (either 0: not known).
void window_fit_to_area(int* width, int* height, int num, int den, int usable_w, int usable_h);
// The top-left corner that centres a window of width x height in the
// primary display's usable area; false when that area is not known.
bool window_centred_position(int width, int height, int* x, int* y);
// Sets the program's icon on the window when one is found.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
