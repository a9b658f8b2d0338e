// Least host boot services: no posted look or enhancement state exists yet,
// so there is nothing to reset.
#include "host/host_boot.h"

void ovl_look_posted_reset() {}

void psx_host_enh_reset() {}
void apply_netplay_local_viewport_aspect(int) {}
