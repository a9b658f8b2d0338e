// Device uploads of plugins: raw sound data into SPU RAM through the SPU's
// transfer registers, and an image into VRAM the way the console's standard
// library loads one. Both refuse inside a host-output scope. Emulation thread.
#include "core/gpu_services.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "exec/abi/psx_mod_services.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {
bool scoped() { return psx_mod_host_output_scope() != 0; }
using KestrixV4::guest_ram_range;
}  // namespace

extern "C" {

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop_after) {
    if (scoped() || (spu_address & 7u) != 0 || spu_address > 0x7FFFFu) return 0;
    if ((guest_address & 3u) != 0 || (bytes & 3u) != 0 || bytes > 0x80000u || !guest_ram_range(guest_address, bytes))
        return 0;
    constexpr uint32_t kTransferAddress = 0x1F801DA6u, kControl = 0x1F801DAAu;
    psx_host_write_half(kTransferAddress, spu_address / 8);
    const uint32_t control = psx_read_half(kControl) & ~0x30u;
    psx_host_write_half(kControl, control | (2u << 4));  // transfer mode: DMA write
    for (uint32_t off = 0; off < bytes; off += 4) spu_dma_write(psx_mod_read_word(guest_address + off));
    if (stop_after) psx_host_write_half(kControl, control);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address) {
    if (scoped() || (address & 3u) != 0 || x > 1023 || width == 0 || width > 1024 || y > 511 || height == 0 ||
        height > 512)
        return 0;
    const uint32_t pixels = width * height;
    const uint32_t words = (pixels + 1) / 2;
    if (!guest_ram_range(address, uint64_t(words) * 4)) return 0;
    gpu_set_gp0_source(address);
    gpu_write_gp1(0x04000000u);
    gpu_write_gp0(0x01000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(x | (y << 16));
    gpu_write_gp0(width | (height << 16));
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t a = address + i * 4;
        gpu_set_gp0_source(a);
        gpu_write_gp0(psx_mod_read_word(a));
    }
    // Larger images go by DMA on the console, which leaves the direction set.
    if (pixels > 30) gpu_write_gp1(0x04000002u);
    return 1;
}

}  // extern "C"
