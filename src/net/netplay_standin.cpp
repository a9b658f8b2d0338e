// Least netplay: no session ever runs.
#include "net/netplay_services.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
}
