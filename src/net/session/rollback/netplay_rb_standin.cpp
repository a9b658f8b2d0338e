// Least rollback driver: a rollback match binds and starts it, but it takes
// no snapshots and never rewinds, so it never resimulates, no episode or load
// is ever pending, no movie hold is on and its boot digest gate never sees a
// mismatch.
#include "net/session/rollback/netplay_rb.h"

namespace {
PsxNetplayRbBinding s_binding;
int s_bound = 0;
}  // namespace

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    s_binding = binding ? *binding : PsxNetplayRbBinding{};
    s_bound = binding ? 1 : 0;
}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}
int psx_netplay_rb_is_resimulating() { return 0; }
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }
int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_phase() { return 0; }
int psx_netplay_rb_load_pending() { return 0; }
int psx_netplay_rb_try_admit() { return 0; }
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_pump() {}
void psx_netplay_rb_ownership_step() {}
void psx_netplay_rb_request_snap(uint32_t) {}
void psx_netplay_rb_poll(CPUState*, uint32_t) {}
void psx_netplay_rb_begin_rewind(uint32_t, int) {}
void psx_netplay_rb_poll_replay_stall() {}
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
