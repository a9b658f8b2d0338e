// The overlay services the run end stops (the tier release: index 0 replay,
// 1 netplay).
#pragma once
#include <cstdint>

void overlay_loader_tier_release(int tier);
void autocompile_shutdown();
void overlay_autocapture_shutdown();
// Joins the capture writers; a periodic capture that could not be written
// gets the preserve writer's shutdown retries.
void overlay_capture_wait_pending();
// Writes a capture of all RAM now; its FNV value, or 0.
uint64_t overlay_capture_write_json();
