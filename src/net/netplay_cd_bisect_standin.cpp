// Least CD-command bisect window: there is no desync investigation to open
// it, unless a test says so; it only ever opens inside a session.
#include "net/netplay_services.h"

namespace {
int s_test_open = 0;
}

void netplay_test_set_cd_bisect(int open) { s_test_open = open ? 1 : 0; }
int psx_netplay_cd_bisect_active(const char*) { return s_test_open && psx_netplay_active() ? 1 : 0; }
