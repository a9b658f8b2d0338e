// Least plugin guest functions: none is ever armed, so the dispatch reports
// that nothing ran.
#include "exec/abi/psx_abi.h"

extern "C" {
int32_t g_psx_mod_guest_functions = 0;

int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
}
