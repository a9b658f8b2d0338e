// Steps of the host frame that belong to other host services (events and
// hotkeys, pause loops, load acceleration, controller sampling, rumble,
// presentation). The host frame calls them in its fixed order.
#pragma once
#include <cstdint>

#include "state/savestate.h"  // host_frame_note_state_loaded

// Polls host events; 0 means the match is leaving netplay for the lobby.
int drain_host_events();
// While the machine is halted for post-mortem debugging: the window's close
// button ends the run (status 1, the halt's); other events are dropped.
void host_halt_poll();
// The in-game menu's pause service.
void host_pause_service();
// Withholds the gamepad buttons bound to host shortcuts from the game.
void host_gamepad_hotkey_mask();
// Gamepad shortcuts and the keyboard fast-forward toggle.
void host_gamepad_shortcuts();
// Fast-forward asked this frame: the "Turbo" action, the latch or the
// gamepad shortcut.
int host_fast_forward_requested();
// Runs while the host pause depth is above 0 and returns when it ends.
void host_pause_loop();

// Load acceleration and movie skipping decided for this frame.
struct HostLoadStep {
    int turbo;        // load acceleration active
    int movie_skip;   // movie skipping active
    double load_speed_factor;  // 0 uncapped, 1 normal
};
void host_load_acceleration_step(HostLoadStep* out);

// Samples the controllers into the serial port with the port-1 override.
void sample_pad_into_sio(int override_port1);
void sample_headless_pad_into_sio(int override_port1);
// Drives rumble on both ports.
void host_rumble_output();
// Presents the finished picture through the active backend.

// Loops that hold the frame while a menu is open; each returns when its menu
// closes.
void runtime_menu_loop();
void savestate_menu_loop();
void rewind_loop();

// Savestate-load notification to the host frame: the next picture is
// presented fresh, pending audio is dropped and the post-load probe is armed
// when asked for.
void host_frame_note_state_loaded();
