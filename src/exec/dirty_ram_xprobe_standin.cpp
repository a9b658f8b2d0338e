// Least boundary probe: calls through the overlay table are not noted yet.
#include "exec/exec_services.h"

extern "C" void dirty_ram_xprobe_call_note(uint32_t, uint32_t, int) {}
