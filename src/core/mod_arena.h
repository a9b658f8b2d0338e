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

// The mod GPU-DMA arena as the DMA's linked-list walker sees it. resolve:
// address & 0xFFFFFC when bit 23 is set and the word lies in the arena's used
// part, else a word-aligned RAM address. contains: length nonzero, address
// in the 0x00800000 window (any segment) and the range inside the used part.
// read_view: host bytes of that range, or null under the same conditions.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);

// A guest store made while a render pass is active.
void render_pass_store(uint32_t addr, uint32_t value, int width);

// Packet key of a GP0 packet at a guest address.
uint32_t psx_gpu_packet_key(uint32_t addr);

#ifdef __cplusplus
}
#endif
