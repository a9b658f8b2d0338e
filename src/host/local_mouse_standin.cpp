// Least local mouse policy: none is ever installed, so there is no capture to
// drop.
#include "host/local_mouse.h"

void psx_local_mouse_reset() {}

void psx_local_mouse_clear() {}
