// State that the host's event and hotkey actions keep and the pad sampling
// reads: the controller-port swap, the mouse capture and the gamepad buttons
// withheld from the game as shortcut chords.
#pragma once
#include <cstdint>

// 1 while the player asked for the controller ports to be swapped.
int controller_port_swap_state();
// 1 while the mouse is captured (relative mode) for a mouse-device port.
int mouse_capture_active();
// Brings the window's relative-mouse mode in line with the capture request.
void mouse_capture_sync();
// SDL gamepad buttons (bit b = button b) that shortcuts withhold from the
// game this frame.
uint32_t host_gamepad_withheld_mask();

// Hotkey actions; each shows its outcome on screen and a refused one changes
// nothing.
void toggle_live_pad_mode(int port);
void mouse_capture_toggle();
void controller_port_swap_toggle();
// Slots 0..11 are numbered, 12 is the quick slot; nonzero when queued.
int savestate_submit_slot(int slot, int save);
void fast_forward_toggle_flip();
void fps_telemetry_toggle();
// Test seam: forgets the edge memories, latches and the capture request.
void host_events_reset_for_test();
