// Least frame barrier, catch-up and diagnostics of a match: a running match
// is never held or paced here, and its views are empty.
#include "net/netplay_services.h"

void netplay_barrier_admit(int) {}
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
void psx_netplay_diag_snapshot(PsxNetplayDiag* out) {
    if (out) *out = PsxNetplayDiag{};
}
void psx_netplay_admit_wait_info(char* stall, size_t stall_size, uint32_t* tick, int* remote_lead) {
    if (stall && stall_size) stall[0] = 0;
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
}
