// Least rollback presentation state: the driver does not rewind yet, so
// there is no frontier.
#include "net/netplay_services.h"

uint32_t psx_netplay_rb_confirmed_remaining() { return 0; }
