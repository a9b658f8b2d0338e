// Least CD-command bisect window: there is no desync investigation to open
// it, unless a test says so; it only ever opens inside a session. The bisect
// is off, so a finished tick logs nothing.
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"

namespace {
int s_test_open = 0;
}

void netplay_test_set_cd_bisect(int open) { s_test_open = open ? 1 : 0; }
int psx_netplay_cd_bisect_active(const char*) { return s_test_open && psx_netplay_active() ? 1 : 0; }
void np_cd_bisect_tick(uint32_t) {}
