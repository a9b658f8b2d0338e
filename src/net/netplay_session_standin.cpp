// Least netplay session: there is never a session, unless a test says so.
#include "net/netplay_services.h"

#include "core/netplay_hooks.h"

namespace {
int s_test_active = 0;
}

void netplay_test_set_active(int active) {
    s_test_active = active ? 1 : 0;
    psx_netplay_set_engaged(s_test_active);
}
int psx_netplay_active() { return s_test_active; }
int psx_netplay_is_resimulating() { return 0; }
void psx_netplay_finish_frame() {}
void netplay_barrier_admit(int) {}
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
void psx_netplay_catchup_consume_frame() {}
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
void psx_netplay_diag_snapshot(PsxNetplayDiag* out) {
    if (out) *out = PsxNetplayDiag{};
}
void psx_netplay_admit_wait_info(char* stall, size_t stall_size, uint32_t* tick, int* remote_lead) {
    if (stall && stall_size) stall[0] = 0;
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
}
uint32_t psx_netplay_resolved_through() { return 0; }
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    if (tick) *tick = 0;
    if (local_hash) *local_hash = 0;
    if (remote_hash) *remote_hash = 0;
    return 0;
}
