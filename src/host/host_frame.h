// The host frame: the host's main loop, run once per guest VBlank on the
// emulation thread through the GPU's VBlank callback.
#pragma once
#include <cstdint>

#include "host/host_debug_services.h"

// Mode flags fixed at start-up.
struct HostFrameModes {
    bool headless = false;
    bool render_thread = false;
    bool present_thread = false;
    int present_thread_frames = 2;
    bool frame_generation = false;
    int frame_generation_method = 0;
    int frames_in_flight = 1;
    bool low_latency_input = false;
    int player_count = 2;
};
extern HostFrameModes g_host_modes;
// Start-up sets the modes before the first frame.
void host_frame_modes_set(const HostFrameModes& modes);
// g_turbo_loads_enabled, g_turbo_loads_frames: host/host_debug_services.h.

// Frame state read and written by the frame and the host services.
struct HostFrameState {
    uint8_t savestate_menu_open = 0;
    uint8_t ff_latch = 0;
    uint8_t ff_announced = 0;
    uint32_t ff_skip_counter = 0;
    uint32_t load_present_counter = 0;
    uint32_t movie_present_counter = 0;
    int32_t netplay_movie_countdown = 0;
    int32_t fast_forward_indication = 0;
    uint8_t blank_presented = 0;
    uint8_t state_just_loaded = 0;
    uint8_t boot_screen = 0;
    double load_speed_factor = 1.0;
};
extern HostFrameState g_host_frame;

constexpr uint64_t kHostFrameSkipPacing = 1ull << 32;

struct HostFrameResult {
    uint64_t status;   // low half: netplay active; bit 32: skip pacing tail
    int32_t override;  // port-1 input override, negative for none
};

// The VBlank callback installed by start-up.
void sdl_vblank_present();
HostFrameResult sdl_vblank_present_body();
int present_should_wall_pace();

// Frame dropping for fast-forward, load acceleration and movie skipping.
// Returns 1 when this frame is dropped (not presented); paces at the
// shortened period when the mode asks for it and sets *paced.
int host_frame_drop_step(int ff_request, int turbo, int movie_skip, int* paced);

// Netplay movie divisor: 1 when the frame presents (one frame in d).
int host_frame_netplay_movie_present(int netplay_active, int depth24, int mdec_active);

// Back + left stick as last seen, so a combo still held on leaving the
// runtime menu does not reopen it.
void host_frame_note_menu_combo(bool down);

// Test seam: resets the frame's state and the once-only flags.
void host_frame_reset_for_test();
