// Least host boot services.
#include "host/host_boot.h"

void apply_netplay_local_viewport_aspect(int) {}
