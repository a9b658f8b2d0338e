// A session's datagram pipe: a LAN UDP socket towards one peer, a LAN socket
// on which the host relays between its guests, one ICE agent, or one ICE
// agent per guest. Also the link simulator that delays and drops received
// datagrams for testing (RNET_SIM_*). Used from the thread that pumps the
// session; knows no message kind beyond the hub's relay rules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_os.h"
#include "net/transport/rnet_proto.h"

// An ICE agent; the transport only hands it to the callbacks below.
struct rnet_ice_agent;

constexpr uint32_t kRnetSimQueue = 256;

// The link simulator of one transport: received datagrams wait in a hold
// queue until due, or are dropped as simulated loss.
struct rnet_netsim_entry {
    uint8_t bytes[kRnetMaxDatagram];
    uint64_t length;
    uint64_t due_ms;
    rnet_endpoint from;  // zero when the datagram had no source
    int32_t occupied;
};

struct rnet_netsim {
    rnet_netsim_entry queue[kRnetSimQueue];
    uint32_t latency_ms;
    uint32_t jitter_ms;  // +/- spread of the delay
    uint32_t loss_pct;
    uint32_t rng;  // xorshift32
    uint64_t next_banner_ms;
    uint64_t held;
    uint64_t overflow;  // delivered undelayed because the queue was full
    uint64_t dropped;
    uint32_t queued;
    uint32_t peak;
    // Raw receives land here before the simulator sees them.
    uint8_t scratch[kRnetMaxDatagram];
};

// The datagrams a LAN socket moves in batches: the rest of the last batch
// read, not yet delivered, and the sends held until the caller's flush.
struct rnet_lan_batch {
    uint8_t rx_bytes[kRnetOsBatchMax][kRnetMaxDatagram];
    rnet_os_datagram rx[kRnetOsBatchMax];
    int32_t rx_count;
    int32_t rx_next;
    uint8_t tx_bytes[kRnetOsBatchMax][kRnetMaxDatagram];
    rnet_os_datagram tx[kRnetOsBatchMax];
    int32_t tx_count;
};

// ICE shapes: sends one datagram on an agent; the length sent or negative.
using rnet_transport_send_fn = int (*)(rnet_ice_agent* agent, const void* data, size_t length);
// ICE shapes: reads one datagram (cut to the capacity) and stores its length;
// 0 when one was read, non-zero when none is waiting.
using rnet_transport_recv_fn = int (*)(rnet_ice_agent* agent, void* buffer, size_t capacity, size_t* length);

enum RnetTransportMode : int32_t {
    RNET_TRANSPORT_NONE = 0,
    RNET_TRANSPORT_LAN = 1,  // direct or hub
    RNET_TRANSPORT_ICE = 2,
    RNET_TRANSPORT_ICE_HUB = 3,
};

constexpr int kRnetHubSlots = 8;

struct rnet_transport {
    int32_t mode;
    int32_t socket;  // LAN, -1 when none
    rnet_endpoint peer;  // LAN direct
    // LAN direct without a peer: source of the latest datagram.
    rnet_endpoint pending_peer;
    int32_t has_peer;  // a peer (direct) or any guest (hubs) is known
    int32_t pending_seen;
    int32_t learn_peer;  // LAN direct: the first valid sender becomes the peer
    int32_t hub;
    int32_t slot_known[kRnetHubSlots];
    rnet_endpoint slot_endpoint[kRnetHubSlots];  // LAN hub: each slot's last source
    rnet_transport_send_fn send_cb;
    rnet_transport_recv_fn recv_cb;
    rnet_ice_agent* agent;  // ICE
    rnet_ice_agent* hub_agents[kRnetHubSlots];  // ICE hub, slots 1..7
    int32_t next_slot;  // ICE hub: where the next receive starts its visit
    rnet_netsim* sim;
    int32_t env_read;  // the simulator's environment has been read
    rnet_lan_batch* batch;  // LAN; null: one system call per datagram
    int32_t hold_depth;     // sends wait for the flush while above 0
    int32_t plain_calls;    // 1: the batch calls are missing, use sendto/recvfrom
    int32_t no_segmenting;  // 1: the system refused segmented sends
    // While sends are held: the last batch read came back short, so the
    // socket counts as empty until the flush.
    int32_t drained;
};

// Clears every field (mode 0, socket -1); returns the transport.
rnet_transport* rnet_transport_init(rnet_transport* t);
// Closes the LAN socket and forgets peers, slots, callbacks and agents (the
// session owns the agents) and releases the simulator.
void rnet_transport_shutdown(rnet_transport* t);
// Binds "host:port". Without a peer text (or with an empty one) the first
// valid sender becomes the peer. 0 or -1.
int rnet_transport_start_lan(rnet_transport* t, const char* bind_text, const char* peer_text);
int rnet_transport_start_lan_hub(rnet_transport* t, const char* bind_text);
// agents: 7 handles for slots 1..7; at least one must be set.
int rnet_transport_start_ice_hub(rnet_transport* t, rnet_transport_send_fn send_cb,
                                 rnet_transport_recv_fn recv_cb, rnet_ice_agent* const* agents);
// The bytes sent, 0 in a hub shape when nothing was sent, or -1.
int rnet_transport_send(rnet_transport* t, const void* data, size_t length);
// At most one datagram: its length, 0 when none is waiting, or -1.
int rnet_transport_recv(rnet_transport* t, void* buffer, size_t capacity);
// LAN: sends wait from the first hold to the matching flush and then leave
// in as few system calls as the system allows, in the order given. Other
// shapes send at once. Nests. Within a hold, once a read found fewer
// datagrams than a batch takes, later reads report none waiting.
void rnet_transport_hold_sends(rnet_transport* t);
void rnet_transport_flush_sends(rnet_transport* t);
// 1 when received datagrams wait on our side of the socket, where a poll of
// the socket does not see them.
int rnet_transport_has_buffered(const rnet_transport* t);
// The session calls this once the latest datagram proved to be a valid
// message of its match: its source becomes the peer for good.
void rnet_transport_accept_pending_peer(rnet_transport* t);

// The link simulator, or null when RNET_SIM_LATENCY_MS and RNET_SIM_LOSS_PCT
// ask for nothing.
rnet_netsim* rnet_netsim_create();
// Prints the release line and frees the simulator; returns null.
rnet_netsim* rnet_netsim_destroy(rnet_netsim* sim);
// 1 when the simulator took the datagram (queued or dropped), 0 when the
// caller must deliver it now.
int rnet_netsim_hold(rnet_netsim* sim, const void* data, size_t length, const rnet_endpoint* from);
// The earliest due datagram's length, 0 when none is due.
int rnet_netsim_due(rnet_netsim* sim, void* buffer, size_t capacity, rnet_endpoint* from);
// Prints the status line every 10 s.
void rnet_netsim_heartbeat(rnet_netsim* sim);
