// Set by the interpreter before each store it performs.
#include "core/core_services.h"

uint32_t g_debug_last_store_pc = 0;
