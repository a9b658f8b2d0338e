// The host's ICE hub (one ICE agent per seated peer, signalled over the
// lobby) and the ICE agents it hands to a match. Single-threaded: the lobby
// client's thread updates the hub; an agent taken from it belongs to the
// caller.
#pragma once
#include <cstdint>

#include "net/transport/links/rnet_ice.h"

struct rnet_host_ice;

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
    int32_t state;    // ICE agent state: 4 completed, 5 failed, others connecting
    char detail[64];  // path kind, completed agents only
    char peer_id[64];
    int32_t generation;
};

struct rnet_host_ice_report {
    int32_t role;  // 0 off, 1 host, 2 guest
    int32_t seat_count;
    int32_t connected;
    rnet_host_ice_seat seats[kRnetHostIceMaxPeers];
    int32_t held_refused;
    int32_t rejected;
    int32_t path_reports;
    char last_path[8];
};

// Signals that arrive before the hub knows their sender, per sender id.
inline constexpr int kRnetSigHoldIds = 8;
inline constexpr int kRnetSigHoldPerId = 24;

struct rnet_sig_hold_record {
    rnet_ice_signal signal;  // already in the agent's kinds
    int32_t seat;
};

struct rnet_sig_hold_entry {
    char peer_id[64];
    rnet_sig_hold_record* held;  // null: entry free
    int32_t count;
    uint64_t opened_ms;
};

struct rnet_sig_hold {
    rnet_sig_hold_entry entries[kRnetSigHoldIds];
    int32_t refused;
};

int rnet_sig_hold_push(rnet_sig_hold* store, const char* peer_id, int seat, const rnet_ice_signal* signal,
                       uint64_t now_ms);
int rnet_sig_hold_count(const rnet_sig_hold* store, const char* peer_id);
const rnet_sig_hold_record* rnet_sig_hold_get(const rnet_sig_hold* store, const char* peer_id, int index);
void rnet_sig_hold_drop(rnet_sig_hold* store, const char* peer_id);
// Frees every entry; the refused count stays.
void rnet_sig_hold_clear(rnet_sig_hold* store);
// Frees every entry opened more than max_age_ms before now.
void rnet_sig_hold_expire(rnet_sig_hold* store, uint64_t now_ms, uint64_t max_age_ms);

// 1 when the host ICE hub can run: an ICE backend is in this build.
int rnet_host_ice_available();

// Tests: what rnet_host_ice_available answers (-1: the build decides).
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
// 1 when that peer's agent is completed.
int rnet_host_ice_peer_completed(const rnet_host_ice* hub, const char* player_id);
// The smoothed round trip to the peer in that seat, -1 without one.
int rnet_host_ice_peer_rtt_ms(const rnet_host_ice* hub, int seat);
int rnet_host_ice_held_count(const rnet_host_ice* hub, const char* player_id);
