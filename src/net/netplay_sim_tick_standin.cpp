// Least rollback presentation state: no session, so there is no simulation
// tick, no frontier and no movie media.
#include "net/netplay_services.h"

uint32_t psx_netplay_sim_tick() { return 0; }
uint32_t psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
