// Least rollback replay count: no rollback exists, so nothing is replayed.
#include "net/netplay_services.h"

uint64_t psx_netplay_rb_take_replay_ticks() { return 0; }
