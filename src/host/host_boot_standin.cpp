// Least netplay service of the host boot: the local viewport's display
// aspect belongs to the netplay launch glue, which is not in this build.
#include "host/host_boot.h"

void apply_netplay_local_viewport_aspect(int) {}
