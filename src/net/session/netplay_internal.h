// The running match as the session's own files see it: g_np, the statics
// kept beside it, and the helpers the session's parts share. Only src/net
// includes this. Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "net/net_pad.h"
#include "net/netplay_config.h"
#include "net/transport/rnet_hc.h"
#include "net/transport/rnet_input.h"
#include "net/transport/rnet_session.h"

// The coordinated save/load barrier (21 words).
struct PsxNetplayBarrier {
    uint32_t state;
    uint32_t slot;
    uint32_t cards_agreed;
    uint32_t card_probe_sent;
    uint32_t guest_memcard;
    uint32_t guest_card_settled;
    uint32_t guest_card_sent;
    uint32_t host_card_sandbox;
    uint32_t host_card2_had_file;
    uint32_t save_staged;
    uint32_t save_reported;
    uint32_t target_tick;
    uint32_t load_done;
    uint32_t load_ready_acked;
    uint32_t load_sync_committed;
    uint32_t load_apply_failed;
    uint32_t expected_valid;
    uint32_t expected_matched;
    int32_t expected_slot;
    uint32_t expected_size;
    uint32_t expected_digest;
};
static_assert(sizeof(PsxNetplayBarrier) == 21 * 4, "barrier record layout");

// All zero when no match runs, but for the bound CPU context.
struct PsxNetplayMatch {
    rnet_session* session;
    PsxNetPad staged_pad;
    int32_t staged_pad_valid;
    PsxNetPad live_pad;
    int32_t live_pad_valid;
    int32_t active;  // set last by a successful start
    int32_t seat_count;
    int32_t local_slot;  // a spectator's: one past the last seat
    int32_t spectator;
    int32_t host_spectates;
    int32_t input_player;
    int32_t admitted;
    int32_t stage_latch;
    uint32_t latched_tick;
    int32_t guest_saves_bound;
    char saved_savestate_dir[512];
    char saved_card_path[2][512];
    uint32_t savestate_integrity[2];
    PsxNetplayBarrier barrier;
    int32_t ice;
    int32_t ice_hub;
    int32_t turn_configured;
    int32_t force_input_relay;
    int32_t is_host;
    int32_t input_delay;
    int32_t prediction;
    uint32_t session_id;
    uint32_t finished_frames;
    uint32_t start_count;
    uint32_t stun_port;
    uint32_t turn_port;
    char stun_host[128];
    char turn_host[128];
    char turn_user[192];
    char turn_pass[128];
    char local_address[64];
    char bind[64];
    char peer[64];
    char connection_kind[32];
    char lobby_url[256];
    char lobby_id[64];
    CPUState* cpu;  // survives shutdown
    rnet_hc hc;
    int32_t rollback;
    rnet_ih history;
    uint64_t reconcile_count;
    uint32_t reconcile_tick;
};
extern PsxNetplayMatch g_np;

// The content agreement between the peers.
struct NetplayContentAgreement {
    uint32_t own_identity[8];
    uint32_t expected_mask;
    uint32_t agreed_mask;
    uint32_t complete_mask;
    uint32_t parts_seen;
    int32_t on;
    int32_t mismatch;
    int32_t own_seat;
};

// Session-wide state kept beside g_np; shutdown clears it.
struct NetplaySideState {
    int32_t port_map[3];  // pad port per slot, -1 none
    int32_t port_map_present;
    int32_t host_spectates;
    uint32_t peer_seat_mask;  // occupied seats other than the local one
    NetplayContentAgreement content;
    uint64_t last_announce_ms;
    PsxNetPad last_pad[3];
    uint32_t last_pad_tick[3];
    int32_t last_pad_valid[3];
};
extern NetplaySideState g_np_side;

// Pad ports the seats use: with a port map one past its largest port among
// the first min(seats, 3) entries; else min(seats, 3), less the muted host's.
int np_pad_count(int seats);
// The execution key of a mod plan fingerprint (empty or 64 hex digits in
// either case): 1 with 64 lower-case hex digits in `out`, 0 refused.
int netplay_execution_key(const char* plan_fingerprint, char out[65]);

// Transport choice: -1 refused, 0 LAN, 1 ICE, 2 ICE hub.
int resolve_transport(const PsxNetplayConfig* cfg);
// Fills the ICE settings of g_np and starts ICE on g_np's session: 0, or -1
// with the session destroyed.
int np_start_ice(const PsxNetplayConfig* cfg, int local_slot);
// The ICE connections handed over for an ICE hub launch: 1 with the pairs
// (host) or the guest agent, 0 refused (everything destroyed).
int ice_hub_acquire(const PsxNetplayConfig* cfg, int seats, int local_slot, rnet_session_hub_entry* pairs,
                    int* count, rnet_ice_agent** guest_agent);
// The session's signal hook for ICE: the signal goes to the lobby.
void host_on_signal(const rnet_ice_signal* signal, void* user);

// Pacing scheduler binding: the match's fields the scheduler reads.
struct NetplaySchedRefs {
    void* match;
    int32_t* input_delay;
    int32_t* prediction;
    int32_t* local_slot;
    int32_t force_turn;
};
// Binds the pacing scheduler (null unbinds).
void np_sched_bind(const NetplaySchedRefs* refs);
// What the scheduler's admission waits for, "" when nothing.
const char* np_sched_admit_stall_tag();

// Diagnostics of a match: the architecture captured at start (returns the
// text's length), the end of the match's diagnostics file, the file's line
// interval for a PSX_NET_DIAG_HZ value, and the NAT class of an ICE path.
int np_diag_capture(const PsxNetplayConfig* cfg, int seats);
void np_diag_close();
uint32_t np_diag_interval_ms_for(long hz);
// Tests: forgets the file and the once-read switches.
void np_diag_test_reset();
const char* np_diag_ice_nat(const char* path);
// The content agreement is complete: no mismatch, every expected seat
// agreed, and every other agreed seat complete.
int np_content_agreed();
// 1 when the admission waits for the content agreement; tests turn it on.
int np_content_gate_on();
void netplay_test_set_content_gate(int on);
// Tests: a guest's ICE agent held as if a lobby launch had handed it over.
void netplay_test_stash_guest_agent(rnet_ice_agent* agent);
// Tests: the stall tag the least scheduler reports ("" or null: none).
void netplay_test_set_admit_stall_tag(const char* tag);

// The local view's steps at a given tick (the public calls pass the
// session's): recording returns the stamp, use 1 with the rectangle, the
// shed step 1 while shedding. Reset forgets view and shed state.
uint32_t np_local_view_record(uint32_t tick, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int np_local_view_use(uint32_t tick, uint32_t disp_w, uint32_t disp_h, uint32_t* x, uint32_t* y, uint32_t* w,
                      uint32_t* h);
int np_local_view_shed_step(uint32_t tick, int32_t remote_lead, int32_t delay);
void np_local_view_reset();

// Pads of the match. The scripted test input's buttons at a tick; sampling
// the local pad (pad word, or -1 for the devices) and staging it; the
// session's sample and publish hooks (user: g_np); the pads connected as a
// match wants them; one seat's pad delivered to its port.
uint16_t np_test_input_buttons(uint32_t tick, uint32_t seed, uint32_t from, bool hold);
void np_sample_and_stage_local(int pad_word);
void host_sample_local(uint32_t tick, rnet_input_frame* out, void* user);
void host_publish(uint32_t tick, const rnet_input_frame* frames, int count, void* user);
void force_session_pads_connected();
void apply_pad_slot(int slot, const PsxNetPad* pad);
// An input-history entry as a pad: the neutral pad when the entry is null or
// not present, else its fields, normalised.
void netplay_ih_frame_to_pad(const rnet_ih_entry* entry, PsxNetPad* out);
// The rollback driver's hooks: the history's pads of a tick to the ports,
// and one slot's pad of a frame (input-history fields).
void np_publish_hist_sio(uint32_t tick);
void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t axis0, int8_t axis1, uint8_t mode,
                            uint8_t axis2, uint8_t axis3);

// The delay-sync starvation guard: latched after repeated failed
// admissions, released after passes with runway; the recovery burst is the
// catch-up it grants when it clears.
struct NetplayStarvation {
    int32_t latched;
    int32_t failed_admissions;
    int32_t runway_count;
    int32_t recovery_burst;
    int32_t latch_logged;
    int32_t cleared_pending;
};
extern NetplayStarvation g_np_starv;
// PSX_NET_CATCHUP_CAP as a whole decimal number 0..64, else -1; the
// catch-up budget for a cap (-1: none), burst, lead and delay.
int np_catchup_cap();
int np_catchup_budget_for(int cap, int burst, int remote_lead, int delay);

// Lockstep admission. The admit-stall limit for a PSX_NET_ADMIT_STALL_MS
// text (2000..600000, else 20000); the wait's process-wide state forgotten
// (tests); a starvation variable as a whole number 0..64, else the
// fallback; runway to release the starvation latch; the guard's log lines
// on; one gameplay admission of the current tick (1 admitted).
uint32_t np_admit_stall_ms_from(const char* text);
void np_admit_test_reset();
int np_starv_env_int(const char* name, int fallback);
bool np_starv_runway_ok();
bool np_delay_sync_diag_enabled();
int np_try_admit_gameplay();

// Rollback admission: the current tick (1 admitted), the load barrier's tick
// without the peers' confirmation, the local tip of a resimulated tick.
int np_try_admit_rollback();
int np_try_admit_load_barrier_unconfirmed();
void np_rb_produce_local_tip_for_sim(uint32_t tick);
// Frame commits: the local digest of a finished tick out, the peers' in; the
// wire's corrections of remote inputs taken into the history.
void np_emit_frame_commit(uint32_t tick);
void np_drain_peer_frame_commits();
void np_rollback_reconcile_wire();
// The CD-bisect line of a finished tick.
void np_cd_bisect_tick(uint32_t tick);
// The pacing scheduler takes the session's input delay; the admission's
// stall tag set for the wait line ("" clears it).
void np_sched_sync_delay_from_session();
void np_sched_set_admit_stall(const char* tag);
