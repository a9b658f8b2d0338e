// Least save-state menu panel: the menu never opens, so there is no present
// to ask for.
#include "host/host_menu_overlays.h"

int psx_savestate_menu_needs_present() { return 0; }
