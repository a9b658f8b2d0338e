// Code backend registry: the exported records, globals and entry points are
// in exec/abi/psx_abi.h; this header holds what only the program uses.
#pragma once

#include "exec/abi/psx_abi.h"

// Test seam: empties the registry, forgets the active backend and its
// published tables, and lets the next registry operation seed again from the
// build-time list.
void psx_bios_registry_reset_for_tests();
