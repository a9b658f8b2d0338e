// The Vulkan renderer's operation table, as the GPU's router obtains it.
#pragma once
#include "gpu/gpu_backend.h"

struct SDL_Window;

extern const GpuBackend VK_BACKEND;
// VK_BACKEND, or null when Vulkan cannot run; the program registers it with
// the GPU's router.
const GpuBackend* vk_backend_get();

// Presentation services of the Vulkan renderer (the host's present step).
// 0 when the backend is not ready.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter, int fit);
// 0 when nothing was presented.
int vk_renderer_present_wide(int x, int y, int h, int filter);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter, int fit);
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
// The last presented frames' counters as JSON (at most max_frames, oldest
// first); never writes past size; returns the untruncated length.
int vk_perf_json(char* buf, int size, int max_frames);
// Start-up set-up of the Vulkan renderer: 1 when the instance, device,
// swapchain and pipelines came up for the window, 0 when Vulkan cannot run.
int vk_renderer_init_context(SDL_Window* window);
// Destroys the context; nothing happens when none came up.
void vk_renderer_shutdown();
// Re-uploads the whole CPU VRAM after a savestate or rollback snapshot.
void vk_renderer_restage_vram_after_savestate();
void vk_renderer_set_present_mode(int swap_interval);
void vk_renderer_set_display_aspect(int w, int h);
