// Least Vulkan presentation: this build has no Vulkan presenter, so the
// present step never selects it; a wide present reports that nothing was
// presented.
#include "render/vulkan/vk_backend.h"

void vk_renderer_present_vram(int, int, int, int, int, int) {}
int vk_renderer_present_wide(int, int, int, int) { return 0; }
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
void vk_renderer_present_blank() {}
