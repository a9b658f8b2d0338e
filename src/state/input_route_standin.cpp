// Least route player: no recorded route is ever armed or playing, so pad
// polls report the pad's own words and no sample is consumed (the state
// hooks' defaults, core/state_services.h).
#include "core/state_services.h"
#include "state/session_services.h"

extern "C" {
int input_route_session_boundary(void) { return -1; }
int input_route_session_release_override(void) { return -1; }
int input_route_session_armed(void) { return 0; }
bool input_route_session_owns_ports(void) { return false; }
bool input_route_session_release_port2(uint16_t*) { return false; }
bool input_route_session_release_dualshock(uint16_t) { return false; }
bool input_route_session_recording(void) { return false; }
bool input_route_session_preserves_ports_on_refresh(void) { return false; }
}
