// Least instruction cache: not modelled; isolated stores reach no tags.
#include "core/icache.h"

extern "C" {
void psx_icache_attach_ram(const uint8_t*, uint32_t) {}
void psx_icache_isc_store(uint32_t, uint32_t, uint32_t) {}
void psx_icache_fetch(CPUState*, uint32_t) {}
}
