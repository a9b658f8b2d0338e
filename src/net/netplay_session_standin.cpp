// Least rollback resume: no rollback flush is ever pending; the tip holds
// while the bookkeeping says so.
#include "net/netplay_services.h"
#include "net/session/rollback/netplay_rb.h"

void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return rnet_rb_is_tip_holding(psx_netplay_rb_view()->rb) ? 1 : 0; }
