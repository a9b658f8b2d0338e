// The ICE round-trip probe: one ICE agent to one peer in a waiting room,
// signalled through the lobby, that measures the round trip over the path
// ICE selects. Single-threaded: the lobby client's thread owns it.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kRnetIceSignalText = 2048;

struct rnet_ice_rtt;

// One signal between the two agents.
struct rnet_ice_signal {
    int32_t kind;
    int32_t flag;
    char text[kRnetIceSignalText];
};

struct rnet_ice_agent_config {
    const char* stun_host;
    uint16_t stun_port;
    const char* turn_host;  // null: no TURN server
    uint16_t turn_port;
    const char* turn_username;
    const char* turn_password;
    const char* local_address;  // null: any
    uint16_t local_port;        // 0: any
    uint8_t controlling;
    uint8_t relay_only;
};

using rnet_ice_rtt_emit_fn = void (*)(const rnet_ice_signal* signal, void* user);

// Creates the agent and starts gathering; 0, or -1 with no probe.
int rnet_ice_rtt_open(rnet_ice_rtt** out, const rnet_ice_agent_config* config, rnet_ice_rtt_emit_fn emit, void* user);
void rnet_ice_rtt_close(rnet_ice_rtt** probe);
int rnet_ice_rtt_push_signal(rnet_ice_rtt* probe, const rnet_ice_signal* signal);
void rnet_ice_rtt_pump(rnet_ice_rtt* probe);
// The agent state 0..5; 0 without a probe.
int rnet_ice_rtt_state(const rnet_ice_rtt* probe);
// The smallest measured round trip in ms, or -1.
int rnet_ice_rtt_ms(const rnet_ice_rtt* probe);
// "host", "srflx", "prflx", "relay", "failed", "pending", or "none" without
// a probe.
void rnet_ice_rtt_selected_path(const rnet_ice_rtt* probe, char* buf, std::size_t size);
// "idle", "gathering", "connecting", "connected", "completed", "failed", or
// "unknown".
const char* rnet_ice_state_name(int state);
