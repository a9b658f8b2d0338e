// Least episode side of the rollback driver: no episode is ever begun,
// followed or committed, so nothing is sealed or baselined, no movie hold
// is on, and a load hands over to steps that have nothing to do.
#include "net/session/rollback/netplay_rb.h"

void psx_netplay_rb_pump() {}
void psx_netplay_rb_ownership_step() {}
void psx_netplay_rb_begin_rewind(uint32_t, int) {}
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }

bool tip_extend_keep_live(uint32_t) { return false; }
bool pin_baseline_from_ring(uint32_t) { return false; }
bool pin_baseline_from_cpu(uint32_t) { return false; }
void maybe_send_baseline() {}
void maybe_enter_replay() {}
// Without realignment an abort is all that is left.
void abort_episode_realign(const char* reason) { abort_episode(reason); }
void arm_rereplay_after_load(uint32_t) {}
void realign_invalidate_evidence(uint32_t) {}
void ownership_on_post_match(uint32_t) {}
bool rb_arm_rows_ready(uint32_t) { return false; }
void arm_replay_tick(uint32_t) {}
