// Least plugin guest functions and overrides: none is ever armed, so the
// dispatch reports that nothing ran and the override hook stays null.
#include "exec/abi/psx_abi.h"

extern "C" {
int32_t g_psx_mod_guest_functions = 0;
PsxFuncOverrideHookFn g_psx_func_override_hook = nullptr;

int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }
}
