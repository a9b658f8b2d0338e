// Least presentation pieces: no native-wide surfaces and no present pass
// (the blit path presents).
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

int vk_renderer_present_wide(int, int, int, int) { return 0; }

namespace kxvk {
int pp_draw(VkCommandBuffer, uint32_t, int, VkImageView, int, const LetterboxRect&, float, float, float, float) {
    return 0;
}
}  // namespace kxvk
