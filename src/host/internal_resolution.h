// Internal resolution: the preset words, the supersampling text, the display
// measurements and the scale arithmetic start-up uses.
#pragma once
#include <SDL3/SDL.h>

// 1 with *value set for a preset word or a line count (2..8640).
int psx_ir_parse(const char* text, int* value);
// Thousandths 1000..4000, or 0 for any other text.
int psx_ss_parse_milli(const char* text);
// The preset label of a value, or null.
const char* psx_ir_label_for(int value);
// Height in pixels of the window's display (0 when unknown).
int match_display_px_h(SDL_Window* window);
// Supersampling in thousandths for the window's display.
int display_supersample(SDL_Window* window);
int psx_host_enh_render_scale(int request, int reference_lines, int display_px_h, int max_scale,
                              int supersample_milli, int match_max_lines, int default_scale, int explicit_scale);
// Sets the internal scale from the current request and a display height.
void apply_internal_resolution(int display_px_h);
