// The rollback driver as the session's start, shutdown and queries see it.
// Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"
#include "net/transport/rnet_hc.h"
#include "net/transport/rnet_input.h"

// What the driver reads and calls of the running match.
struct PsxNetplayRbBinding {
    void* match;
    CPUState** cpu;
    rnet_ih* history;
    rnet_hc* hc;
    uint32_t* integrity;  // two words
    int32_t* seat_count;
    int32_t* local_slot;
    int32_t* input_delay;
    void (*publish_hist)(uint32_t tick);  // settled pads of the history to the ports
    // One slot's pad of a frame, as input-history fields (axes 0 and 1 are
    // the sampled byte - 128).
    void (*apply_frame_slot)(int slot, uint32_t tick, uint16_t buttons, int8_t axis0, int8_t axis1, uint8_t mode,
                             uint8_t axis2, uint8_t axis3);
};

// Binds the driver to a match (null unbinds); the record is copied.
void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
// Forgets everything a previous match left, for the next one.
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
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t resume_hint);
void psx_netplay_rb_begin_rewind(uint32_t tick, int multi_seat);
void psx_netplay_rb_poll_replay_stall();
// Movie holds: the desync hold, the post-movie heal, a media keyframe
// transfer in flight.
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_sticky();
int psx_netplay_rb_media_kf_busy();
