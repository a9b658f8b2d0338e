// Least host output scope: mods cannot open one yet, so none is ever open.
#include "mods/mod_host_output.h"

extern "C" int psx_mod_host_output_scope(void) { return 0; }
