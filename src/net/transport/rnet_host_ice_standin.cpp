// Least host ICE hub: no ICE agent is in this build, so the hub is not
// available unless a test says otherwise, none can be created and nothing
// completes; offers that depend on it (the relay over ICE in match caps) stay
// off, and a launch that needs its agents is refused.
#include "net/transport/rnet_host_ice.h"

namespace {
int s_available = 0;
}  // namespace

int rnet_host_ice_available() { return s_available; }

void rnet_host_ice_test_set_available(int available) { s_available = available ? 1 : 0; }

int rnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136 ? 1 : 0; }

rnet_host_ice* rnet_host_ice_create() { return nullptr; }
void rnet_host_ice_update(rnet_host_ice*, const rnet_host_ice_params*) {}
void rnet_host_ice_destroy(rnet_host_ice** hub) {
    if (hub) *hub = nullptr;
}
void rnet_host_ice_destroy_agent(rnet_ice_agent*) {}
int rnet_host_ice_push_signal(rnet_host_ice*, const char*, int, int, int, const char*) { return -1; }
void rnet_host_ice_status(const rnet_host_ice*, rnet_host_ice_report* out) {
    if (out) *out = rnet_host_ice_report{};
}
rnet_ice_agent* rnet_host_ice_take_completed(rnet_host_ice*, const char*) { return nullptr; }
