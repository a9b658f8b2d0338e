// Which presenter draws the window, fixed at start-up once the renderer is
// chosen. Neither flag set with a window means the SDL software presenter;
// headless runs are told by g_host_modes.headless.
#pragma once

bool present_backend_opengl_active();
bool present_backend_vulkan_active();
