// Replays, input routes, save-slot requests and the rewind browser as the
// controller ports and the host front end reach them.
#pragma once
#include "core/present_overlays.h"
#include "core/state_services.h"
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- polls of the interrupt check (app registers them) ----
// Serves a pending request when a safe resume PC exists; may resume the run
// loop elsewhere (never returns then).
void savestate_poll(CPUState* cpu, uint32_t resume_hint);
// Captures or applies a rewind snapshot when one is due.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_hint);

// ---- what verification runs take from savestates and input routes ----
// (the machine reaches these through core/state_services.h's hooks)
// The return at which the input-route observation ended when its completion
// was deferred to the CPU boundary; 0 while none is declared.
uint32_t input_route_observer_terminal_frame(void);
// The route's observer checkpoint (none is kept: both answer 0).
int input_route_observer_checkpoint_active(void);
int input_route_observer_checkpoint_save(const char* path, uint32_t consumed, uint32_t frame_return,
                                         char digest_out[65]);
// SHA-256 (64 lowercase hex digits) of the running executable and of the
// PSX_INPUT_ROUTE_FILE route; 1 on success, else 0 with an empty text.
int source_stateio_exe_sha256(char out[65]);
int source_stateio_route_sha256(char out[65]);
// Digest of the run settings that affect determinism (64 hex digits).
void source_stateio_config_digest_hex(char out[65]);
// The two integrity words of the last savestate_configure; either may be null.
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
// The disc number savestate names are scoped to (0 = none); negative
// values set 0.
void savestate_set_disc_scope(int scope);
int savestate_disc_scope(void);
// Writes the whole machine with cpu as its CPU state to "<path>.tmp" and
// renames it over path; 1 on success, else the temporary file is removed.
int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// 1 when both names are given and the rename succeeds.
int boot_state_replace_file(const char* from, const char* to);

// ---- input routes ----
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
// 1 while a requested save or load has not been carried out yet.
int savestate_pending(void);
// The guest pc the last save was written at (0 when it failed).
uint32_t savestate_last_save_pc(void);
// One-shot outcomes of the last request (reading clears each).
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
// Netplay's own requests, without the refusal the player's requests meet
// during a match: a save or load of slot 0..12, or a load of a slot's bytes
// (copied). 0 when refused, also while another request is pending.
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t size);
// 1 when the slot file exists and this build can load it; else 0 with
// "not_configured", "missing" or the container check's reason.
int savestate_slot_compatible(int slot, char* reason, size_t cap);
// 1 with a malloc'd copy of the slot file (1 byte to 16 MiB) the caller
// frees; 0 when absent, empty, too large or unreadable.
int savestate_read_slot(int slot, uint8_t** out, size_t* size);
// Replaces the slot file with the bytes; false when refused or not written.
bool savestate_write_slot(int slot, const uint8_t* data, size_t size);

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
// The browser's overlay image (32-bit pixels, blue, green, red, alpha in
// memory) and its size while shown: 1, else 0.
int psx_rewind_overlay_image(uint32_t** pixels, int* w, int* h);
// How far the rewind overlay has risen from the bottom, 0 to 1.
float psx_rewind_slide(void);
// 1 while the rewind browser is open.
int psx_rewind_is_open(void);
// Tests: the overlay image (not copied; null hides it) and its slide.
void psx_rewind_test_set_overlay(uint32_t* pixels, int w, int h, float slide);
// Tests: holds the browser open until the next toggle.
void psx_rewind_test_set_open(int open);

#ifdef __cplusplus
}
#endif
