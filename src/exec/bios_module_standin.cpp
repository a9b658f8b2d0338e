// Least BIOS module record: the CRC-32 of the ROM image the bus holds, and no
// kernel bodies (so kernel bless stays unarmed).
#include "core/checksum.h"
#include "core/memory.h"
#include "exec/exec_services.h"

static PsxBiosImage s_image;
static uint64_t s_image_gen = UINT64_MAX;

extern "C" {
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;

const PsxBiosImage* psx_bios_image(void) {
    uint64_t gen = memory_bios_load_generation();
    if (gen == 0) return nullptr;
    if (gen != s_image_gen) {
        s_image.size = PSX_BIOS_SIZE;
        s_image.crc32 = crc32_compute(memory_get_bios_ptr(), PSX_BIOS_SIZE);
        s_image_gen = gen;
    }
    return &s_image;
}

void psx_kernel_bless_reset(void) {}
}
