// Least Vulkan set-up: the backend is not built, so its context never comes
// up and start-up keeps the software backend.
#include "render/vulkan/vk_backend.h"

int vk_renderer_init_context(SDL_Window*) { return 0; }
void vk_renderer_set_present_mode(int) {}
void vk_renderer_set_display_aspect(int, int) {}
