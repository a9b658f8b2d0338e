// Frame builders and link-up steps for the state transfer and probe tests:
// a session paired with a hand-played peer on loopback.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"

namespace statetest {

using sessiontest::Bytes;
using sessiontest::encoded;
using sessiontest::kSid;

inline Bytes begin_frame(uint8_t slot, uint8_t op, uint8_t arg, uint32_t id, uint32_t size, uint32_t checksum) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_begin(b, cap, kRnetMagic, kSid, slot, op, arg, id,
                                             uint64_t(size) | uint64_t(checksum) << 32);
    });
}

inline Bytes chunk_frame(uint8_t slot, uint32_t id, uint32_t offset, const uint8_t* data, size_t length) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_chunk(b, cap, kRnetMagic, kSid, slot, id, offset, data, length);
    });
}

inline Bytes ack_frame(uint8_t slot, uint32_t id, uint32_t received) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_ack(b, cap, kRnetMagic, kSid, slot, id, received);
    });
}

// Serial 0: a frame of a host that numbers no probes.
inline Bytes probe_frame(uint8_t slot, uint8_t op, uint8_t arg, uint32_t size, uint32_t digest, uint8_t answered = 0,
                         uint32_t serial = 0) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_probe_ex(b, cap, kRnetMagic, kSid, slot, op, arg, size,
                                                uint64_t(digest) | uint64_t(answered) << 32, serial);
    });
}

inline Bytes reply_frame(uint8_t slot, uint8_t op, uint8_t arg, int answer, uint32_t size, uint32_t digest) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_probe_reply(b, cap, kRnetMagic, kSid, slot, op, arg, answer,
                                                   uint64_t(size) | uint64_t(digest) << 32);
    });
}

inline Bytes done_frame(uint8_t slot, uint8_t op, uint8_t arg, uint32_t size, uint32_t digest) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_state_probe_done(b, cap, kRnetMagic, kSid, slot, op, arg, size, digest);
    });
}

// Hands a frame to the node and pumps it once.
inline void deliver(sessiontest::Node& n, const sessiontest::Wire& w, const Bytes& frame) {
    w.send_to(n.port(), frame);
    rnet_session_wait_recv(n.s, 200);
    rnet_session_pump(n.s);
}

// A running host whose guest (slot 1) the wire plays; the wire's backlog is
// drained.
inline void link_host(sessiontest::Node& host, const sessiontest::Wire& guest) {
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    deliver(host, guest, sessiontest::ready(1));
    ASSERT_EQ(rnet_session_is_running(host.s), 1);
    guest.drain(20);
}

// A running guest whose host the wire plays.
inline void link_guest(sessiontest::Node& guest, const sessiontest::Wire& host) {
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", sessiontest::loopback(host.port).c_str()), 0);
    rnet_session_pump(guest.s);
    deliver(guest, host, sessiontest::start(0));
    ASSERT_EQ(rnet_session_is_running(guest.s), 1);
    host.drain(20);
}

inline std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& v : b) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(x >> 24);
    }
    return b;
}

}  // namespace statetest
