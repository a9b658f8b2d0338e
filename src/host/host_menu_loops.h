// Pieces shared by the loops that hold the host frame while a menu or a
// pause is open, and the save-state menu's controls.
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>

// Entry of a loop: pause_audio for the runtime menu and host pause loops,
// stop_jogcon for the save-state menu and rewind loops.
void host_loop_enter(bool pause_audio, bool stop_jogcon);
// Exit of a loop: pad input withheld until released; resume for the runtime
// menu and host pause loops also resumes audio and resets presentation.
void host_loop_leave(bool resume);
// Each turn of a loop: the debug server answers, and a soft exit or a due
// exit timer ends the run as it would a running game.
void host_loop_service();
// Window close and gamepad arrival/removal inside a loop; 1 when handled.
int host_loop_common_event(const SDL_Event& ev);
// The first player's pressed buttons as a pad word (1 = pressed, console
// layout) and the left stick's horizontal axis.
uint16_t host_menu_pad_pressed(int* stick_x);
// Hands the rewind strip its held navigation.
void rewind_poll_nav(uint32_t now_ms);
// Re-presents the last picture while paused.
void rewind_pause_present();

// Opens or closes the save-state menu; key is the opening key (0 for a pad).
void savestate_menu_toggle(unsigned key);
void savestate_menu_sync_overlay();
void savestate_menu_submit(int save);
// One navigation sample: held_dir is -1, 0 or +1; a new direction moves at
// once, a held one every 160 ms.
void savestate_menu_nav(int held_dir, uint32_t now_ms);
void savestate_menu_reset_for_test();
