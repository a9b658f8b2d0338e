// Least ICE round-trip probe: no ICE agent is in this build, so a probe never
// opens and every query answers as for no probe.
#include <cstdio>

#include "net/transport/rnet_ice_rtt.h"

int rnet_ice_rtt_open(rnet_ice_rtt** out, const rnet_ice_agent_config*, rnet_ice_rtt_emit_fn, void*) {
    if (out) *out = nullptr;
    return -1;
}
void rnet_ice_rtt_close(rnet_ice_rtt** probe) {
    if (probe) *probe = nullptr;
}
int rnet_ice_rtt_push_signal(rnet_ice_rtt*, const rnet_ice_signal*) { return -1; }
void rnet_ice_rtt_pump(rnet_ice_rtt*) {}
int rnet_ice_rtt_state(const rnet_ice_rtt*) { return 0; }
int rnet_ice_rtt_ms(const rnet_ice_rtt*) { return -1; }
void rnet_ice_rtt_selected_path(const rnet_ice_rtt*, char* buf, std::size_t size) {
    if (buf && size) std::snprintf(buf, size, "%s", "none");
}
const char* rnet_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state < 6 ? kNames[state] : "unknown";
}
