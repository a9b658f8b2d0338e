// Least rollback resume and coordinated load barrier: no rollback flush is
// ever pending, the tip never holds and no load barrier is entered.
#include "net/netplay_services.h"

void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
