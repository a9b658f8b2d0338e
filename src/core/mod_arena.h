// Mod memory arenas: guest-visible memory the game does not know about. The
// 1 MiB mod arena is seen at physical 0x1F000000, the 8 MiB GPU-DMA arena at
// physical 0x00800000 (just above 8 MiB of RAM). Both grow from the bottom
// by bump allocation and only their used part is mapped. During a render
// pass, arena pages are journaled before their first change so that a
// re-rendered frame can be rolled back. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/psx_mod_machine.h"

#define PSX_MOD_ARENA_BYTES 0x100000u
#define PSX_GPU_DMA_ARENA_BYTES 0x800000u
#define PSX_MOD_ARENA_PHYS 0x1F000000u
#define PSX_GPU_DMA_ARENA_PHYS 0x00800000u
#define PSX_MOD_ARENA_SECTION_VERSION 1u
#define PSX_MOD_ARENA_SECTION_HEADER 16u

#ifdef __cplusplus
extern "C" {
#endif

// Host bytes of the arena at physical address p when `width` bytes starting
// there lie inside an arena's used length, else null.
uint8_t* psx_mod_arena_ptr(uint32_t phys, uint32_t width);
uint8_t* psx_gpu_dma_arena_ptr(uint32_t phys, uint32_t width);


// A guest store made while a render pass is active.
void render_pass_store(uint32_t addr, uint32_t value, int width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);
extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

// Packet key of a GP0 packet at a guest address: the arena word address or
// the RAM word address.
uint32_t psx_gpu_packet_key(uint32_t addr);

// Used lengths.
uint32_t psx_mod_memory_used(void);
uint32_t psx_mod_gpu_dma_memory_used(void);

// Savestate section (absent, 0 bytes, when both arenas are empty) and the
// layout cookie the container stores with every savestate.
size_t psx_mod_memory_snapshot_bytes(void);
uint32_t psx_mod_memory_layout_cookie(void);
void psx_mod_memory_snapshot_write(uint8_t* dst);
int psx_mod_memory_snapshot_validate(const uint8_t* data, size_t size);
int psx_mod_memory_snapshot_read(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
