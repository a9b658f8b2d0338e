// Controller selections that mods record through the host services.
#pragma once
#include <cstdint>
#include <string>

#include "host/host_debug_services.h"  // psx_video_set_scanlines
#include "exec/abi/psx_mod_frame_interp.h"
#include "exec/abi/psx_mod_input.h"
#include "mods/mod_host_requests.h"

extern "C" {
// The setters the built-in plugins call (through mods/mod_host_requests.h's
// ModHostServices).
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

// The controller-mode override of a player (0, 1): -1 none, 1 analog, 2 digital.
int mod_controller_mode_override(int player);
// True when a controller-presentation policy is registered for the player;
// then *initial_mode (1 analog, 2 digital) and *capable (0/1) are filled.
bool mod_controller_policy(int player, int* initial_mode, int* capable);
// The registered policy's callback, or null.
PSXModControllerPolicyFn mod_controller_policy_fn(int player);
// Direct gamepad shortcuts mods allowed: bit 0 rewind, 1 save-state menu,
// 2 fast forward, 3 fast-forward toggle.
uint32_t mod_direct_shortcut_mask();

// A mod's rumble request for a host pad (0, 1).
struct ModRumbleRequest {
    uint8_t on = 0;
    uint8_t strength = 0;  // 0..255
    uint8_t pending = 0;
    uint32_t pass = 0;  // the rumble pass count when it was made
};
// False when the port never had a request.
bool mod_host_rumble_request(int port, ModRumbleRequest* out);
// Forgets both players' policies, overrides and rumble requests (session reset).
void mod_controller_services_reset();

// Frame hooks of mods: called once per host frame, in registration order,
// before any frame dropping. Never removed.
void mod_register_frame_hook(void (*fn)());

// Presentation, pacing and loading selections mods made (see the setters).
struct ModHostSelections {
    uint32_t fixed_aspect_w = 0, fixed_aspect_h = 0;  // 0: none selected
    int adaptive_aspect = 0;
    uint32_t adaptive_max_w = 0, adaptive_max_h = 0;  // 0:0 no upper limit
    int native_vblank = 0;
    double native_vblank_period_ms = 0.0;  // 0 uncapped
    int interpolation = 0;
    uint32_t interpolation_rate = 0;  // 0 the display's refresh
    int interpolation_blend = 0;
    int interpolation_source = 0;
    int auto_skip_fmv = 0;
    std::string bezel_path;
    int32_t load_accel_multiplier = -1;  // -1 not set, 0 uncapped
    int32_t load_accel_release_frames = -1;
    int32_t disc_speed_divisor = -1;  // -1 not set, 0 instant
    int32_t disc_instant_budget = -1;
};
const ModHostSelections& mod_host_selections();
// Before a session's mods activate: load acceleration, disc speed, mode
// overrides and presentation policies back to unset.
void mod_host_selections_session_reset();
void mod_host_selections_reset_for_test();

extern "C" {
// Exported setters; 1 accepted, 0 refused (the previous value stays).
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h);
int psx_mod_set_adaptive_display_aspect(uint32_t w, uint32_t h);
int psx_mod_set_native_vblank_rate(uint32_t rate);
int psx_mod_set_auto_skip_fmv(int on);
void psx_mod_set_widescreen_hud_size(uint32_t v);
void psx_mod_set_texture_filter(uint32_t filter);
void psx_mod_allow_direct_shortcut(uint32_t id);
void psx_mod_set_rewind_blocked(int blocked);
void psx_mod_set_savestate_blocked(int blocked);
}
