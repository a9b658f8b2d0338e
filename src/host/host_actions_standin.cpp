// Least host actions: nothing swaps the ports, the mouse is never captured
// and no gamepad button is withheld.
#include "host/host_actions.h"

int controller_port_swap_state() { return 0; }
int mouse_capture_active() { return 0; }
void mouse_capture_sync() {}
uint32_t host_gamepad_withheld_mask() { return 0; }
