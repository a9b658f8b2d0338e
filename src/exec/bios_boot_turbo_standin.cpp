// Least boot turbo: the high-level BIOS boot is not built, so it is never armed.
#include "core/exec_services.h"

extern "C" int psx_bios_hle_boot_turbo_active(void) { return 0; }
