// One ICE link to one peer: candidate gathering, STUN and TURN, checks and
// the selected pair are the ICE backend's (rnet_ice_backend.h); the agent
// turns its callbacks into queues the pumping thread drains, turns its local
// description and candidates into signals, confines the link to TURN relays
// when asked, and reports state and path. The backend's thread writes the
// state and the queues; everything else runs on the owner's thread.
#pragma once
#include <cstddef>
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

inline constexpr std::size_t kRnetIceSignalText = 2048;

// Kinds: 1 local description (emitted), 2 remote description (pushed), 3 local
// candidate (emitted), 4 remote candidate (pushed), 5 end of candidates
// (both), 6 offerer switch (pushed; generation non-zero makes an offerer).
struct rnet_ice_signal {
    uint32_t kind;
    uint8_t generation;  // carried through; the hub's ICE generation
    uint8_t slot;        // 255 from the agent; a hub bridge writes the guest's slot
    char text[kRnetIceSignalText];
};

struct rnet_ice_agent;

using rnet_ice_emit_fn = void (*)(const rnet_ice_signal* signal, void* user);

// States, as the backend numbers them.
enum : uint32_t {
    RNET_ICE_IDLE = 0,
    RNET_ICE_GATHERING = 1,
    RNET_ICE_CONNECTING = 2,
    RNET_ICE_CONNECTED = 3,
    RNET_ICE_COMPLETED = 4,
    RNET_ICE_FAILED = 5,
};

inline constexpr int kRnetIceRingSlots = 256;
inline constexpr int kRnetIceMaxDatagram = 2048;

// Null when the configuration is null or the backend refuses it. Does not
// gather yet.
rnet_ice_agent* rnet_ice_agent_create(const RNetIceConfig* config, rnet_ice_emit_fn emit, void* user);
void rnet_ice_agent_destroy(rnet_ice_agent* agent);
// An offerer, or an agent that already took the remote description, gathers
// now; otherwise gathering waits for the remote description. 0 or -1.
int rnet_ice_agent_start_gathering(rnet_ice_agent* agent);
// Emits the queued local candidates and the end of gathering.
void rnet_ice_agent_poll(rnet_ice_agent* agent);
void rnet_ice_agent_push_signal(rnet_ice_agent* agent, const rnet_ice_signal* signal);
void rnet_ice_agent_set_emit(rnet_ice_agent* agent, rnet_ice_emit_fn emit, void* user);
// The length, or -1 outside connected and completed or when refused.
int rnet_ice_agent_send(rnet_ice_agent* agent, const void* data, std::size_t length);
// 0 and the oldest datagram (cut to the capacity, consumed whole), or -1.
int rnet_ice_agent_recv(rnet_ice_agent* agent, void* buffer, std::size_t capacity, std::size_t* out_length);
int rnet_ice_agent_recv_at(rnet_ice_agent* agent, void* buffer, std::size_t capacity, std::size_t* out_length,
                           uint64_t* out_ms);
uint32_t rnet_ice_agent_recv_drops(rnet_ice_agent* agent);
uint32_t rnet_ice_agent_state(const rnet_ice_agent* agent);
// "idle", "gathering", "connecting", "connected", "completed", "failed", or
// "unknown".
const char* rnet_ice_state_name(int state);
void rnet_ice_agent_freeze(rnet_ice_agent* agent);
int rnet_ice_agent_is_frozen(const rnet_ice_agent* agent);
int rnet_ice_agent_has_turn(const rnet_ice_agent* agent);
int rnet_ice_agent_is_force_relay(const rnet_ice_agent* agent);
int rnet_ice_agent_relay_fallback_done(const rnet_ice_agent* agent);
void rnet_ice_agent_mark_relay_fallback_done(rnet_ice_agent* agent);
// 1 when remote candidates were seen and none had a public IPv4 address.
int rnet_ice_agent_remote_only_private(const rnet_ice_agent* agent);
// 0 when restarted into force relay; -1 without TURN, when already done, or
// when the backend refuses.
int rnet_ice_agent_restart_force_relay(rnet_ice_agent* agent);
// The selected path kind ("host", "srflx", "prflx", "relay", "unknown") and
// the selected addresses; every output may be null and is emptied first.
void rnet_ice_agent_selected_info(rnet_ice_agent* agent, char* path, std::size_t path_cap, char* local,
                                  std::size_t local_cap, char* remote, std::size_t remote_cap);

// Description text under force relay: non-relay candidate lines dropped,
// every line ending in LF. 0, or -1 when the result would pass 4094
// characters.
int rnet_ice_strip_non_relay(const char* in, char* out, std::size_t cap);
