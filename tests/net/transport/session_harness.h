// What the peer-session tests share: a settable clock for the sessions and
// the host, sessions on 127.0.0.1 with kernel-chosen ports, a plain UDP
// socket that plays a remote peer by hand, and frame builders.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/rnet_session.h"
#include "net/transport/udp_port.h"

namespace sessiontest {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSid = 0x5E55;

inline std::string loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The input every peer samples for a tick; the delay prefix is empty.
inline rnet_input_frame input_for(uint32_t slot, uint32_t tick, uint32_t delay) {
    rnet_input_frame f{};
    f.tick = tick;
    f.valid = 1;
    if (tick >= delay) {
        f.length = 3;
        f.payload[0] = uint8_t(slot);
        f.payload[1] = uint8_t(tick);
        f.payload[2] = uint8_t(tick >> 8);
    }
    return f;
}

// The row hash, written out from its definition: FNV-1a over the tick and,
// per slot, the length, a zero byte and the payload.
inline uint32_t row_hash(uint32_t tick, const std::vector<rnet_input_frame>& row) {
    uint32_t h = 0x811C9DC5u;
    auto eat = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < 4; ++i) eat(uint8_t(tick >> (8 * i)));
    for (const rnet_input_frame& f : row) {
        eat(uint8_t(f.length));
        eat(0);
        for (int i = 0; i < f.length; ++i) eat(f.payload[i]);
    }
    return h;
}

// The clock every session of a test reads; it also drives the host clock, so
// the monotonic reading moves with it.
struct Clock {
    uint64_t ms = 1000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
};

// One session with the hooks recording what it published.
struct Node {
    rnet_session* s = nullptr;
    uint32_t slot = 0;
    Clock* clock_ = nullptr;
    std::vector<std::pair<uint32_t, std::vector<rnet_input_frame>>> published;

    static void sample(uint32_t tick, rnet_input_frame* out, void* user) {
        auto* n = static_cast<Node*>(user);
        // Stored for tick + delay; the payload names that tick.
        const uint32_t delay = rnet_session_committed_delay(n->s);
        *out = input_for(n->slot, tick + delay, delay);
    }
    static void publish(uint32_t tick, const rnet_input_frame* row, int count, void* user) {
        static_cast<Node*>(user)->published.emplace_back(tick, std::vector<rnet_input_frame>(row, row + count));
    }

    static uint64_t read_clock(void* user) { return static_cast<Node*>(user)->clock_->ms; }

    Node(Clock& clock, uint8_t players, uint8_t local_slot, uint8_t delay, uint32_t peer_mask = 0,
         uint8_t wire_slot = 0)
        : slot(local_slot), clock_(&clock) {
        rnet_session_config c{};
        c.player_count = players;
        c.local_slot = local_slot;
        c.wire_slot = wire_slot;
        c.input_delay = delay;
        c.input_redundancy = 3;
        c.session_id = kSid;
        c.protocol_magic = kRnetMagic;
        c.peer_mask = peer_mask;
        rnet_session_hooks h{};
        h.sample_local = sample;
        h.publish = publish;
        h.clock = read_clock;
        h.user = this;
        s = rnet_session_create(&c, &h);
    }
    ~Node() { rnet_session_destroy(s); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    uint16_t port() const { return udp_local_port(s->transport.socket); }
};

// A plain UDP socket on 127.0.0.1 that plays a remote peer by hand.
struct Wire {
    int fd = -1;
    uint16_t port = 0;
    Wire() {
        fd = rnet_os_socket_create_dgram();
        rnet_endpoint e{};
        e.sin_family = AF_INET;
        e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rnet_os_bind(fd, &e);
        rnet_os_set_nonblocking(fd);
        int big = 1 << 20;
        rnet_os_setsockopt_recvbuf(fd, big);
        port = udp_local_port(fd);
    }
    ~Wire() { rnet_os_socket_destroy(&fd); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    void send_to(uint16_t to, const Bytes& b) const {
        rnet_endpoint e{};
        e.sin_family = AF_INET;
        e.sin_port = htons(to);
        e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(rnet_os_sendto(fd, b.data(), b.size(), &e), int(b.size()));
    }
    // Every datagram waiting now, decoded; waits up to wait_ms for the first.
    std::vector<rnet_msg> drain(int wait_ms = 200) const {
        std::vector<rnet_msg> out;
        if (rnet_os_poll_recv(fd, wait_ms) != 1) return out;
        for (;;) {
            uint8_t b[kRnetMaxDatagram];
            const int n = rnet_os_recvfrom(fd, b, sizeof b, nullptr, nullptr);
            if (n <= 0) break;
            rnet_msg m{};
            if (rnet_proto_decode(b, size_t(n), kRnetMagic, &m) == 0) out.push_back(m);
            // Loopback hands over what was sent at once; a short wait catches
            // the tail of a burst.
            if (rnet_os_poll_recv(fd, 5) != 1) break;
        }
        return out;
    }
};

// Runs an encoder into a fresh buffer and keeps the frame it wrote.
template <typename Encode>
Bytes encoded(Encode encode) {
    Bytes b(kRnetMaxDatagram);
    const int n = encode(b.data(), b.size());
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

inline Bytes hello(uint8_t slot, uint8_t players, uint8_t delay, uint32_t sid = kSid) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_hello(b, cap, kRnetMagic, sid, slot, players, delay); });
}

// A HELLO that claims another wire version, checksum redone.
inline Bytes hello_version(uint8_t slot, uint8_t players, uint8_t delay, uint8_t version) {
    Bytes b = hello(slot, players, delay);
    b[13] = version;
    const uint32_t sum = rnet_proto_checksum(b.data(), b.size() - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + size_t(i)] = uint8_t(sum >> (8 * i));
    return b;
}

inline Bytes ready(uint8_t slot, uint32_t sid = kSid) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_ready(b, cap, kRnetMagic, sid, slot); });
}

inline Bytes start(uint32_t tick) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_start(b, cap, kRnetMagic, kSid, tick); });
}

inline Bytes bye(uint8_t slot) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_bye(b, cap, kRnetMagic, kSid, slot); });
}

inline Bytes delay_sync(uint8_t delay, uint32_t tick) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_delay_sync(b, cap, kRnetMagic, kSid, delay, tick); });
}

inline Bytes confirm(uint8_t slot, uint32_t tick, uint32_t hash) {
    return encoded([&](uint8_t* b, size_t cap) { return rnet_proto_encode_input_confirm(b, cap, kRnetMagic, kSid, slot, 0, tick, hash); });
}

inline Bytes input(uint8_t slot, uint32_t peer_tip, const std::vector<rnet_input_frame>& entries,
                   const std::vector<uint32_t>& acks = {}) {
    return encoded([&](uint8_t* b, size_t cap) {
        if (acks.empty())
            return rnet_proto_encode_input(b, cap, kRnetMagic, kSid, slot, 0, peer_tip, entries.data(),
                                           int(entries.size()));
        return rnet_proto_encode_input_acks(b, cap, kRnetMagic, kSid, slot, 0, peer_tip, entries.data(),
                                            int(entries.size()), acks.data(), int(acks.size()));
    });
}

// Pumps the sessions until done() holds or the real-time bound passes,
// stepping the shared clock by step_ms each round.
template <typename Done>
bool pump_until(Clock& clock, const std::vector<Node*>& nodes, Done done, uint64_t step_ms = 1, int bound_s = 2) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (std::chrono::steady_clock::now() < until) {
        for (Node* n : nodes) rnet_session_pump(n->s);
        if (done()) return true;
        clock.ms += step_ms;
        rnet_session_wait_recv(nodes.front()->s, 1);
    }
    return done();
}

inline std::vector<rnet_msg> of_kind(const std::vector<rnet_msg>& msgs, uint16_t kind) {
    std::vector<rnet_msg> out;
    for (const rnet_msg& m : msgs)
        if (m.kind == kind) out.push_back(m);
    return out;
}

}  // namespace sessiontest
