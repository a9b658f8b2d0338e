// Least Vulkan renderer: not built yet, so it cannot run.
#include "render/vulkan/vk_backend.h"

const GpuBackend* vk_backend_get() { return nullptr; }
