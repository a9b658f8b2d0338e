// Least kernel bless: never decided, so no kernel body in RAM is vouched for
// and every query answers "not native".
#include "exec/exec_services.h"

extern "C" {
int psx_kernel_bless_dispatchable(uint32_t) { return 0; }
void psx_kernel_bless_reset(void) {}
}
