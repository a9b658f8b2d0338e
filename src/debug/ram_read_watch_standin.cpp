// Least RAM read watch: no watch is ever armed, nothing is recorded.
#include "core/debug_hooks.h"

extern "C" {
int g_ram_read_watch_active = 0;
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
}
