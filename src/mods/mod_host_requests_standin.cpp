// Least mod requests: no netplay profile restricts the renderer and no mod
// asks for an internal resolution.
#include "mods/mod_host_requests.h"

int psx_mod_netplay_renderer_allowed(int) { return 1; }
int psx_mod_internal_resolution_request() { return 0; }
