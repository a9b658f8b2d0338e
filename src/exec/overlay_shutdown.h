// The overlay services the run end stops (the tier release: index 0 replay,
// 1 netplay).
#pragma once

void overlay_loader_tier_release(int tier);
void autocompile_shutdown();
void overlay_autocapture_shutdown();
// Waits for pending capture writes (none: all of them).
void overlay_capture_wait_pending(const char* name);
void overlay_capture_write_json();
