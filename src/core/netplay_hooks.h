// Netplay session state read by the machine core, the GTE, the GPU and
// savestates; the net area defines it. Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

// 1 while a netplay session exists and is active.
int psx_netplay_active();
// Lets the session exchange its messages while the guest waits.
void psx_netplay_pump();
// 1 while a rollback resimulation runs.
int psx_netplay_is_resimulating();
// Simulation tick of the session (0 and 0xFFFFFFFF: none), frames left to
// the rollback frontier, and whether movie media is playing.
uint32_t psx_netplay_sim_tick();
// 1 while the CD-command bisect window of a desync investigation is open.
int psx_netplay_cd_bisect_active(const char* tag);
uint32_t psx_netplay_rb_confirmed_remaining();
int psx_netplay_rb_fmv_media_active();
// Guest pc remembered by the rollback driver, or 0.
uint32_t psx_netplay_rb_sticky_bb_pc();
// Takes or applies a rollback snapshot when one is due.
void psx_netplay_poll_snap(CPUState* cpu, uint32_t resume_hint);
// After the top-level dispatch returned during a rollback resume: 1 with a
// dispatchable resume PC, or 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out);
// 1 while the self-check resimulates.
int psx_selfcheck_resim_active();
// Forgets the local view a render pass drew for this player.
void psx_netplay_local_view_clear();
// Determinism self-check mode and its per-check hook.
int psx_selfcheck_enabled();
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_hint);
// 1 while the self-check resimulates and so owns the ports' input.
int psx_selfcheck_input_locked();
// 1 when the start-button consumer diagnostics are on (PSX_START_CONSUMER=1).
int psx_start_consumer_enabled();

// Savestates during a session: 1 on the host.
int psx_netplay_is_host();
