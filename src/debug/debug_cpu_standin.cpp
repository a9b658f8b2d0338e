// Least debug-server CPU binding and guest context globals.
#include "debug/debug_services.h"

extern "C" {
CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
}
