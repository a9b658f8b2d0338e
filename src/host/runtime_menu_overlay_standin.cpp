// Least runtime Game menu panel: the menu never opens.
#include "host/host_menu_overlays.h"

int psx_runtime_menu_overlay_image(uint32_t**, int*, int*) { return 0; }
