// Netplay presentation services the present step calls: holding the last
// picture during resimulation, this player's local view or split half, and
// the software GPU modes a match may switch to.
#pragma once
#include <cstdint>

#include "gpu/gpu.h"

// 1 when a live present is allowed during resimulation.
int netplay_replay_catchup_should_live_present(uint32_t frontier_remaining);
// Re-presents the last picture (rate-limited).
void netplay_hold_last_present_tick();
// 1 with this player's view rectangle in display pixels.
int netplay_game_local_view(const GpuDisplayInfo& info, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h);
// This player's vertical-split half (0 or 1), or -1.
int netplay_local_viewport_slot();
// Records the time since the previous present.
void netplay_note_present();
// 1 when the full-quality dual raster is in force.
int netplay_gl_dual_quality();
// Halves a composed picture to this player's half in place; 1 when cropped.
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* row_width, int rows);
// A netplay software GPU mode is set (established, forced or dual raster),
// and the software GPU is the only renderer (no OpenGL present).
int netplay_sw_gpu_mode_set();
int netplay_sw_gpu_only();
// Forgets the hold timestamps (a new session).
void netplay_present_hold_reset();
