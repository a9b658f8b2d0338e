// The rollback driver: joins the running machine to the rollback
// bookkeeping (rnet_rb), keeps machine snapshots in a snapshot ring on their
// cadence at resumable PCs, and answers the bookkeeping's host callbacks.
// One record per process. Emulation thread only.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "net/transport/rbe_snap_ring.h"
#include "net/transport/rnet_hc.h"
#include "net/transport/rnet_input.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_rb.h"

// What the driver reads and calls of the running match.
struct PsxNetplayRbBinding {
    void* match;  // the session's PsxNetplayMatch; its session may become null
    CPUState** cpu;
    rnet_ih* history;
    rnet_hc* hc;
    uint32_t* integrity;  // two words: the snapshot header's BIOS and game-entry words
    int32_t* seat_count;
    int32_t* local_slot;
    int32_t* input_delay;
    void (*publish_hist)(uint32_t tick);  // settled pads of the history to the ports
    // One slot's pad of a frame, as input-history fields (axes 0 and 1 are
    // the sampled byte - 128).
    void (*apply_frame_slot)(int slot, uint32_t tick, uint16_t buttons, int8_t axis0, int8_t axis1, uint8_t mode,
                             uint8_t axis2, uint8_t axis3);
};

constexpr uint32_t kRbSnapRingDepth = 40;
constexpr uint32_t kRbDenseMax = 24;
constexpr uint32_t kRbSnapAuditMax = 32;

struct PsxNetplayRbSnapAudit {
    uint32_t tick;
    uint32_t size;
    uint32_t checksum;
};

// An RB_BASELINE that arrived before its episode began, kept per seat.
struct PsxNetplayRbBaselineStash {
    bool used;
    uint32_t epoch;
    uint32_t load;
    uint32_t core;
    uint32_t ready;  // bit 0: the sender's ready flag
    uint32_t av;
    uint32_t ext;
};

// What the episode start last printed of its repeated lines: for the lines
// printed once per tick the sim tick + 1, for those printed once per value
// the value + 1; 0 when never printed.
struct PsxNetplayRbBeginLog {
    uint64_t fork_accepted_mismatch;
    uint32_t lockstep_sim;
    uint32_t media_range_sim;
    uint32_t cooldown_sim;
    uint32_t holdoff_sim;
    uint32_t resolved_gate_sim;
    uint64_t cap_floor_load;
    uint64_t cap_bisect_load;
    uint64_t cap_refused_cap;
    uint64_t floor_load;
};
// RB_SEAL_ROWS that arrived before their episode; the follower replays them.
constexpr int kRbSealStashSlots = 8;
struct PsxNetplayRbSealStash {
    bool used;
    uint32_t epoch;
    uint32_t seal_base;
    uint32_t target;
    uint8_t slot;
    uint32_t first_row;
    rnet_ih_entry rows[kRnetMaxSealRows];
    uint32_t count;
};
extern PsxNetplayRbSealStash g_stash_seal_rows[kRbSealStashSlots];

// The driver's state, one sub-record per duty. Flags are 0/1, ticks
// simulation ticks, "ms" readings of the host monotonic clock. Initial values
// are 0 but where a member says otherwise. A cold reset replaces whole
// sub-records: those marked "cold reset" hold ticks of the machine that ran.

// Snapshot cadence; cold reset.
struct PsxNetplayRbCadence {
    bool snap_pending;
    uint32_t snap_pending_tick;
    uint32_t dense_ticks[kRbDenseMax];
    uint32_t dense_head;
    uint32_t dense_count;
    uint32_t fmv_snap_high;
    uint32_t sticky_pc;
};

// What the saves left behind: the highest tick snapped while resimulating,
// the media snapshot audit and the log-once flags of saving.
struct PsxNetplayRbSaves {
    uint32_t resim_snap_high;
    PsxNetplayRbSnapAudit snap_audit[kRbSnapAuditMax];
    uint32_t snap_audit_head;
    uint32_t snap_audit_count;
    bool logged_save_ok;
    bool logged_save_failed;
    bool logged_save_deferred;
    bool logged_save_dropped;
};

// A load or resume waiting to be applied and the ticks replayed since the
// last read of them; cold reset.
struct PsxNetplayRbPending {
    bool load_pending;
    uint32_t pending_load_tick;
    bool resume_pending;
    uint32_t resume_pc;
    bool realign_load;
    uint64_t replay_ticks;
    uint64_t replay_ticks_total;
};

// The pinned snapshot: a heap copy of one state (rb_free_pin releases it).
struct PsxNetplayRbPin {
    bool pin_valid;
    uint32_t pin_tick;
    uint8_t* pin_bytes;
    size_t pin_size;
};

// The running episode's load and replay.
struct PsxNetplayRbEpisodeLoad {
    bool episode_load_applied;
    uint32_t episode_load_tick;
    bool rereplay_load;
    bool skip_snap_pin;
    bool empty_span_verify;
    bool replay_armed;
    bool fin_valid;  // fin_core is the core digest just simulated at fin_tick
    uint32_t fin_tick;
    uint32_t fin_core;
    uint64_t replay_watch_ms;  // cleared with the episode's wire state
    bool admit_stall_logged;
    bool fmv_defer_logged;
    uint32_t pin_skew_log_tick;  // tick + 1 of the last PIN-SKEW line, 0 when none
};

// Commit: the agreed watermark, the spans committed and the ownership cap.
struct PsxNetplayRbCommit {
    bool agreed_valid;
    uint32_t agreed;
    uint32_t last_commit_through;
    uint32_t commit_count;
    int64_t last_commit_epoch = -1;
    uint64_t commit_ms;
    bool episode_pin_agreed;
    uint32_t ownership_target;
    uint32_t fork_cap;
    uint32_t rtt_estimate_ms;
};

// The ownership chain: spans opened one after another without a tip hold.
struct PsxNetplayRbChain {
    uint32_t chain_hops;
    uint32_t chain_origin;
    // A new ownership chain waits until the tip reaches the tick and the
    // host clock the ms reading (0 = no wait).
    uint32_t chain_suppress_until_tick;
    uint64_t chain_suppress_until_ms;
    // An ownership chain span being opened and its frontier.
    bool chain_active;
    uint32_t chain_frontier;
};

// Tip hold and extension.
struct PsxNetplayRbTipHold {
    uint32_t tip_until;
    uint32_t coalesce_n;
    uint32_t ext_prior_tip;
    int64_t peer_commit_epoch = -1;
    uint32_t peer_commit_tick;
    bool ext_deferred;
    uint32_t ext_from;
    uint32_t ext_min_mismatch;
    uint32_t ext_fmv_log_sim;  // tick + 1 of the last media-lockstep refusal line, 0 when none
    bool tip_hold_blocked;
    uint32_t rereplay_floor;
    uint64_t tip_hold_ms;
    uint64_t defer_flush_wait_ms;
    uint32_t arm_wait_log_sim;  // tick + 1 of the last rows-wait line, 0 when none
    // Tip + 1 of the last RACE, DEFER-PEER and SAFETY wait lines of the
    // hold's release, 0 when none: one line per tip.
    uint32_t race_log_tip;
    uint32_t defer_peer_log_tip;
    uint32_t safety_log_tip;
    bool seal_export_logged;  // cleared with the episode's wire state

    // What an ended extension of the tip leaves for the next one: nothing
    // held, deferred or waited for.
    void end_extension() {
        tip_until = 0;
        coalesce_n = 0;
        rereplay_floor = 0;
        ext_prior_tip = 0;
        defer_flush_wait_ms = 0;
        tip_hold_ms = 0;
        tip_hold_blocked = false;
        ext_deferred = false;
        ext_from = 0;
        ext_min_mismatch = 0;
    }
};

// Verification; all but the two digests are cleared with the episode's wire
// state.
struct PsxNetplayRbPost {
    bool post_sent;
    uint64_t post_ms;
    uint32_t post_tip;
    uint32_t post_core;
    uint32_t post_av;
    bool peer_post_known;
    uint32_t peer_post_core;
    uint32_t peer_post_av;
    bool post_wait_logged;
    rnet_rb_quorum post_quorum;
    uint32_t stale_post_log_tip;  // target + 1 of the last stale-POST line, 0 when none
};

// Baseline exchange and the resends of the episode's messages: the episode's
// wire state, cleared as a whole.
struct PsxNetplayRbBaseline {
    bool baseline_sent;
    uint32_t baseline_core;
    uint32_t baseline_av;
    uint32_t baseline_ext;
    bool baseline_quorum_complete;
    bool baseline_all_ready;
    uint32_t peer_baseline_core;
    uint32_t peer_baseline_av;
    uint32_t peer_baseline_ext;
    bool ready_ack_sent;
    uint64_t baseline_wait_ms;
    uint64_t baseline_burst_ms;
    uint64_t seal_rexmit_ms;
    uint64_t post_rexmit_ms;  // last RB_POST resend while verifying
    bool baseline_wait_logged;
    bool baseline_rexmit_logged;
    bool seal_rexmit_logged;
    bool seal_wait_logged;
    bool ready_timeout_logged;
    uint64_t begin_rexmit_ms;
    bool begin_rexmit_logged;
    rnet_rb_quorum baseline_quorum;
};

// Aborts, fork storms and the rewind quiet time after them.
struct PsxNetplayRbAborts {
    bool abort_from_peer;
    uint32_t abort_class = 1;
    uint32_t abort_tick;
    uint32_t abort_streak;
    uint32_t resim_diverge_sim;
    uint32_t resim_diverge_repeat;
    uint32_t baseline_fork_tick;
    uint32_t baseline_fork_repeat;
    uint32_t cooldown_until;
    uint32_t promote_sweep;
    uint32_t last_peer_abort_epoch = 0xFFFFFFFFu;  // the last peer ABORT acted on
};

// Movie windows: the settle and release machine, the desync hold and the
// platform non-determinism mode; cold reset.
struct PsxNetplayRbMedia {
    bool fmv_defer_on;
    uint32_t fmv_first;
    uint32_t fmv_last;
    uint32_t fmv_end;
    uint32_t settle_until;
    uint32_t dense_until;
    uint32_t unlock_grace;
    uint32_t confirm_streak;
    uint32_t confirm_high;
    bool desync_hold;
    uint64_t desync_hold_since;
    bool platform_nondet;
    uint32_t platform_pin;
    uint32_t platform_until;
    uint32_t platform_count;
    uint32_t platform_fork_tick;
    // Tick + 1 of the last media status, heal-hold and lockstep-extend lines
    // (0 when none): each prints at most once per tick.
    uint32_t fmv_media_log_sim;
    uint32_t heal_hold_log_sim;
    uint32_t lockstep_extend_log_sim;
};

// The post-movie heal; cold reset.
struct PsxNetplayRbHeal {
    uint32_t heal_sticky_until;
    uint32_t heal_fork;  // the tick the post-movie heal must walk past, 0 when none
    uint32_t heal_loop;
    uint32_t heal_mismatch;
    bool heal_kf_requested;
    bool heal_episode;
};

// Media keyframe transfers; the first three are cleared with the episode's
// wire state.
struct PsxNetplayRbMediaKf {
    bool media_kf_active;
    bool media_kf_ready;
    bool media_kf_wait;
    bool media_kf_probe_sent;
    uint32_t media_kf_probe_high;
    uint32_t kf_nosnap_log_load;  // load + 1 of the last MEDIA-KF no-snap line, 0 when none
};

// Boot digest gate; never reset by an episode. A cold reset keeps only the
// last differing pair seen.
struct PsxNetplayRbBootGate {
    bool dig0_synced;
    bool dig0_local_known;
    uint32_t dig0_local;
    bool dig0_peer_known;
    uint32_t dig0_peer;
    uint32_t dig0_rexmit_ms;
    uint32_t dig0_mismatch_since_ms;
    uint32_t dig0_mismatch_local;
    uint32_t dig0_mismatch_peer;
    bool dig0_wait_logged;
    bool dig0_mismatch_logged;
};

// The peer's RESOLVED announcements and the load chooser's gate on them:
// the lowest over the peer seats, and each seat's highest; our own last
// announcement and when it went out; the values of the chooser's last raise,
// commit-clamp, peer-clamp, media-keyframe walk and fork-cap bypass lines.
struct PsxNetplayRbResolve {
    uint32_t peer_resolved;
    uint32_t peer_resolved_by_seat[16];
    uint64_t resolved_stall_since_ms;
    bool resolved_stall_forced;
    bool resolved_gate_latched;
    uint32_t advertised_resolved;
    uint64_t advertise_ms;
    uint32_t logged_raise;
    uint32_t logged_commit_clamp;
    uint32_t logged_peer_clamp;
    uint32_t logged_kf_walk;
    uint32_t logged_fork_cap;
};

// Episode start and the intake of peers' BEGINs.
struct PsxNetplayRbEpisode {
    // The upper bits of the epoch ids issued here; when the running episode
    // started (host ms).
    uint32_t episode_counter;
    uint64_t seal_watch_ms;
    uint32_t episode_mismatch = 0xFFFFFFFFu;  // 0xFFFFFFFF when none
    uint32_t begin_refused_mismatch = 0xFFFFFFFFu;  // last "no confirmed snap" refusal
    uint32_t begin_refused_similar;                  // refusals of it not yet reported
    PsxNetplayRbBeginLog begin_log;
    // The highest load a peer refused as behind its frontier; the frontier
    // of a peer that refused as ahead (the next start loads there).
    uint32_t nack_floor;
    uint32_t peer_ahead_tick;
    bool peer_ahead_light;
    // The BEGIN that arrived while another episode ran.
    bool stash_begin_pending;
    bool stash_begin_logged;
    uint32_t stash_begin_epoch;
    uint32_t stash_begin_mismatch;
    uint32_t stash_begin_load;
    uint32_t stash_begin_target;
    int32_t stash_begin_slot;
    uint8_t stash_begin_flags;
    // The last logged follow refusal (epoch 0xFFFFFFFF: none) and the
    // identical ones since.
    uint32_t refuse_log_epoch = 0xFFFFFFFFu;
    uint32_t refuse_log_load;
    uint32_t refuse_similar;
    // The pair of the last tie-break WIN line and the identical decisions
    // since.
    uint32_t tiebreak_win_epoch;
    uint32_t tiebreak_win_peer_epoch;
    uint32_t tiebreak_win_repeats;
    bool seal_stash_logged;
};

// Following; cold reset. A peer's BEGIN whose load tick lies ahead of the
// local simulation, joined once the simulation passes it (replaying while the
// pump replays it), and the refusal the pump keeps resending.
struct PsxNetplayRbFollow {
    bool follow_join_pending;
    uint32_t follow_join_epoch;
    uint32_t follow_join_mismatch;
    uint32_t follow_join_load;
    uint32_t follow_join_target;
    uint32_t follow_join_slot;
    uint8_t follow_join_flags;
    bool follow_join_replaying;
    bool nack_pending;
    uint32_t nack_epoch;
    uint32_t nack_mismatch;
    uint32_t nack_load;
    int32_t nack_slot;
    uint32_t nack_sends;
};

// Peers' baselines that arrived before their episode, per seat, and the
// log-once flag of keeping one; cold reset.
struct PsxNetplayRbBaselineStashes {
    PsxNetplayRbBaselineStash baseline_stash[8];
    bool baseline_stash_logged;
};

// Each remote seat's highest tip seen; kept across episodes, cold reset.
struct PsxNetplayRbRemote {
    uint32_t owing_tip_high[8];
};

struct PsxNetplayRb {
    bool bound;
    PsxNetplayRbBinding binding;
    rnet_rb* rb;
    rbe_snap_ring* ring;

    PsxNetplayRbCadence snap;
    PsxNetplayRbSaves saves;
    PsxNetplayRbPending pending;
    PsxNetplayRbPin pin;
    PsxNetplayRbEpisodeLoad load;
    PsxNetplayRbCommit commit;
    PsxNetplayRbChain chain;
    PsxNetplayRbTipHold tip;
    PsxNetplayRbPost post;
    PsxNetplayRbBaseline baseline;
    PsxNetplayRbAborts aborts;
    PsxNetplayRbMedia media;
    PsxNetplayRbHeal heal;
    PsxNetplayRbMediaKf kf;
    PsxNetplayRbBootGate gate;
    PsxNetplayRbResolve resolve;
    PsxNetplayRbEpisode episode;
    PsxNetplayRbFollow follow;
    PsxNetplayRbBaselineStashes stash;
    PsxNetplayRbRemote remote;
};


// BEGIN flags (byte B of an RB_SYNC BEGIN).
constexpr uint8_t kRbBeginLightTip = 0x01;
constexpr uint8_t kRbBeginRereplay = 0x02;
constexpr uint8_t kRbBeginMediaKf = 0x04;

// Snapshot tunables, read from the environment once per process.
struct PsxNetplayRbTunables {
    uint32_t snap_interval_ticks;  // PSX_NET_SNAP_INTERVAL, 1..32, else 16
    uint32_t tip_dense;            // PSX_NET_SNAP_DENSE, 0..24, else 8
    uint32_t fmv_snap_interval;    // PSX_NET_FMV_SNAP_INTERVAL, 1..16, else 2 (keyframes on) or 4
    int media_kf_mode;             // PSX_NET_FMV_MEDIA_KF: 1 on, 0 off
    // The ownership chain's budgets; kRbTunableUnset where the driver's own
    // default (which depends on the delay or on media) holds.
    uint32_t chain_min_ahead;       // PSX_RB_CHAIN_MIN_AHEAD, 1..64
    uint32_t chain_max_hops;        // PSX_RB_CHAIN_MAX_HOPS, 0..64
    uint32_t chain_max_ticks;       // PSX_RB_CHAIN_MAX_TICKS, 1..512
    uint32_t chain_suppress_ticks;  // PSX_RB_CHAIN_SUPPRESS_TICKS, 0..256, else 48
    uint32_t chain_suppress_ms;     // PSX_RB_CHAIN_SUPPRESS_MS, 0..5000, else 800
};
constexpr uint32_t kRbTunableUnset = 0xFFFFFFFFu;

// Binds the driver to a match (null unbinds); the record is copied.
void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
// (Re)creates the snapshot ring and the bookkeeping for the bound session;
// a start always begins clean.
void psx_netplay_rb_start();
// Destroys both and returns the driver to its initial values.
void psx_netplay_rb_shutdown();
// Forgets every tick of the old machine after a cold boot; keeps the
// bookkeeping, the ring and the agreed watermark.
void psx_netplay_rb_cold_reset();
// 1 while a resimulation runs.
int psx_netplay_rb_is_resimulating();
// Boot digest gate: the tick-0 digests of both sides; the gate answers 1
// to hold admission until they match once. The mismatch clock is the host
// milliseconds since which the current differing pair has been seen, 0 when
// none or once synced.
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
int psx_netplay_rb_boot_dig0_gate();
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms();

// Loads and resume: applies a load the bookkeeping asked for (the machine
// restored and resynchronised, the PC made resumable); aborts an episode
// (three RB_SYNC aborts unless the peer caused it); verifies at the tip.
void try_apply_pending_load(CPUState* cpu);
void abort_episode(const char* reason);
void enter_verify_at_tip(uint32_t tip);
// Prints the CPU's digests split by register group ("fin", "abort" and
// "post" also dump the registers); the resimulation audit line of a tick.
void log_cpu_digest_split(const CPUState* cpu, const char* label);
void log_resim_tick_audit(uint32_t sim, const char* label);

// The driver's state and steps the session's admission, pump and frame
// finish call. Every query answers 0 without a running driver.
int psx_netplay_rb_active();  // an episode is active
int psx_netplay_rb_phase();
int psx_netplay_rb_load_pending();  // a load, resume or realignment waits
int psx_netplay_rb_realign_queued();  // a realignment load waits to be applied
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
uint32_t psx_netplay_rb_baseline_fork_cap();
uint32_t psx_netplay_rb_episode_count();  // spans committed so far
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_rtt_estimate_ms();
uint32_t psx_netplay_rb_snap_count();
// While holding at the tip: a set flag blocks the hold's quiet release.
// Returns whether the driver holds at the tip.
int psx_netplay_rb_tip_hold_block_quiet(int block);
// 1 when a peer's frame commit for the tick is stale during a re-replay.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest);
// 1 when a resimulated tick's core digest differed from the peer's and the
// episode was aborted for it.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_digest, uint32_t peer_digest);
int psx_netplay_rb_try_admit();  // the next replay tick may run
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_pump();
// The pump's second half, after the intake: resends, time-outs, the deferred
// JOIN and the tip hold's release.
void rb_pump_phase_duties();
void psx_netplay_rb_ownership_step();
// 1 when an episode was begun (or a running tip extension took the
// correction); a refusal is retried by the caller on a later frame. The slot
// is the corrected seat, -1 for none.
int psx_netplay_rb_begin_rewind(uint32_t mismatch, int slot);
// True for 300 ms after a tip-hold commit, while the peers may not know it.
bool post_tip_hold_holdoff_active();
// Suppresses rewinds until sim + ticks.
void arm_rewind_cooldown_ticks(uint32_t sim, uint32_t ticks, const char* reason);
// Moves the episode to awaiting its baselines and asks for the snapshot load;
// hands the peers' baselines stashed for this epoch to the exchange.
void enter_awaiting_baseline();
void apply_stashed_baseline();
void psx_netplay_rb_poll_replay_stall();
// Movie holds: the desync hold, the post-movie heal, a media keyframe
// transfer in flight.
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_settle_active();

// Steps of the episode protocol the loads hand over to: keeping the live
// state when a re-replay would reload exactly it; arming the re-replay after
// its load; withdrawing agreement evidence above a realigned tick.
bool tip_extend_keep_live(uint32_t tick);
bool pin_baseline_from_ring(uint32_t tick);
bool pin_baseline_from_cpu(uint32_t tick);
void maybe_send_baseline();
void maybe_enter_replay();
void abort_episode_realign(const char* reason);
void arm_rereplay_after_load(uint32_t tick);
void realign_invalidate_evidence(uint32_t tick);
void ownership_on_post_match(uint32_t target);
bool rb_arm_rows_ready(uint32_t tick);
void arm_replay_tick(uint32_t tick);

// ---- tip hold entry and the ownership chain ----
// Holds a verified episode at its tip: commits it, tells the peers, pins the
// tip. 0 without bookkeeping or when it refuses the hold.
int enter_tip_hold(uint32_t tip);
// Absorbs the inputs that arrived while holding, then re-replays from the
// first tick that needs it; 1 when a deferred re-replay was flushed.
int flush_tip_hold_deferred_rereplay();
// Commits the verified span and opens the next one without a tip hold; the
// begin's result, or whether a stashed BEGIN was followed (slot != 0).
int ownership_chain_next_span(uint32_t tip, uint32_t frontier);
// Ends ownership at the tip and returns to live play; with `suppress`, no
// new chain opens for a while.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* reason, bool suppress);
// Accepts a platform fork after a movie: every heal and non-determinism
// measure for it ends and inventing is unlocked.
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason);
// Refuses to follow a peer's episode, de-duplicating the log and the send.
void follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, const char* reason);
// The session's input of a slot at a sim tick promoted into the history
// (copied to out when given); 1 when promoted.
int host_promote_from_session(int slot, uint32_t tick, rnet_ih_entry* out);
// A seat's buttons on the wire at a sim tick, 0xFFFF when none are known.
uint16_t tip_hold_peek_buttons(int slot, uint32_t tick);
// 1 when a peer's wire input within the runway after the tip differs from
// its input at the tip.
int tip_hold_wire_pending_release(uint32_t tip);

// The driver's own steps shared by its files: frees the pinned baseline;
// restarts an episode's BASELINE and POST exchanges.
void rb_free_pin();
// Captures the machine (with `cpu` as its CPU state) for a pin, into the
// buffer a released pin left when there is one; false when the capture fails.
bool rb_capture_pin(const CPUState* cpu, uint8_t** bytes, size_t* size);
void rb_clear_episode_wire_state();

// Tip-hold commit, the local sealed rows sent to the peers, and the last
// tick through which every slot's input is confirmed, starting at t (t - 1
// when none; looks at most 128 ticks ahead).
void finalize_tip_hold();
void export_local_seals();
// Tip extension: 1 when the peer's announced commit ended our extension
// (abandoned or committed); the POST exchange started over; a re-replay of
// the episode from the snapshot at or below the tick before `mismatch`.
int maybe_abandon_tip_extend();
void clear_post_handshake();
void schedule_episode_rereplay(uint32_t mismatch);

// Baseline exchange: `count` copies of the local baseline (rate-limited
// unless a first ready copy); one received RB_BASELINE; the replay of a BEGIN
// stashed while busy.
void send_baseline_burst(int ready, int count, int log);
void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext);
void apply_stashed_begin();
// Steps of the episode start, following and abort this exchange calls.
void maybe_rexmit_begin();
bool rb_owing_seats_progressed(uint32_t seat_mask);
// A peer's RB_SYNC BEGIN: follow, extend the running episode's target,
// defer, stash, refuse or win the tie-break.
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags);
// A follow refusal (NACK) for a peer's episode, naming our frontier.
void send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, int32_t slot, int log);
// Realignment: a tick both peers can realign to; queuing the live load of
// it; ending the rewind cooldown; realigning to a peer's abort tick when
// sensible (true when a realignment was queued); the end of the last gap in
// the remote inputs after a tick, below the live tick (0 when none).
bool pick_realign_tip(uint32_t* out);
void schedule_live_realign(uint32_t tick, const char* reason);
void clear_rewind_cooldown(const char* reason);
// The platform non-determinism mode (keep live, stream keyframes), pinned at
// tip (0: none) for the fork; live is the live sim tick (0: use tip).
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
// The intake's realignment steps: honouring a peer's abort tick, and the
// end of a remote wire hole after a tick.
bool honor_peer_abort_realign(uint32_t tick, bool load_applied, const char* reason);
uint32_t remote_wire_hole_end_after(uint32_t tick, uint32_t live);
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t t);

// Requests a snapshot of the finished tick when its cadence wants one.
void psx_netplay_rb_request_snap(uint32_t tick);
// Takes the pending snapshot when a resumable PC exists, then a pending
// realignment load.
void psx_netplay_rb_poll(CPUState* cpu, uint32_t pc_hint);
// The last PC known to be a good basic-block start, or 0.
uint32_t psx_netplay_rb_sticky_bb_pc();
// After the guest reached a null PC during a top-level resume: 1 with the
// PC to continue at, else 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);
// A copy of src with pc cleared, for digests that must not depend on where
// the guest stopped; out (untouched when either is null).
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* src);
bool psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_top_level_resume_active();

// Resumable-PC rules: a PC the guest can be resumed at, the fixed wait-loop
// remap, the PC a snapshot stores (0 when none qualifies), and noting a good
// basic-block start.
bool rb_resume_pc_ok(uint32_t pc);
uint32_t rb_remap_sticky_pc(uint32_t pc);
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
void note_good_bb_pc(uint32_t pc);
// Media (24-bit display, MDEC within 8 frames, XA audio) is playing.
bool rb_fmv_media_active();

// The tunables, reading the environment on first use.
uint32_t snap_interval();
uint32_t tip_dense_window();
const PsxNetplayRbTunables* psx_netplay_rb_tunables();

// The driver's record, for queries and tests.
const PsxNetplayRb* psx_netplay_rb_view();
// The record for the driver's own files (emulation thread).
PsxNetplayRb* psx_netplay_rb_mut();

// ---- load-tick choice and agreed-watermark healing ----
// 1 with the snapshot tick to load for an episode at `mismatch`, 0 when no
// snapshot can be chosen.
int choose_load_tick_inner(uint32_t mismatch, uint32_t* out);
// The same, only during a post-movie heal with media keyframes on.
int choose_load_fork_cap_heal_bypass(uint32_t mismatch, uint32_t* out);
// Moves the agreed watermark back into the ring when it fell out of it.
int heal_agreed_watermark_if_aged_out();
void raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t newest, uint32_t interval, const char* label,
                                          uint32_t resolved);

// ---- fork recovery ----
// Restarts the persistence clock of a tracked fork; forgets it.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();

// ---- movie windows and media keyframes ----
// Advances the media, settle and release machine for the simulation tick.
void rb_fmv_tick_settle(uint32_t sim);
// A rewind must wait; the admission must not invent remote inputs (both run
// the settle machine and expire a due desync hold first).
bool rb_in_fmv_defer_rewind_window();
bool rb_in_fmv_lockstep_window();
// Ends a desync hold (reason may be null).
void rb_clear_fmv_desync_hold(const char* reason);
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
bool rb_post_fmv_heal_eligible();
// An episode touching the tick must not run, whatever the keyframe mode.
bool rb_fmv_tick_unsafe_for_episode(uint32_t tick);
bool rb_media_kf_enabled();
// The peer's keyframe (size, checksum) against our snapshot of the episode's
// load tick: 1 when it matches and was installed.
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
// Installs the ring's snapshot of the tick as the keyframe.
bool rb_media_kf_seal_local(uint32_t tick);
// A keyframe transfer completed (bytes null when none came): 1 when handled.
int psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, size_t size);
// Copies a keyframe into the pinned buffer and the ring at the tick.
bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, size_t size);

// ---- the driver's queries and steps the later parts of the driver bring ----
// Tip hold: absorbing a correction into the held tip.
int psx_netplay_rb_tip_extend(uint32_t mismatch, int slot);
// Movie windows and rewind quiet times.
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_post_fmv_heal_eligible();
void psx_netplay_rb_request_post_fmv_heal_kf();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_rewind_suppressed();
uint32_t psx_netplay_rb_take_promote_sweep();
// An episode at `mismatch` loading `load` should carry a media keyframe.
bool rb_want_heal_kf(uint32_t mismatch, uint32_t load);
// The agreed watermark advanced from hash confirmation (1 when it moved); a
// resolved tick announced to the peers.
int advance_agreed_watermark_from_hc(int unused);
void advertise_agreed_resolved(uint32_t tick);

// ---- resolution ----
// One peer seat's RESOLVED tick (also implied by a COMMIT or a refusal).
void apply_peer_resolved(int seat, uint32_t tick);
// A rewind loading `load` waits for the peers' RESOLVED ticks (500 ms at
// most unless a deep refusal latched the gate).
bool peer_resolved_gate_blocks(uint32_t load);
// The hash-confirmed tick when confirmation holds through it, else 0.
uint32_t hc_provable_through();

// Tests: the tunables are read from the environment again on next use.
void psx_netplay_rb_test_reread_env();
