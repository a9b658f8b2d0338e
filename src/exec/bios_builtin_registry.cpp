// The backends linked into the product at build time. This build links none:
// every backend comes from a compiled BIOS module.
#include "exec/abi/psx_abi.h"

extern "C" {
const PsxBiosBackend* psx_bios_builtin_registry[1] = {nullptr};
uint32_t psx_bios_builtin_registry_count = 0;
}
