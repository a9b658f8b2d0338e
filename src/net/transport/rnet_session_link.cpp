// Giving a session its link: a LAN socket towards one peer or a LAN hub
// socket, from which the pump greets at once. This build has no ICE agent,
// so every ICE start and adoption is refused and the session keeps the link
// it had.
#include "net/transport/rnet_session.h"

namespace {

int lan_started(rnet_session* s, int result) {
    if (result != 0) return -1;
    s->link_state = RNET_LINK_GREETING;
    s->last_hello_ms = 0;
    return 0;
}

}  // namespace

int rnet_session_start_lan(rnet_session* s, const char* bind_text, const char* peer_text) {
    if (!s) return -1;
    return lan_started(s, rnet_transport_start_lan(&s->transport, bind_text, peer_text));
}

int rnet_session_start_lan_hub(rnet_session* s, const char* bind_text) {
    if (!s) return -1;
    return lan_started(s, rnet_transport_start_lan_hub(&s->transport, bind_text));
}

int rnet_session_start_ice(rnet_session*, const RNetIceConfig*) { return -1; }

int rnet_session_start_ice_hub(rnet_session*, const RNetIceConfig*, uint32_t) { return -1; }

int rnet_session_start_ice_hub_adopt(rnet_session*, const rnet_session_hub_entry*, int) { return -1; }

int rnet_session_adopt_ice_agent(rnet_session*, rnet_ice_agent*) { return -1; }
