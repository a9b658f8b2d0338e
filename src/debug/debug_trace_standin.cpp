// Least debug-server traces: no watch is ever armed, nothing is recorded.
#include "debug/debug_services.h"
#include "exec/abi/psx_abi.h"

extern "C" {
int g_ram_read_watch_active = 0;
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
}

// Hooks handed to the compiled BIOS module; they do nothing in this build.
extern "C" void debug_server_trace_dispatch(void) {}
extern "C" void debug_server_log_probe(void) {}
