// Host video state the presenter reads: the internal scale, the display
// aspect and the widescreen projection choices.
#pragma once

// Internal scale in force, 1..32.
int host_internal_scale();
// Display aspect numerator and denominator.
void host_display_aspect(int* num, int* den);
// Native-wide setting (0/1).
extern "C" int psx_ws_get_native_wide(void);
// Widescreen projection mode last applied: -1 none, 0 plain 4:3, 1 widened
// by projection, 2 widened natively.
int host_ws_projection_mode();
// 1 when the title uses the vertical-split local viewport with its default
// aspect mode.
int host_ws_vsplit_default_aspect();
