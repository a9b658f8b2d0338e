// What mods ask of the host: the renderer a netplay profile allows, the
// internal resolution, and the setters the built-in plugins call, which the
// host front end defines. The debug server's request goes through
// core/debug_hooks.h.
#pragma once
#include "exec/abi/psx_host_enh.h"

// 1 when the title's netplay profile allows the renderer (0 software,
// 1 OpenGL, 2 Vulkan).
int psx_mod_netplay_renderer_allowed(int renderer);

extern "C" {
// Load acceleration: multiplier 0 is uncapped. Refuses a multiplier above
// 1024 or release frames above 60 with a message; 1 when stored.
int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames);
// Disc speed 1..1024, or speed 0 with an instant-read budget of 1..256 sectors
// per frame. Refuses anything else with a message; 1 when stored.
int psx_mod_set_disc_speed(unsigned speed, unsigned instant_budget);
// Selects and enables the bezel artwork; refuses a null or empty path with a
// message. 1 when stored.
int psx_mod_set_bezel_artwork(const char* path);
}
