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

// The driver's state. Flags are 0/1, ticks simulation ticks, "ms" readings
// of the host monotonic clock. Initial values are 0 but for the -1 epochs,
// abort_class 1 and the tunables.
struct PsxNetplayRb {
    bool bound;
    PsxNetplayRbBinding binding;
    rnet_rb* rb;
    rbe_snap_ring* ring;

    // Snapshot cadence.
    bool snap_pending;
    uint32_t snap_pending_tick;
    uint32_t resim_snap_high;
    uint32_t dense_ticks[kRbDenseMax];
    uint32_t dense_head;
    uint32_t dense_count;
    uint32_t fmv_snap_high;
    PsxNetplayRbSnapAudit snap_audit[kRbSnapAuditMax];
    uint32_t snap_audit_head;
    uint32_t snap_audit_count;
    bool logged_save_ok;
    bool logged_save_failed;
    bool logged_save_deferred;
    bool logged_save_dropped;
    uint32_t sticky_pc;

    // Loads and resume.
    bool load_pending;
    uint32_t pending_load_tick;
    bool resume_pending;
    uint32_t resume_pc;
    bool episode_load_applied;
    uint32_t episode_load_tick;
    bool realign_load;
    bool rereplay_load;
    bool skip_snap_pin;
    bool pin_valid;
    uint32_t pin_tick;
    uint8_t* pin_bytes;
    size_t pin_size;
    uint64_t replay_watch_ms;

    // Commit and abort.
    bool agreed_valid;
    uint32_t agreed;
    uint32_t last_commit_through;
    uint32_t commit_count;
    int64_t last_commit_epoch;
    uint64_t commit_ms;
    bool abort_from_peer;
    uint32_t abort_class;
    uint32_t abort_tick;
    bool episode_pin_agreed;

    // Tip hold and extension.
    uint32_t tip_until;
    uint32_t coalesce_n;
    uint32_t ext_prior_tip;
    int64_t peer_commit_epoch;
    uint32_t peer_commit_tick;
    bool ext_deferred;
    uint32_t ext_from;
    uint32_t ext_min_mismatch;
    bool tip_hold_blocked;
    bool stash_begin_pending;
    bool stash_begin_logged;
    uint32_t stash_begin_epoch;
    uint64_t replay_ticks;
    uint64_t replay_ticks_total;

    // Verification.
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
    rnet_rb_quorum baseline_quorum;

    // FMV, media keyframes and healing.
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
    uint32_t cooldown_until;
    uint32_t promote_sweep;
    uint32_t heal_sticky_until;
    bool heal_fork;
    uint32_t heal_loop;
    uint32_t heal_mismatch;
    bool heal_kf_requested;
    bool media_kf_active;
    bool media_kf_ready;
    bool media_kf_wait;
    uint32_t media_kf_probe_high;
    bool heal_episode;
    uint32_t fork_cap;

    // The peer's RESOLVED announcements and the load chooser's gate on them.
    uint32_t peer_resolved;
    uint64_t resolved_stall_since_ms;
    bool resolved_stall_forced;
    bool resolved_gate_latched;
    // Values of the chooser's last raise, commit-clamp, peer-clamp,
    // media-keyframe walk and fork-cap bypass lines.
    uint32_t logged_raise;
    uint32_t logged_commit_clamp;
    uint32_t logged_peer_clamp;
    uint32_t logged_kf_walk;
    uint32_t logged_fork_cap;
};

// Snapshot tunables, read from the environment once per process.
struct PsxNetplayRbTunables {
    uint32_t snap_interval_ticks;  // PSX_NET_SNAP_INTERVAL, 1..32, else 16
    uint32_t tip_dense;            // PSX_NET_SNAP_DENSE, 0..24, else 8
    uint32_t fmv_snap_interval;    // PSX_NET_FMV_SNAP_INTERVAL, 1..16, else 2 (keyframes on) or 4
    int media_kf_mode;             // PSX_NET_FMV_MEDIA_KF: 1 on, 0 off
};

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
// Host milliseconds since which the boot digest gate has seen the peers
// disagree, 0 when it has not.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms();

// The driver's state and steps the session's admission, pump and frame
// finish call.
int psx_netplay_rb_active();  // an episode is active
int psx_netplay_rb_phase();
int psx_netplay_rb_load_pending();
int psx_netplay_rb_try_admit();  // the next replay tick may run
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_pump();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_begin_rewind(uint32_t tick, int multi_seat);
void psx_netplay_rb_poll_replay_stall();
// Movie holds: the desync hold, the post-movie heal, a media keyframe
// transfer in flight.
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_media_kf_busy();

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

// ---- the driver's queries and steps the later parts of the driver bring ----
// Tip hold: the target of the episode (0 without one), the tip runway, the
// invent slack past the held tip, the start of a deferred re-replay (0 none),
// absorbing a correction into the held tip, a quiet block of the tip.
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_tip_extend(uint32_t mismatch, int slot);
int psx_netplay_rb_tip_hold_block_quiet(int flag);
// Frame commits: a peer commit to drop, a resimulation that caused a digest
// mismatch aborted (1), the baseline fork cap, the boot digest gate's notes.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t peer_digest);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local_digest, uint32_t peer_digest);
uint32_t psx_netplay_rb_baseline_fork_cap();
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
// Movie windows and rewind quiet times.
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_post_fmv_heal_eligible();
void psx_netplay_rb_request_post_fmv_heal_kf();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_rewind_suppressed();
uint32_t psx_netplay_rb_take_promote_sweep();
// An episode at `mismatch` loading `load` should carry a media keyframe.
bool rb_want_heal_kf(uint32_t mismatch, uint32_t load);
// The agreed watermark advanced from hash confirmation; a resolved tick
// announced to the peers.
int advance_agreed_watermark_from_hc(int unused);
void advertise_agreed_resolved(uint32_t tick);
// Tests: the tunables are read from the environment again on next use.
void psx_netplay_rb_test_reread_env();
