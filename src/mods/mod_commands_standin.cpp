// Least mod command registry: no mod can register a command yet, so every
// name is unknown.
#include "mods/mod_commands.h"

int psx_mod_run_command(const char*, const char*, char* reply, size_t cap) {
    if (reply && cap) reply[0] = 0;
    return -1;
}
