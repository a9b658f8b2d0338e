// Least debug-server status: no server listens yet, so nothing has stalled or
// been dropped.
#include "debug/debug_freeze_dump.h"

extern "C" {
void debug_server_get_status(int* listening, int* port, int* third) {
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (third) *third = 0;
}
uint64_t debug_server_get_tcp_stall_ms(void) { return 0; }
uint64_t debug_server_get_tcp_clients_dropped(void) { return 0; }
}
