// Per-instruction observers of the machine core that the interpreter feeds:
// the CPU-step boundary observer, the input instruction histogram and the
// instruction-cache model.
#pragma once
#include <stdint.h>

#include "core/icache.h"
#include "exec/abi/psx_icache.h"

#ifdef __cplusplus
extern "C" {
#endif

// Whether the cache line entry for address holds it (a fetch would hit).
int psx_icache_tag_holds(uint32_t address);

#ifdef __cplusplus
}
#endif
