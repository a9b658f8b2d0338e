// Least rollback presentation state: the driver never rewinds, so there is
// no frontier, and it watches no movie media.
#include "net/netplay_services.h"

uint32_t psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
