// Least mod arenas: none is allocated, so nothing is mapped there; render
// passes never run, so their store path drops the store.
#include "core/mod_arena.h"

extern "C" {
uint8_t* psx_mod_arena_ptr(uint32_t, uint32_t) { return nullptr; }
uint8_t* psx_gpu_dma_arena_ptr(uint32_t, uint32_t) { return nullptr; }
void render_pass_store(uint32_t, uint32_t, int) {}
uint32_t psx_gpu_packet_key(uint32_t addr) { return addr & 0x1FFFFFFFu; }
}
