// Least episode side of the rollback driver: it never rewinds, so no episode
// or load is ever pending, nothing is admitted for replay and no movie hold
// is on.
#include "net/session/rollback/netplay_rb.h"

int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_phase() { return 0; }
int psx_netplay_rb_load_pending() { return 0; }
int psx_netplay_rb_try_admit() { return 0; }
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_pump() {}
void psx_netplay_rb_ownership_step() {}
void psx_netplay_rb_begin_rewind(uint32_t, int) {}
void psx_netplay_rb_poll_replay_stall() {}
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
