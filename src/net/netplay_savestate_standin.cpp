// Least synced savestates: no synced request is ever queued, so a match
// leaves savestates to the savestate service.
#include "net/netplay_services.h"

int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
