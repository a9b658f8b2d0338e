// The mod GPU-DMA arena as the DMA sees it, over the arena accessor: until
// mods allocate the arena, nothing lies inside it, so every address resolves
// to RAM and no view exists.
#include "core/mod_arena.h"
#include "exec/abi/cpu_state.h"

namespace {

bool in_window(uint32_t address) { return ((address >> 23) & 0x3Fu) == 1u; }

}  // namespace

extern "C" {

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    if (length == 0 || !in_window(address)) return 0;
    return psx_gpu_dma_arena_ptr(address & 0xFFFFFFu, length) != nullptr;
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
    if (!psx_mod_gpu_dma_memory_contains(address, length)) return nullptr;
    return psx_gpu_dma_arena_ptr(address & 0xFFFFFFu, length);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    if ((address & 0x800000u) && psx_gpu_dma_arena_ptr(address & 0xFFFFFCu, 4) != nullptr)
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}
}
