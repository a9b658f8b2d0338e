// The in-game menu over the game window: attaching a menu provider to the
// game, the host input filter that opens and closes it with the menu
// hotkeys, and the draw hook. Attach happens at most once per run.
#pragma once
#include <stddef.h>

#include "launcher/ingame_menu/psx_menu_provider.h"

union SDL_Event;

// Attaches the provider registered with the host (psx_menu_set_provider),
// else the built-in PS1 menu, once the OpenGL game window is up; nothing
// headless or with PSX_OVERLAY=0.
void didezo_overlay_setup(const char* program_path, const char* disc_path, int pad_mode_locked,
                          int single_controller_page, int fixed_pad_mode);

// The host input sink while a menu is attached; 1 when the event is consumed.
int ovl_sink(const SDL_Event* event, void* user);
void ovl_draw(int width, int height, void* user);

// Tests: detaches the menu, undoes what set-up installed and forgets the
// registered provider.
void didezo_overlay_test_reset();

// The in-game menu host as the debug server reports it: writes its state as
// comma-separated JSON members without braces; returns the length written
// (0 for a null buffer or size 0).
int psx_debug_menu_host_json(char* buffer, size_t size);
