// The Vulkan renderer's operation table, as the GPU's router obtains it.
#pragma once
#include "gpu/gpu_backend.h"

// VK_BACKEND, or null when Vulkan cannot run.
const GpuBackend* vk_backend_get();
