// Least synced savestates: there is never a session, so no side is the host
// and no synced request is ever queued.
#include "net/netplay_services.h"

int psx_netplay_is_host() { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
// No session, so no rollback snapshot to follow.
void psx_netplay_on_rb_snap_loaded() {}
