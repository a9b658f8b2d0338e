// Least native-wide operations: the Vulkan backend has no native-wide
// surfaces yet, so no wide target is ever active and nothing is drawn wide.
#include "render/vulkan/vk_internal.h"

void vkb_wide_configure(int, int) {}
void vkb_wide_set_view(int, int, int, int) {}
void vkb_wide_set_target(int) {}
void vkb_wide_disable_target() {}
void vkb_wide_clear(int, int, int, uint16_t) {}
void vkb_wide_clear_margins(int, int, int, uint16_t, int) {}
int vkb_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
