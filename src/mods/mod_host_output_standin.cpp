// Least host output scope: mods never open one, so the scope reads closed.
#include "core/mod_host_output.h"

extern "C" int psx_mod_host_output_scope(void) { return 0; }
