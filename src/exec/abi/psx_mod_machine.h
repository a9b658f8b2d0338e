/* Machine-core services exported to mods: guest-visible arena memory and the
   guest cycle scale gate. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bump allocation from the 1 MiB mod arena (returns KSEG0 0x9F000000 + offset)
   and the 8 MiB GPU-DMA arena (0x80800000 + offset); 0 on failure. Alignment
   is a power of two up to 4,096; 0 counts as 1. */
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
/* Host write into the used GPU-DMA arena; 1 on success. */
int psx_mod_write_gpu_draw_memory(uint32_t address, const void* source, uint32_t length);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session(void);

/* Opens (non-zero) or closes the gate of a gated guest cycle scale. Returns
   the host output scope's value, changing nothing, while one is open; else 0. */
int psx_mod_set_guest_cycle_scale_gate(int flag);
uint32_t psx_mod_guest_cycle_scale(void);

#ifdef __cplusplus
}
#endif
