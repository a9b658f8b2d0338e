// Least debug server: no server listens, so there is nothing to poll and no
// trace ring keeps events yet.
#include "debug/debug_services.h"

extern "C" {
void debug_server_poll(void) {}
void debug_server_log_thread_event(int, const CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
}
