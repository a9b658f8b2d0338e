// Least input-route poll hook: no route ever plays, so a poll reports the
// pad's own button word.
#include "state/state_services.h"

extern "C" uint16_t debug_server_update_poll(int, uint16_t buttons, int) { return buttons; }
