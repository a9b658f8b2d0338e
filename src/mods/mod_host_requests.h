// What mods ask of the host's picture and netplay set-up.
#pragma once

// 1 when the title's netplay profile allows the renderer (0 software,
// 1 OpenGL, 2 Vulkan).
int psx_mod_netplay_renderer_allowed(int renderer);
// The internal-resolution request of an active mod: 0 none, a line count, or
// -1 to match the display.
int psx_mod_internal_resolution_request();
