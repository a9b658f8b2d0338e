// Least host boot services: no posted look exists yet, so there is nothing
// to reset.
#include "host/host_boot.h"

void ovl_look_posted_reset() {}

void apply_netplay_local_viewport_aspect(int) {}
