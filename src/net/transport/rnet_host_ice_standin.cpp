// Least host ICE hub: no ICE agent is in this build, so the hub is not
// available unless a test says otherwise; offers that depend on it (the
// relay over ICE in match caps) stay off.
#include "net/transport/rnet_host_ice.h"

namespace {
int s_available = 0;
}  // namespace

int rnet_host_ice_available() { return s_available; }

void rnet_host_ice_test_set_available(int available) { s_available = available ? 1 : 0; }

int rnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136 ? 1 : 0; }
