// The Vulkan renderer's operation table, as the GPU's router obtains it.
#pragma once
#include "gpu/gpu_backend.h"

// VK_BACKEND, or null when Vulkan cannot run.
const GpuBackend* vk_backend_get();

// Presentation services of the Vulkan renderer (the host's present step).
void vk_renderer_present_vram(int x, int y, int w, int h, int filter, int fit);
// 0 when nothing was presented.
int vk_renderer_present_wide(int x, int y, int h, int filter);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter, int fit);
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
