// Least rollback resume: no rollback flush is ever pending and the tip never
// holds.
#include "net/netplay_services.h"

void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
