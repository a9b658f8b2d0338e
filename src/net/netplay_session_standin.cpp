// Least netplay session: there is never a session.
#include "net/netplay_services.h"

int psx_netplay_active() { return 0; }
void psx_netplay_pump() {}
int psx_netplay_is_resimulating() { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc() { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
void psx_netplay_finish_frame() {}
void netplay_barrier_admit(int) {}
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
void psx_netplay_catchup_consume_frame() {}
int psx_netplay_in_load_barrier() { return 0; }
uint32_t psx_netplay_sim_tick() { return 0; }
