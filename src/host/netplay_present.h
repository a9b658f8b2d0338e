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

// Makes the software GPU authoritative for a match and sets up the present
// path (dual raster with OpenGL, else the software presenter).
extern "C" int psx_frontend_netplay_force_sw_gpu(void);

// What presentation asks of the session and the GPU; the defaults answer
// from the net area and the GPU front end, tests install their own.
struct NetplayViewSource {
    uint64_t (*ticks_ms)() = nullptr;             // SDL_GetTicks
    int (*vertical_split)() = nullptr;            // last frame drawn as a vertical split
    int (*local_port)() = nullptr;                // this player's port, -1 unknown
    uint32_t (*sim_tick)() = nullptr;
    uint32_t (*episode_target)() = nullptr;       // rollback episode target tick
    int (*local_view)(uint32_t w, uint32_t h, uint32_t* x, uint32_t* y, uint32_t* vw, uint32_t* vh) = nullptr;
};
// Null members keep the defaults; null restores them all.
void netplay_view_source_set(const NetplayViewSource* source);
// The title's [netplay] local_viewport = "vertical_split".
void netplay_set_local_viewport_vsplit(int on);
// The present-gap samples (ms) since the last take; the count.
int netplay_take_present_gaps(uint32_t* out, int capacity);
// Hold re-presents made so far.
uint64_t netplay_hold_present_count();
// Forgets the software GPU mode flags (tests).
void netplay_sw_gpu_mode_reset();
