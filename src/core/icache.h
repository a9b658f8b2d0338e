// Instruction cache model, as far as the bus uses it.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_icache_attach_ram(const uint8_t* ram, uint32_t size);
// A store made while the cache is isolated (status register bit 16).
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
// Fetches the instruction at pc through the cache, charging a miss.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);

#ifdef __cplusplus
}
#endif
