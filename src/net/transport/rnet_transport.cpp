// The datagram transport of a peer session over LAN UDP or ICE agents, with
// the hubs' relaying and the LAN peer learned from its first valid datagram.
// Checks of magic, checksum and session id are the session's.
#include "net/transport/rnet_transport.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLanRecvBuffer = 262144;
constexpr size_t kHostTextCap = 128;

bool same_endpoint(const rnet_endpoint& a, const rnet_endpoint& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool has_source(const rnet_endpoint& e) { return e.sin_family != 0; }

void reset_links(rnet_transport* t) {
    rnet_os_socket_destroy(&t->socket);
    t->sim = rnet_netsim_destroy(t->sim);
    std::free(t->batch);
    std::memset(t, 0, sizeof *t);
    t->socket = -1;
}

bool resolve_text(const char* text, rnet_endpoint* out, bool port_required) {
    char host[kHostTextCap];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(text, host, sizeof host, &port) != 0) return false;
    if (port_required && port == 0) return false;
    return rnet_os_resolve_sockaddr(host, port, out) == 0;
}

int lan_bind_socket(rnet_transport* t, const char* bind_text) {
    if (!t || !bind_text) return -1;
    reset_links(t);
    rnet_os_startup();
    rnet_endpoint local{};
    if (!resolve_text(bind_text, &local, false)) return -1;
    int s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return -1;
    // Both options only help; a refusal of either leaves a working socket.
    rnet_os_reuse_fixed_port(s, &local);
    rnet_os_setsockopt_recvbuf(s, kLanRecvBuffer);
    if (rnet_os_bind(s, &local) != 0 || rnet_os_set_nonblocking(s) != 0) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    t->socket = s;
    t->mode = RNET_TRANSPORT_LAN;
    // Without the batch every datagram takes its own system call.
    t->batch = static_cast<rnet_lan_batch*>(std::calloc(1, sizeof(rnet_lan_batch)));
    if (t->batch)
        for (int i = 0; i < kRnetOsBatchMax; ++i) {
            t->batch->rx[i].data = t->batch->rx_bytes[i];
            t->batch->tx[i].data = t->batch->tx_bytes[i];
        }
    return 0;
}

// A hub's sends alternate between its guests; put each guest's datagrams
// together (keeping their order) so that equal ones can go as one run.
void group_by_endpoint(rnet_lan_batch* b) {
    rnet_os_datagram grouped[kRnetOsBatchMax];
    bool taken[kRnetOsBatchMax] = {};
    int n = 0;
    for (int i = 0; i < b->tx_count; ++i) {
        if (taken[i]) continue;
        for (int j = i; j < b->tx_count; ++j) {
            if (taken[j] || !same_endpoint(b->tx[j].endpoint, b->tx[i].endpoint)) continue;
            taken[j] = true;
            grouped[n++] = b->tx[j];
        }
    }
    std::memcpy(b->tx, grouped, sizeof(rnet_os_datagram) * size_t(n));
}

void flush_held(rnet_transport* t) {
    rnet_lan_batch* b = t->batch;
    if (!b) return;
    if (t->hub) group_by_endpoint(b);
    for (int i = 0; i < b->tx_count;) {
        const int n =
            t->plain_calls ? -2 : rnet_os_sendmany(t->socket, b->tx + i, b->tx_count - i, !t->no_segmenting);
        if (n > 0) {
            i += n;
            continue;
        }
        if (n == -3) {
            t->no_segmenting = 1;
            continue;
        }
        if (n == -2) t->plain_calls = 1;
        // The refused datagram goes alone, as it would have without the batch.
        rnet_os_sendto(t->socket, b->tx[i].data, b->tx[i].length, &b->tx[i].endpoint);
        ++i;
    }
    b->tx_count = 0;
}

int lan_send_to(rnet_transport* t, const void* data, size_t length, const rnet_endpoint* to) {
    rnet_lan_batch* b = t->batch;
    if (t->hold_depth <= 0 || !b || length > kRnetMaxDatagram) return rnet_os_sendto(t->socket, data, length, to);
    if (b->tx_count == kRnetOsBatchMax) flush_held(t);
    rnet_os_datagram& d = b->tx[b->tx_count++];
    std::memcpy(d.data, data, length);
    d.length = length;
    d.endpoint = *to;
    return int(length);
}

// One datagram from the socket, through the receive batch when there is one.
int lan_read(rnet_transport* t, uint8_t* buf, size_t cap, rnet_endpoint* src, int* would_block) {
    *would_block = 0;
    rnet_lan_batch* b = t->batch;
    if (b && b->rx_next == b->rx_count && !t->plain_calls) {
        // What arrives now is read by the next pump, as if it came a moment later.
        if (t->drained) {
            *would_block = 1;
            return -1;
        }
        b->rx_next = b->rx_count = 0;
        for (rnet_os_datagram& d : b->rx) d.length = kRnetMaxDatagram;
        const int n = rnet_os_recvmany(t->socket, b->rx, kRnetOsBatchMax, would_block);
        if (n == -2) t->plain_calls = 1;
        else if (n < 0) return -1;
        else b->rx_count = n;
        if (n >= 0 && n < kRnetOsBatchMax && t->hold_depth > 0) t->drained = 1;
    }
    if (!b || b->rx_next == b->rx_count) return rnet_os_recvfrom(t->socket, buf, cap, src, would_block);
    const rnet_os_datagram& d = b->rx[b->rx_next++];
    const size_t n = d.length < cap ? d.length : cap;
    std::memcpy(buf, d.data, n);
    *src = d.endpoint;
    return int(n);
}

uint16_t frame_kind(const uint8_t* d) { return uint16_t(d[4] | d[5] << 8); }

// The host relays every guest's datagram to the other guests; a datagram
// that names its sender's slot also records where that slot is.
void lan_hub_relay(rnet_transport* t, const uint8_t* d, int n, const rnet_endpoint& src) {
    if (size_t(n) < kRnetMinFrame) return;
    const uint16_t kind = frame_kind(d);
    const uint8_t slot = d[10];
    // Byte 10 of these two kinds is not a slot.
    if (kind != RNET_MSG_START && kind != RNET_MSG_DELAY_SYNC && slot < kRnetHubSlots) {
        t->slot_endpoint[slot] = src;
        t->slot_known[slot] = 1;
        t->has_peer = 1;
    }
    for (int k = 0; k < kRnetHubSlots; ++k)
        if (t->slot_known[k] && !same_endpoint(t->slot_endpoint[k], src))
            lan_send_to(t, d, size_t(n), &t->slot_endpoint[k]);
}

int lan_recv(rnet_transport* t, uint8_t* buf, size_t cap, rnet_endpoint* from) {
    for (;;) {
        int would_block = 0;
        rnet_endpoint src{};
        const int n = lan_read(t, buf, cap, &src, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (t->hub) {
            lan_hub_relay(t, buf, n, src);
        } else if (t->has_peer && !same_endpoint(src, t->peer)) {
            continue;
        }
        *from = src;
        return n;
    }
}

int ice_hub_recv(rnet_transport* t, uint8_t* buf, size_t cap) {
    if (!t->recv_cb) return -1;
    for (int i = 0; i < kRnetHubSlots; ++i) {
        const int k = (t->next_slot + i) & (kRnetHubSlots - 1);
        rnet_ice_agent* agent = t->hub_agents[k];
        if (k == 0 || !agent) continue;
        size_t n = 0;
        while (t->recv_cb(agent, buf, cap, &n) == 0) {
            if (n > cap) n = cap;
            if (n < kRnetMinFrame) continue;
            t->slot_known[k] = 1;
            t->has_peer = 1;
            if (t->send_cb)
                for (int j = 1; j < kRnetHubSlots; ++j)
                    if (j != k && t->hub_agents[j]) t->send_cb(t->hub_agents[j], buf, n);
            t->next_slot = (k + 1) & (kRnetHubSlots - 1);
            return int(n);
        }
    }
    return 0;
}

// One datagram from the link as it is, with its source when it has one.
int raw_recv(rnet_transport* t, uint8_t* buf, size_t cap, rnet_endpoint* from) {
    std::memset(from, 0, sizeof *from);
    switch (t->mode) {
        case RNET_TRANSPORT_LAN:
            return lan_recv(t, buf, cap, from);
        case RNET_TRANSPORT_ICE: {
            if (!t->recv_cb) return -1;
            size_t n = 0;
            if (t->recv_cb(t->agent, buf, cap, &n) != 0) return 0;
            return int(n > cap ? cap : n);
        }
        case RNET_TRANSPORT_ICE_HUB:
            return ice_hub_recv(t, buf, cap);
        default:
            return 0;
    }
}

int simulated_recv(rnet_transport* t, uint8_t* buf, size_t cap, rnet_endpoint* from) {
    rnet_netsim* sim = t->sim;
    rnet_netsim_heartbeat(sim);
    bool failed = false;
    for (;;) {
        rnet_endpoint src{};
        const int n = raw_recv(t, sim->scratch, sizeof sim->scratch, &src);
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        if (rnet_netsim_hold(sim, sim->scratch, size_t(n), has_source(src) ? &src : nullptr)) continue;
        if (size_t(n) > cap) continue;
        std::memcpy(buf, sim->scratch, size_t(n));
        *from = src;
        return n;
    }
    std::memset(from, 0, sizeof *from);
    const int due = rnet_netsim_due(sim, buf, cap, from);
    return due == 0 && failed ? -1 : due;
}

}  // namespace

rnet_transport* rnet_transport_init(rnet_transport* t) {
    if (!t) return nullptr;
    std::memset(t, 0, sizeof *t);
    t->socket = -1;
    return t;
}

void rnet_transport_shutdown(rnet_transport* t) {
    if (t) reset_links(t);
}

int rnet_transport_start_lan(rnet_transport* t, const char* bind_text, const char* peer_text) {
    if (lan_bind_socket(t, bind_text) != 0) return -1;
    if (!peer_text || !*peer_text) {
        t->learn_peer = 1;
        return 0;
    }
    rnet_endpoint peer{};
    if (!resolve_text(peer_text, &peer, true)) {
        reset_links(t);
        return -1;
    }
    t->peer = peer;
    t->has_peer = 1;
    return 0;
}

int rnet_transport_start_lan_hub(rnet_transport* t, const char* bind_text) {
    if (lan_bind_socket(t, bind_text) != 0) return -1;
    t->hub = 1;
    return 0;
}

int rnet_transport_start_ice_hub(rnet_transport* t, rnet_transport_send_fn send_cb,
                                 rnet_transport_recv_fn recv_cb, rnet_ice_agent* const* agents) {
    if (!t || !send_cb || !recv_cb || !agents) return -1;
    bool any = false;
    for (int k = 0; k < kRnetHubSlots - 1; ++k) any = any || agents[k];
    if (!any) return -1;
    reset_links(t);
    for (int k = 1; k < kRnetHubSlots; ++k) t->hub_agents[k] = agents[k - 1];
    t->send_cb = send_cb;
    t->recv_cb = recv_cb;
    t->mode = RNET_TRANSPORT_ICE_HUB;
    t->hub = 1;
    return 0;
}

int rnet_transport_send(rnet_transport* t, const void* data, size_t length) {
    if (!t || !data || length == 0) return -1;
    switch (t->mode) {
        case RNET_TRANSPORT_ICE_HUB: {
            if (!t->send_cb) return -1;
            int last = 0;
            for (int k = 1; k < kRnetHubSlots; ++k) {
                if (!t->hub_agents[k]) continue;
                const int r = t->send_cb(t->hub_agents[k], data, length);
                if (r >= 0) last = r;
            }
            return last;
        }
        case RNET_TRANSPORT_ICE:
            return t->send_cb ? t->send_cb(t->agent, data, length) : -1;
        case RNET_TRANSPORT_LAN: {
            if (!rnet_os_socket_valid(t->socket)) return -1;
            if (!t->hub) return t->has_peer ? lan_send_to(t, data, length, &t->peer) : -1;
            // Slot 0 is the host's own.
            int last = 0;
            for (int k = 1; k < kRnetHubSlots; ++k) {
                if (!t->slot_known[k]) continue;
                const int r = lan_send_to(t, data, length, &t->slot_endpoint[k]);
                if (r >= 0) last = r;
            }
            return last;
        }
        default:
            return -1;
    }
}

int rnet_transport_recv(rnet_transport* t, void* buffer, size_t capacity) {
    if (!t || !buffer || capacity == 0) return -1;
    auto* buf = static_cast<uint8_t*>(buffer);
    rnet_endpoint src{};
    if (t->mode == RNET_TRANSPORT_ICE_HUB) return raw_recv(t, buf, capacity, &src);
    if (!t->env_read) {
        t->env_read = 1;
        t->sim = rnet_netsim_create();
    }
    const int n = t->sim ? simulated_recv(t, buf, capacity, &src) : raw_recv(t, buf, capacity, &src);
    if (n > 0 && has_source(src) && t->mode == RNET_TRANSPORT_LAN && !t->hub && t->learn_peer && !t->has_peer) {
        t->pending_peer = src;
        t->pending_seen = 1;
    }
    return n;
}

void rnet_transport_accept_pending_peer(rnet_transport* t) {
    if (!t || t->mode != RNET_TRANSPORT_LAN || t->hub || !t->learn_peer || t->has_peer || !t->pending_seen) return;
    t->peer = t->pending_peer;
    t->has_peer = 1;
}

void rnet_transport_hold_sends(rnet_transport* t) {
    if (t) t->hold_depth++;
}

void rnet_transport_flush_sends(rnet_transport* t) {
    if (!t || t->hold_depth <= 0 || --t->hold_depth > 0) return;
    t->drained = 0;
    if (t->mode == RNET_TRANSPORT_LAN && rnet_os_socket_valid(t->socket)) flush_held(t);
}

int rnet_transport_has_buffered(const rnet_transport* t) {
    return t && t->batch && t->batch->rx_next < t->batch->rx_count ? 1 : 0;
}
