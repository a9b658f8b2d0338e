// Replays, input routes, save-slot requests and the rewind browser as the
// controller ports and the host front end reach them.
#pragma once
#include "core/present_overlays.h"
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- input routes ----
// debug_server_update_poll, which the pad poll calls, is in devices/sio.h.
// -1 while no route runs or markers are left; else the exit status to use.
int input_route_session_boundary(void);
// Port-1 button word of a releasing route, or -1.
int input_route_session_release_override(void);
int input_route_session_armed(void);
// Declares the frame return at which the route's observation ends; the run
// then ends at the CPU boundary of that return.
void input_route_observer_defer_completion(uint32_t frame_return);
bool input_route_session_owns_ports(void);
// Writes the route's port-2 word into *out (first u16 of the record).
bool input_route_session_release_port2(uint16_t* out);
bool input_route_session_release_dualshock(uint16_t buttons);
bool input_route_session_recording(void);
bool input_route_session_preserves_ports_on_refresh(void);

// ---- replays ----
// 0 idle, 1 or 2 recording, 3 or 4 playing.
int replay_session_state(void);
// 1 matched, 2 ended with a mismatch, else failure.
int replay_session_last_result(void);
int replay_session_rec_visible(uint32_t ticks_ms);
int replay_session_play_file(const char* path);
int replay_session_record_to(const char* path);
int replay_session_record_power_on(const char* path);
void replay_session_toggle_record(void);
int replay_session_boot_path(const char* folder, const char* base_name, time_t when, char* out, size_t size);
void replay_session_set_verdict_path(const char* path);
// Records or replays one frame of port-1 input; 1 when the replay supplies it.
int replay_session_boundary(uint16_t buttons, const uint8_t analog[4], uint16_t* out_buttons, uint8_t out_analog[4]);
int replay_session_slot_exists(int slot);
int replay_session_delete_slot(int slot);
int replay_session_export_slot(int slot, char* out_path, size_t size);
int replay_session_slot_info(int slot, char* text, size_t cap, uint32_t* thumb);
int replay_session_rename_slot(int slot, const char* name);
int replay_session_play_slot(int slot);
int replay_session_slot_path(int slot, char* buf, size_t cap);
// Tests: the state replay_session_state reports.
void replay_session_test_set_state(int state);
bool replay_session_owns_p1(void);
// The frame-time log: where it goes, one frame's two packed entries
// ((microseconds << 8) | replay state, (guest cycles << 1) | PAL), and the
// writer run at exit ("vblank,us,state,cycles,pal" and one line per frame).
void replay_frame_times_begin(const char* path);
void replay_frame_times_append(uint64_t us_state, uint64_t cycles_pal);
void replay_frame_times_write(void);

// ---- save slots ----
typedef struct SavestateStatus {
    uint32_t seq;
    int busy;
    int last_op;
    int result;
    int slot;
} SavestateStatus;
int savestate_title_blocked(void);
void savestate_set_title_blocked(int blocked);
int savestate_slot_exists(int slot);
int savestate_request_save(int slot);
int savestate_request_load(int slot);
void savestate_get_status(SavestateStatus* out);
// The status as JSON members without braces; returns the length written.
int savestate_status_json(char* out, size_t size);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
int savestate_read_thumb(int slot, uint32_t* pixels, int w, int h);
int savestate_slot_mtime(int slot, time_t* out);
int savestate_slot_disc(int slot);

// ---- rewind browser ----
// 1 when rewind is wanted, set up and running; snapshots held; HD texture
// residency recorded with them.
int psx_rewind_enabled(void);
uint32_t psx_rewind_snap_count(void);
uint64_t psx_rewind_hd_residency_bytes(void);
void psx_rewind_toggle(void);
int psx_rewind_title_blocked(void);
void psx_rewind_set_title_blocked(int blocked);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint32_t ticks_ms);
void psx_rewind_nav_held(int left, int right, int confirm, int cancel, uint32_t ticks_ms);
int psx_rewind_discard_history(void);
int psx_rewind_needs_present(void);
// psx_rewind_overlay_image and psx_rewind_slide: core/present_overlays.h.
// Tests: the overlay image (not copied; null hides it) and its slide.
void psx_rewind_test_set_overlay(uint32_t* pixels, int w, int h, float slide);
// Tests: holds the browser open until the next toggle.
void psx_rewind_test_set_open(int open);

#ifdef __cplusplus
}
#endif
