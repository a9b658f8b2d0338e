// The configuration a peer session's ICE link starts from. Least ICE agent
// of the session: sessions refuse every ICE start and adoption
// (src/net/transport/rnet_session_link.cpp), so only this record exists; the
// signal record is the lobby's (net/transport/rnet_ice_rtt.h).
#pragma once
#include <cstdint>

// The agent copies what it needs; the caller's texts may go afterwards. A
// TURN server counts only with a host and both user and password present.
struct RNetIceConfig {
    const char* stun_host;  // null or empty: no STUN server
    uint16_t stun_port;     // 0: 3478
    const char* turn_host;
    uint16_t turn_port;  // 0: 3478
    const char* turn_user;
    const char* turn_pass;
    const char* bind_address;  // null or empty: any
    uint16_t local_port;       // 0: any
    uint8_t offerer;
    uint8_t force_relay;  // relayed candidates only
};
