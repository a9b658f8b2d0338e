// The host's ICE hub (one ICE agent per seated peer, signalled over the
// lobby) and the ICE agents it hands to a match. Single-threaded: the lobby
// client's thread updates the hub; an agent taken from it belongs to the
// caller.
#pragma once
#include <cstdint>

struct rnet_host_ice;
struct rnet_ice_agent;

inline constexpr int kRnetHostIceMaxPeers = 8;

// One peer of the hub: its player id and its seat.
struct rnet_host_ice_peer {
    const char* player_id;
    int32_t slot;
};

// A hub signal to one player (types 131 to 136); 0 when accepted.
using rnet_host_ice_signal_fn = int (*)(const char* player_id, int type, int flag, const char* text, void* user);
// A text message for the lobby server; 0 when accepted.
using rnet_host_ice_relay_fn = int (*)(const char* text, void* user);

struct rnet_host_ice_params {
    int32_t enabled;
    int32_t hosting;
    int32_t local_slot;
    const rnet_host_ice_peer* peers;
    int32_t peer_count;
    const char* stun_host;  // null: none
    uint16_t stun_port;
    const char* bind;  // null: any
    rnet_host_ice_signal_fn send_signal;
    rnet_host_ice_relay_fn send_relay;
    void* user;
};

struct rnet_host_ice_seat {
    int32_t seat;
    int32_t state;  // 4 connected, 5 failed, other values connecting
    char detail[64];
};

struct rnet_host_ice_report {
    int32_t role;  // 0 off, 1 host, 2 guest
    int32_t seat_count;
    int32_t connected;
    rnet_host_ice_seat seats[kRnetHostIceMaxPeers];
};

// 1 when the host ICE hub can run in this build.
int rnet_host_ice_available();

// Tests: what rnet_host_ice_available answers.
void rnet_host_ice_test_set_available(int available);

// 1 for the session signal types the hub exchanges (131 to 136).
int rnet_host_ice_sig_is_ours(int type);

// A zeroed hub, or null when none can run.
rnet_host_ice* rnet_host_ice_create();
// Disabled, or without peers: every agent is destroyed.
void rnet_host_ice_update(rnet_host_ice* hub, const rnet_host_ice_params* params);
void rnet_host_ice_destroy(rnet_host_ice** hub);
void rnet_host_ice_destroy_agent(rnet_ice_agent* agent);
// A hub signal from the server for the matching peer's agent; 0, or -1.
int rnet_host_ice_push_signal(rnet_host_ice* hub, const char* player_id, int slot, int type, int flag,
                              const char* text);
// A null hub gives an all-zero report.
void rnet_host_ice_status(const rnet_host_ice* hub, rnet_host_ice_report* out);
// That peer's completed agent, detached from the hub; null while it has not
// completed.
rnet_ice_agent* rnet_host_ice_take_completed(rnet_host_ice* hub, const char* player_id);
