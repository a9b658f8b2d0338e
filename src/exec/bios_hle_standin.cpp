// Least BIOS high-level emulation: no dispatcher exists yet, so neither the
// kernel-call tier nor the boot skip can be enabled and the hook stays null.
#include "exec/bios_hle_plan.h"
#include "core/exec_services.h"

extern "C" {
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;

void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
int psx_bios_hle_boot_skip_enabled(void) { return 0; }
// No high-level call is ever made, so the call ring stays empty.
uint64_t psx_hle_ring_seq(void) { return 0; }
int psx_hle_ring_entry(uint64_t, PsxHleCall*) { return 0; }
}

// The tier is never enabled here, so the BIOS always runs low-level.
const char* psx_bios_hle_backend_name() { return "LLE (didezoiled BIOS)"; }
