// The in-game menu host as the debug server reports it.
#pragma once
#include <stddef.h>

// Writes the menu host's state as comma-separated JSON members without
// braces; returns the length written (0 for a null buffer or size 0).
int psx_debug_menu_host_json(char* buffer, size_t size);
