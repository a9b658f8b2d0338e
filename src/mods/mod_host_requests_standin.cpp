// Least mod requests: no netplay profile restricts the renderer.
#include "mods/mod_host_requests.h"

int psx_mod_netplay_renderer_allowed(int) { return 1; }
