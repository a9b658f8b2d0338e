// Least BIOS high-level emulation: no dispatcher exists yet, so neither the
// kernel-call tier nor the boot skip can be enabled and the hook stays null.
#include "exec/bios_hle_plan.h"
#include "exec/exec_services.h"

extern "C" {
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;

void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
}

// The tier is never enabled here, so the BIOS always runs low-level.
const char* psx_bios_hle_backend_name() { return "LLE (didezoiled BIOS)"; }
