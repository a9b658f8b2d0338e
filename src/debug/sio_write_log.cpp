// Serial-port write log: nothing is logged in this build.
#include "debug/debug_services.h"

extern "C" void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
