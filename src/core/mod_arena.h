// Mod memory arenas and render-pass stores, as far as the bus uses them.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Host bytes of the arena at physical address p when `width` bytes starting
// there lie inside an arena's used length, else null. The 1 MiB mod arena is
// seen at 0x1F000000, the GPU-DMA arena at 0x00800000.
uint8_t* psx_mod_arena_ptr(uint32_t phys, uint32_t width);
uint8_t* psx_gpu_dma_arena_ptr(uint32_t phys, uint32_t width);

// A guest store made while a render pass is active.
void render_pass_store(uint32_t addr, uint32_t value, int width);

// Packet key of a GP0 packet at a guest address.
uint32_t psx_gpu_packet_key(uint32_t addr);

#ifdef __cplusplus
}
#endif
