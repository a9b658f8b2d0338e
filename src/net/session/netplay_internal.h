// The running match as the session's own files see it: g_np, the statics
// kept beside it, and the helpers the session's parts share. Only src/net
// includes this. Emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "net/net_pad.h"
#include "net/netplay_config.h"
#include "net/transport/rnet_hc.h"
#include "net/transport/rnet_input.h"
#include "net/transport/rnet_sched.h"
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
    uint32_t rewind_request_busy;  // a rewind request is being issued
    uint32_t rewind_request_tick;
    int32_t rewind_request_slot;
};
extern PsxNetplayMatch g_np;

// The content agreement between the peers.
struct NetplayContentAgreement {
    uint32_t own_identity[8];
    uint32_t expected_mask;
    uint32_t agreed_mask;
    uint32_t complete_mask;
    uint8_t parts_seen[9];  // per seat, one bit per matching part
    int32_t on;
    int32_t mismatch;
    int32_t own_seat;
};

// A digest mismatch that delay-sync's hash confirmation found. No episode
// repairs one there, so the match stops on it; at tick 0 before any load
// the consoles started differently.
struct NetplayStateDesync {
    int32_t set;
    uint32_t tick, local, peer;
    uint64_t since_ms;   // host ms when it was found
    int32_t after_load;  // a coordinated load restarted the ticks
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
    NetplayStateDesync state_desync;
};
extern NetplaySideState g_np_side;

// Since when (host ms) the tick-0 digests of the peers have differed, 0 while
// they agree or are not known: the rollback driver's boot gate, or
// delay-sync's hash confirmation.
uint64_t np_boot_mismatch_since_ms();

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
// The scheduler's gates onto the rollback driver; the pre-admit gate holds
// sim tick 1 on the boot digest gate outside an episode ("boot_dig0_wait").
const rnet_sched_gates* np_sched_gates();
int np_gate_pre_admit_hold(void* user, uint32_t sim, uint32_t wire, const char** tag);
// The netplay code's calls into the pacing scheduler, passed on unchanged.
void np_sched_reset_session();
uint32_t np_sched_wire_for_sim(uint32_t sim);
int np_sched_real_delay_enabled();
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const rnet_session_stats* stats);
int np_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* stats,
                            int prediction_window, const char** reason);
void np_sched_note_remote_hit();
void np_sched_post_admit(int invented);
void np_sched_clear_admit_stall();
void np_sched_note_mispredict(uint32_t age_ticks);
void np_sched_note_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
// The rollback driver passed an episode boundary (begun, followed, aborted,
// tip hold or commit).
void psx_netplay_timesync_on_episode_boundary();

// Diagnostics of a match: the architecture captured at start (returns the
// text's length), the end of the match's diagnostics file, the file's line
// interval for a PSX_NET_DIAG_HZ value, and the NAT class of an ICE path.
int np_diag_capture(const PsxNetplayConfig* cfg, int seats);
void np_diag_close();
uint32_t np_diag_interval_ms_for(long hz);
// Tests: forgets the file and the once-read switches.
void np_diag_test_reset();
const char* np_diag_ice_nat(const char* path);
// The wait tag of the save/load barrier's state ("" when it has none): the
// stall name and the state transfer's progress (bytes done and total, the
// total 0 while unknown) complete it.
void np_barrier_wait_tag(char* buf, size_t cap, const char* stall, uint32_t done, uint32_t size);
// The content agreement is complete: no mismatch, every expected seat
// agreed, and every other agreed seat complete.
int np_content_agreed();
// The admission waits for the content agreement: it is on, this peer holds
// a seat and the agreement is not reached yet.
int np_content_holds();
// Tests: a guest's ICE agent held as if a lobby launch had handed it over.
void netplay_test_stash_guest_agent(rnet_ice_agent* agent);
// Tests: sets the scheduler's stall tag ("" or null: none).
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
// Every seat's pad released at its port, the pads' kinds left as they are:
// what a frame reads whose inputs the peers do not share.
void np_release_seat_pads(uint32_t tick);
// The pad a seat's port was last given, and the tick it was given for.
void np_note_last_pad(int slot, const PsxNetPad& pad, uint32_t tick);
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
// Tests: forgets the determinism self-test's once-read PSX_RB_DET_SELFTEST
// and its last tick.
void np_frame_test_reset();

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

// ---- coordinated savestates and memory cards ----
// Barrier states, as the wait information names them.
enum NpBarrierState : uint32_t {
    kNpBarrierNone = 0,
    kNpBarrierMcUpload = 1,
    kNpBarrierMcProbe = 2,
    kNpBarrierMcXfer = 3,
    kNpBarrierSaveCoord = 4,
    kNpBarrierSaveProbe = 5,
    kNpBarrierSaveXfer = 6,
    kNpBarrierLoadProbe = 7,
    kNpBarrierLoadXfer = 8,
    kNpBarrierLoadApplying = 9,
    kNpBarrierLoadReady = 10,
};
// The card blob: two presence bytes, two zero bytes, then both card images.
constexpr uint32_t kNpMcBlobHeader = 4;
constexpr uint32_t kNpMcBlobSize = kNpMcBlobHeader + 2 * 131072;
// A guest's lent card: a 4-byte header (byte 0: 1 when a card follows) and
// card 1's image, or the header alone.
constexpr uint32_t kNpCardUploadHeader = 4;
constexpr uint32_t kNpCardUploadSize = kNpCardUploadHeader + 131072;
// The digest of the ready probe (a load probe of size 0): "LOAD".
constexpr uint32_t kNpLoadReadyDigest = 0x4C4F4144u;
// The highest slot a coordinated save or load uses.
constexpr int kNpLastSlot = 11;

// The path without trailing "/" and "\" separators.
void np_trim_separators(const char* path, char* out, size_t cap);
// The guest sandbox folder under a trimmed savestate root ("saves/netplay"
// without one) and the host's lent-card file; 0 when it does not fit.
int np_sandbox_dir(const char* root, char* out, size_t cap);
int np_lent_card_path(const char* root, char* out, size_t cap);
// The seat whose card 1 the host plays as its card 2.
int np_guest_card_slot();
// Host: binds card 2 to the lent-card file, once per match.
void np_enter_host_card_sandbox();
// The card blob of both cards (kNpMcBlobSize bytes): 0, or -1 when a present
// card cannot be read. Its size and digest: 1, or 0 when it cannot be built.
int np_build_mc_blob(uint8_t* buf, uint32_t* out_size);
int np_mc_blob_crc(uint32_t* out_size, uint32_t* out_digest);
// Writes each card the blob marks present (and its file): 0, or -1 for a
// blob of another size or with a bad flag (nothing changed) or a failed write.
int np_apply_mc_blob(const uint8_t* blob, size_t size);
// Guest: the upload of its card 1 into buf (kNpCardUploadSize bytes), with
// the header alone when card 1 is absent or unreadable. 0 without a buffer.
int np_build_card_upload(uint8_t* buf, uint32_t* out_size);
// Host: takes a finished card upload from a seat; 1 when it came from the
// lent card's seat (the guest card is then settled, installed or not), 0
// when ignored.
int np_take_card_upload(int sender_seat, const uint8_t* blob, size_t size);

// A requested slot as the coordinated save and load use it (0..11).
int np_clamp_slot(int slot);
// The tick every peer saves at: now + the input delay (at least 1) + 2.
uint32_t np_save_target_tick(uint32_t now, int input_delay);
// What a save or load request meets.
enum NpRequestVerdict { kNpRequestNotOurs = 0, kNpRequestSwallowed = 1, kNpRequestStart = 2 };
struct NpRequestFacts {
    int title_blocked;
    int mods_allow;  // the title's netplay profile allows savestates
    int active;
    int running;
    int is_host;
    uint32_t barrier_state;
    int transfer_idle;  // no state transfer busy and none waiting to be taken
    int cards_agreed;
};
NpRequestVerdict np_request_verdict(const NpRequestFacts& facts);
// The facts of this match; whether the session's state transfers are idle
// is the caller's to tell.
NpRequestFacts np_request_facts(int transfer_idle);
// Host: a save whose arming probe the session took ("save_coord", logged).
void np_host_arm_save(int slot, uint32_t target_tick, uint32_t now);
// Host: whether the slot can be loaded here (a refusal is logged with its
// reason), with its size and digest: 1, else 0.
int np_host_load_check(int slot, uint32_t* out_size, uint32_t* out_digest);
// Host: a load whose hash probe the session took ("load_probe", logged).
void np_host_arm_load(int slot, uint32_t size);
// Host: the guests answered the save's or the load's hash probe. 1 when the
// slot file must be sent; 0 when the step moved on without it (a save done
// or refused for want of a pc, a load requested locally or refused).
int np_host_save_probe_answered(int all_match);
int np_host_load_probe_answered(int all_match);
// The slot's size and digest: 1, or 0 when it cannot be read or is empty.
int np_slot_crc(int slot, uint32_t* out_size, uint32_t* out_digest);
// Guest: whether its slot holds what a probe announces (size and digest),
// and for a load, also loads in this build; the reason when it does not
// load goes to `why`. Slots above 11 never match.
int np_guest_slot_matches(int is_load, int slot, uint32_t size, uint32_t digest, char* why, size_t why_cap);
// Requests the local save once the target tick is reached.
void np_maybe_stage_target_save();
// Enters "load_ready" after the local load completed.
void np_enter_load_ready(int slot);
// The pad the delay window is primed with when a load commits: the staged
// pad when valid, else a neutral one; present and normalised.
PsxNetPad np_load_sync_pad();
// The load-apply-failed flag, cleared.
int psx_netplay_consume_load_apply_failed();
// Resets the barrier for a load just queued: the starvation guard cleared,
// "load_applying", the load's flags, the admission and the pads' validity
// cleared, and the seats' pads released.
void np_reset_for_load();

// The answers and finished transfers of the pump, without the probe replies
// and transfer endings, which the caller sends. A slot above 11 from a peer
// is answered no and its file finished unapplied: no slot file holds it.
// Guest: the host's arming probe (slot and target tick), once.
void np_guest_arm_save(int slot, uint32_t target_tick);
// Guest: its answer to the arming probe once no save is pending: 1 written
// (answered once), 0 failed (the barrier ends), -1 nothing to answer yet.
int np_guest_save_answer();
// Host: its own target save once no save is pending: 1 written and ready for
// the hash probe, 0 failed (the barrier ends), -1 not yet.
int np_host_save_written();
// Guest: the answer to a card probe; a yes also agrees the cards.
int np_guest_card_probe_answer(uint32_t size, uint32_t digest);
// Guest: the answer to a save or load hash probe, with the barrier moved on:
// a matching load is requested at once, a miss waits for the file.
int np_guest_hash_probe(int is_load, int slot, uint32_t size, uint32_t digest);
// Guest: a finished save transfer, written into the slot and checked: 1
// synced, 0 dropped or failed. The barrier ends either way.
int np_guest_take_saved_slot(int slot, const uint8_t* blob, size_t size);
// A coordinated save finished on every side: in rollback mode the movie's
// desync hold ends with it.
void np_rb_save_complete();
// A finished load transfer: the host loads its own slot, a guest the file
// (and mirrors it into its slot). 1 applying, 2 only mirrored (the same
// state was applied already), 0 dropped or refused (barrier ended).
int np_take_load_transfer(int slot, const uint8_t* blob, size_t size);
// A finished card transfer: the host's cards, or a guest's once applied,
// are agreed; 1 when agreed. The barrier ends.
int np_take_card_transfer(const uint8_t* blob, size_t size);
// The pump's step of the save/load barrier: the host's probes answered
// (guests), finished transfers taken, an applied load noticed, the host's
// side of each step and the memory-card exchange before play.
void np_pump_barrier();
// Commits the synchronised load once: inputs restart at tick 0 with the
// delay window primed from the staged pad (or a neutral one).
void np_commit_load_sync();
// The local load in "load_applying": 1 applied (now "load_ready"), -1 failed
// (barrier ended, load-apply-failed set), 0 still pending.
int np_poll_local_load();

// ---- content agreement ----
// One content announcement as sent over RB_SYNC.
constexpr uint32_t kNpContentTag = 0x504D4431u;
constexpr uint32_t kNpContentSubOp = 4;
struct NpContentAnnouncement {
    uint32_t tag;
    uint32_t word0;
    uint32_t word1;
    uint32_t agreed_mask;
    uint32_t seat;
    uint32_t sub_op;
    uint8_t part;  // 0..3, bit 7 set when the sender saw a mismatch
};
// This peer's announcement of part 0..3.
NpContentAnnouncement np_content_announcement(int part);
// The session pump's content traffic: received announcements taken while
// the agreement is missing, the own identity sent every 100 ms until the
// agreement is reached and every peer is past tick 90.
void np_content_exchange();
// Takes one received RB_SYNC record: 1 when it was a content announcement
// handled here, 0 for another tag or sub-op or with the agreement off.
int psx_netplay_content_note(uint32_t tag, uint32_t word0, uint32_t word1, uint32_t agreed_mask, uint32_t seat,
                             uint32_t sub_op, uint8_t part);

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
// Acts on a digest mismatch the hash confirmation holds.
void np_check_core_diverge();
// A match starts or ends: the divergence report, the live-digest line, the
// tracked fork and the reconciliation's owed rewind are forgotten.
void np_frame_commit_reset();
void np_reconcile_reset();
// Tests: PSX_RB_HC_SILENT is read again on its next use.
void np_reconcile_test_reread_env();
// The input contract's predicted-small hook; user data is a
// NpHashConfirmGate.
struct NpHashConfirmGate {
    const rnet_hc* hc;
    uint32_t tick;
};
int np_hash_confirm_promote_gate(void* user);
// Copies a release at tick t over the slot's later predictions.
void np_scrub_ahead_predicted(int slot, uint32_t tick, const rnet_ih_entry* entry);
// The pad a received input record carries: the pad when the record holds
// one (8 bytes or more), else released buttons, centred axes, mode 1.
PsxNetPad np_pad_from_record(const rnet_input_frame* record);
// The digest parts kept per finished tick (ring of 128): 1 with the entry
// when the ring still holds tick t.
struct NpFramePartEntry {
    uint32_t tick;
    uint32_t cpu, clock, timer, ram, dirty, mod, core;
    uint32_t av, cd, spu, mdec, aux;
    uint32_t valid;
};
int np_frame_part_entry(uint32_t tick, NpFramePartEntry* out);
// The CD-bisect line of a finished tick.
void np_cd_bisect_tick(uint32_t tick);
// The pacing scheduler takes the session's input delay; the admission's
// stall tag set for the wait line ("" clears it).
void np_sched_sync_delay_from_session();
void np_sched_set_admit_stall(const char* tag);
// The pacing scheduler's notes from rollback admission (the wire tick, the
// hold and the wait on a missing remote input are declared above).
void np_sched_post_admit(int invented);
void np_sched_note_mispredict(uint32_t age_ticks);
