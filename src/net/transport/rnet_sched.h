// The pacing scheduler: once per simulated tick it tells the rollback
// admission whether to run the tick now or hold it, and for every remote
// input that has not arrived whether to wait a little longer or to invent a
// prediction. It also keeps the input delay in step with the session and
// adjusts it from what it measures, and slows a peer that runs ahead.
//
// One process-wide instance, bound to the emulator side's state through its
// gates; single thread (the emulation thread), not reentrant. Times are the
// now gate's 32-bit milliseconds, compared as wrapping differences.
#pragma once
#include <cstdint>

struct rnet_session;
struct rnet_session_stats;

// Every gate takes the binding's user data first; a null gate reads as 0,
// "no" or an empty text.
struct rnet_sched_gates {
    uint32_t (*now_ms)(void* user);
    uint32_t (*rtt_ms)(void* user);
    int (*episode_active)(void* user);
    int (*tip_holding)(void* user);
    int (*lockstep_no_invent)(void* user);
    const char* (*lockstep_stall_tag)(void* user);
    int (*media_active)(void* user);
    int (*desync_hold)(void* user);
    // Non-zero holds the tick; *reason may name why.
    int (*pre_admit_hold)(void* user, uint32_t sim, uint32_t wire, const char** reason);
    uint32_t (*episode_count)(void* user);
    uint32_t (*replay_ticks_total)(void* user);
};

struct rnet_sched_binding {
    rnet_session** session;      // may be null or point to null
    int32_t* input_delay;        // D; written when the committed delay changes
    int32_t* prediction_window;  // P as configured
    int32_t* local_slot;         // slot 0 is the host
    uint32_t relay;              // the link runs through a relay
    int32_t* rollback_min_delay; // optional: raises a committed 2 to 3
    void* user;
    rnet_sched_gates gates;
};

// Copies the binding (null clears it) and zeroes the state.
void rnet_sched_bind(const rnet_sched_binding* binding);
// Zeroes the state for a new session on the same binding.
void rnet_sched_reset_session();

// 1 for real-delay consumption (tick T plays wire tick T), 0 for zero-delay.
int rnet_sched_real_delay_enabled();
uint32_t rnet_sched_wire_for_sim(uint32_t sim);
// Adopts the session's committed delay into D.
void rnet_sched_sync_delay_from_session();

// 1 holds the tick, 0 goes on.
int rnet_sched_pre_admit(uint32_t sim, uint32_t wire, const rnet_session_stats* stats);
// 1 waits (the tick is held), 0 invents this slot's input; *reason names the
// stall or the invention.
int rnet_sched_on_remote_miss(int slot, uint32_t sim, uint32_t wire, const rnet_session_stats* stats,
                              int prediction_window, const char** reason);
void rnet_sched_note_remote_hit();
void rnet_sched_post_admit(int invented);

// A rollback episode ended: the cushion is rebuilt before inventing again.
void rnet_sched_note_episode_boundary();
void rnet_sched_timesync_on_episode_boundary();
void rnet_sched_arm_absurd_invent_catchup();
void rnet_sched_note_mispredict(uint32_t age_ticks);

void rnet_sched_set_admit_stall(const char* tag);
void rnet_sched_clear_admit_stall();
const char* rnet_sched_admit_stall_tag();

// Rereads the environment switches (cached per process); for tests that
// change them between cases.
void rnet_sched_reload_switches();
