#include "gpu/gpu_vram.h"

#include "base/zero_pages.h"

namespace {

// VRAM alone on a huge page where the kernel offers them: drawing and
// texturing reach all over it, which on 4 KiB pages takes a TLB entry for
// every two rows and a fault for every two rows after each reset.
struct alignas(kBaseHugePageBytes) VramPage {
  uint16_t pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
  uint8_t rest[kBaseHugePageBytes - sizeof pixels];
};
static_assert(sizeof(VramPage) == kBaseHugePageBytes);
VramPage s_page;
[[maybe_unused]] const bool s_page_huge = (base_prefer_huge_pages(&s_page, sizeof s_page), true);

}  // namespace

uint16_t (&vram)[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT] = s_page.pixels;
