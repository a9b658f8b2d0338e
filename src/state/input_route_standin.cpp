// Least route player: no recorded route is ever armed or playing, so polls
// report the pad's own words.
#include "devices/sio.h"  // debug_server_update_poll
#include "core/state_services.h"
#include "state/session_services.h"

extern "C" {
uint16_t debug_server_update_poll(int, uint16_t buttons, int) { return buttons; }
int input_route_session_boundary(void) { return -1; }
int input_route_session_release_override(void) { return -1; }
int input_route_session_armed(void) { return 0; }
// No sample is ever consumed.
uint32_t debug_server_input_route_consumed(void) { return 0; }
bool input_route_session_owns_ports(void) { return false; }
bool input_route_session_release_port2(uint16_t*) { return false; }
bool input_route_session_release_dualshock(uint16_t) { return false; }
bool input_route_session_recording(void) { return false; }
bool input_route_session_preserves_ports_on_refresh(void) { return false; }
}
