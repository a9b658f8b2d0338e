// Least menu loops: the runtime menu and rewind browser have
// no screens yet, so each loop closes its menu at once and the frame goes on.
#include "debug/host_debug_services.h"
#include "host/host_frame.h"
#include "host/host_frame_steps.h"
#include "state/session_services.h"

void runtime_menu_loop() {
    if (psx_runtime_menu_is_open()) psx_runtime_menu_close();
}

void rewind_loop() {
    if (psx_rewind_is_open()) psx_rewind_toggle();
}
