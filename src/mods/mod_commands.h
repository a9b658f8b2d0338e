// Named commands that mods register.
#pragma once
#include <cstddef>

// Runs the command with its argument text; its reply goes into reply (cap
// bytes, terminated). Returns the command's result, -1 for an unknown name.
int psx_mod_run_command(const char* name, const char* args, char* reply, size_t cap);
