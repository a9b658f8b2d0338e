// ICE links to one peer: the agent's configuration and the signal record it
// exchanges through the lobby. Least ICE agent: this build has no ICE library,
// so no agent is ever created; sessions refuse every ICE start and adoption
// (src/net/transport/rnet_session_link.cpp) and only these records exist.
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

constexpr int kRnetIceSignalText = 2048;

// Kinds: 1 local description, 2 remote description, 3 local candidate, 4
// remote candidate, 5 end of candidates, 6 offerer switch.
struct rnet_ice_signal {
    uint32_t kind;
    uint8_t generation;
    uint8_t slot;  // 255 from the agent; a hub writes the guest's slot
    char text[kRnetIceSignalText];
};
