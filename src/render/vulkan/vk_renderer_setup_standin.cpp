// Least Vulkan present settings: the presenter is not built, so the present
// mode and the display aspect have nothing to reach yet.
#include "render/vulkan/vk_backend.h"

void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}
