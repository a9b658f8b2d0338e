// Netplay services of the host frame, the pads and the debug server. Lower
// levels reach the session state through core/netplay_hooks.h, which app
// fills from the functions here.
#pragma once
#include <cstdint>
#include <cstddef>

#include "core/netplay_hooks.h"
#include "net/net_pad.h"

// Session state (the hooks' answers): plain reads of the running match.
// "Active" means a match started and its session exists. The session has no
// pump, local view or self-check mode yet, and takes no snapshots: those
// hooks and polls keep core's defaults until netplay fills them.
// 1 while a match is active.
int psx_netplay_active();
// Active and the peer session runs (its link is up).
int psx_netplay_is_running();
// 1 while a rollback resimulation runs.
int psx_netplay_is_resimulating();
// Simulation tick of the session (0 without a match), frames left to the
// rollback frontier, and whether movie media is playing.
uint32_t psx_netplay_sim_tick();
// "none", "ice_hub", "ice" or "lan".
const char* psx_netplay_transport_name();
// Active over ICE and the ICE link failed.
int psx_netplay_ice_failed();
// A session exists and this process only watches / the host only watches.
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
// The local slot (-1 without a match) and the local player's pad port (-1
// for a spectator, the muted host, a slot of 3 or more, or without a match).
int psx_netplay_local_slot();
int psx_netplay_local_port();
// The local controller feeding the slot (0 without a match), the seats (0
// without a match) and the other occupied seats (kept after the match).
int psx_netplay_input_player();
int psx_netplay_seat_count();
uint32_t psx_netplay_peer_seats();
// The pad last applied to a seat (0..2) when it belongs to the current tick.
bool psx_netplay_sim_pad(int slot, PsxNetPad* out);
// Active and a peer has been silent for the timeout (0: only a BYE counts).
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
void psx_netplay_touch_peer_liveness();
// The silence timeout of the running game: 1500 without a match, 0 while
// booting or during the first ticks, else PSX_NET_LIVENESS_MS (500..60000).
uint32_t psx_netplay_running_liveness_timeout_ms();
// 1 when the digest confirmation covers the tick.
int psx_netplay_hash_confirm_through(uint32_t tick);
// The ICE connections a lobby waiting room hands to the match: 1 when taken
// over from a pending launch; whether any are held; destroying them.
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
void psx_netplay_ice_stash_discard();
uint32_t psx_netplay_rb_confirmed_remaining();
int psx_netplay_rb_fmv_media_active();
// 1 while the CD-command bisect window of a desync investigation is open.
int psx_netplay_cd_bisect_active(const char* tag);
// Determinism self-check (PSX_RB_SELFCHECK): armed or running; a window
// runs (presentation deferred, states 2..5); it resimulates (3..5).
int psx_selfcheck_enabled();
int psx_selfcheck_defer_present();
// 1 while the self-check resimulates.
int psx_selfcheck_resim_active();
// 1 while the self-check resimulates and so owns the ports' input.
int psx_selfcheck_input_locked();
// 1 when the start-button consumer diagnostics are on (PSX_START_CONSUMER=1).
int psx_start_consumer_enabled();
// Active and this process holds slot 0 (savestates run on the host).
int psx_netplay_is_host();

// Host-frame side of a session.
// Finishes the admitted tick: advances the session, counts the frame.
void psx_netplay_finish_frame();
// Pumps netplay and the lobby until the next frame may run, the match ends
// or it is not active; the pad word (or -1: the devices) is this tick's
// local pad.
void netplay_barrier_admit(int pad_word);
// One pump of the match (nothing without one); 1 when the next tick may
// run (also without a match); a wait of up to ms for a datagram.
void psx_netplay_pump();
int psx_netplay_poll_admit();
int psx_netplay_wait_recv(int ms);
// 1 unless, in rollback mode with the save/load barrier idle and the tick not
// admitted yet, the rollback admission says to wait.
int psx_netplay_live_realign_admit();
// Where a finished rollback may resume: the compiled interrupt resume PC
// when dispatchable, else the last interrupt-check PC, else the context's.
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu);
// Finishes a pending rollback flush after admission.
void psx_netplay_rb_flush_resume();
// 1 while the rollback tip holds.
int psx_netplay_rb_tip_holding();
// Frames allowed to run unpaced to catch up, and the use of one.
int psx_netplay_catchup_budget();
void psx_netplay_catchup_consume_frame();
// The interrupt check's poll: a finished rollback resumes at a safe point.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_hint);
// 1 while the session waits at a load barrier.
int psx_netplay_in_load_barrier();
// Self-check: replaying recorded input, end of the input step, pending load
// at the present point, resimulation phases.
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(int multitap_missing);
void psx_selfcheck_flush_load();
// The interrupt check's poll at a basic-block edge: takes the window
// snapshot, or rewinds (then does not return).
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// Tests: makes psx_netplay_active answer as a running session would.
void netplay_test_set_active(int active);
// Tests: the CD bisect on over every tick (1), or read from the environment
// again (0).
void netplay_test_set_cd_bisect(int open);

// Savestates during a session: the host's synced save and load requests (1
// when queued).
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// Netplay's own follow-up once the host handled a restored rollback snapshot.
void psx_netplay_on_rb_snap_loaded();
// The host's handling of a restored rollback snapshot, which netplay calls.
void psx_frontend_on_rb_snap_loaded();
// Pad delivery into the controller ports (port 0..1). Update sets buttons
// and analog bytes and leaves the pad type to the game; apply also requests
// the pad's mode as the pad type.
void psx_pad_update_input(int port, const PsxNetPad& pad);
void psx_pad_apply_to_sio(int port, const PsxNetPad& pad);
// The netplay pad path: a pad normalised in place (present, known mode,
// digital axes centred, the analog dead zone snapped; null stays null);
// staging a local sample (the first of a tick is the one sent; null clears);
// whether the wait must sample this tick; the live pad's buttons (0xFFFF and
// false when none).
PsxNetPad* psx_netplay_normalize_pad(PsxNetPad* pad);
void psx_netplay_stage_local(const PsxNetPad* pad);
int psx_netplay_needs_local_sample();
bool psx_netplay_live_pad_buttons(uint16_t* out);
// Self-check input hooks: the pad delivered to a port while recording, and
// the button-mashing word of this frame (false when not mashing).
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, int mode);
bool psx_selfcheck_mash_override(uint16_t* out);
// Start-button diagnostics (PSX_START_CONSUMER, PSX_START_BISECT).
uint32_t psx_start_consumer_offline_frame();
void psx_start_consumer_note(int port, uint32_t offline_frame, uint16_t buttons);
int psx_start_bisect_enabled();
// -1 values are printed as absent.
void psx_start_bisect_log(const char* tag, int64_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
// Frames replayed by rollback since the last call (the count restarts).
uint64_t psx_netplay_rb_take_replay_ticks();

// Session views for the debug server's status; without a session every value
// is zero and the texts are empty.
int psx_netplay_rollback_mode();
// The match's architecture captured at start ("off" before), its seats and
// seated players; returns 1 once captured. Each output may be null.
int psx_netplay_diag_snapshot(char* buf, size_t cap, int* seats, int* players);
// Writes the diagnostics file (PSX_NET_DIAG) when its interval has passed.
void psx_netplay_diag_tick();
// The link in one line ("inactive" without a match).
void psx_netplay_link_diag(char* buf, size_t cap);
// What admission waits for ("inactive" without a match), the tick and the
// remote lead.
void psx_netplay_admit_wait_info(char* stall, size_t stall_size, uint32_t* tick, int* remote_lead);
uint32_t psx_netplay_resolved_through();
// 1 with the tick and both hashes of the first input desync, else 0.
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
// The same for the first state digest mismatch of a delay-sync match, which
// stops it (a rollback match repairs or reports its own).
int psx_netplay_state_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);

// This player's view of a split screen, in video-memory pixels. Recording
// returns the stamp it got (the current tick when refused or without a
// match); use answers 1 with a fresh view that fits the displayed area.
uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
int psx_netplay_local_view(uint32_t displayed_width, uint32_t displayed_height, uint32_t* x, uint32_t* y,
                           uint32_t* width, uint32_t* height);
void psx_netplay_local_view_clear();
// 1 while this peer lags and presents the shared frame instead of its view.
int psx_netplay_local_view_shed();
// The session's remote lead (0 without a match) and committed input delay
// (2 without a match or when it reads 0).
int psx_netplay_remote_lead();
int psx_netplay_input_delay();
