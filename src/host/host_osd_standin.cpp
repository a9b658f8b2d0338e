// Least on-screen message service: there is no game window yet, so a message
// has nowhere to appear.
#include "host/host_osd.h"

void host_osd_push(const char*, int) {}

void host_osd_set_rec(int) {}
