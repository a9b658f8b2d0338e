// Least overlay progress record: no overlay's native code is tracked as
// running yet, and compiled code has not entered a block or function.
#include "core/exec_services.h"

extern "C" {
uint32_t g_psx_last_block = 0;
uint32_t overlay_loader_native_inprogress(void) { return 0; }
uint32_t overlay_loader_get_inprogress(void) { return 0; }
}
