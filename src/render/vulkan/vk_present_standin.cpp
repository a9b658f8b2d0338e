// Least presentation pieces: no native-wide surfaces, no present pass (the
// blit path presents) and no host overlays on the Vulkan picture yet.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

int vk_renderer_present_wide(int, int, int, int) { return 0; }

namespace kxvk {
int pp_draw(VkCommandBuffer, uint32_t, int, VkImageView, int, const LetterboxRect&, float, float, float, float) {
    return 0;
}
void present_host_overlays(VkCommandBuffer, VkImage) {}
}  // namespace kxvk
