// Least native-wide present: there are no native-wide surfaces yet, so the
// host presents VRAM instead.
#include "render/vulkan/vk_backend.h"
#include "render/vulkan/vk_internal.h"

int vk_renderer_present_wide(int, int, int, int) { return 0; }
