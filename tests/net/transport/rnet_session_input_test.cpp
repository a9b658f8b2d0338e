// The rollback side's direct access to a session's input rings, and the SIO,
// mod-set and wire-version exchanges riding on the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_session_input_test {

using sessiontest::Bytes;
using sessiontest::Clock;
using sessiontest::encoded;
using sessiontest::kSid;
using sessiontest::loopback;
using sessiontest::Node;
using sessiontest::Wire;

// A running session whose sample hook counts its calls and names the tick
// it was asked for in the payload.
struct Counted {
    rnet_session* s = nullptr;
    std::vector<uint32_t> asked;

    static void sample(uint32_t tick, rnet_input_frame* out, void* user) {
        static_cast<Counted*>(user)->asked.push_back(tick);
        out->length = 40;  // more than a frame holds
        out->payload[0] = uint8_t(tick);
    }
    static void publish(uint32_t, const rnet_input_frame*, int, void*) {}

    Counted(uint8_t players, uint8_t local_slot, uint8_t delay, uint32_t peer_mask = 0) {
        rnet_session_config c{};
        c.player_count = players;
        c.local_slot = local_slot;
        c.input_delay = delay;
        c.input_redundancy = 3;
        c.session_id = kSid;
        c.protocol_magic = kRnetMagic;
        c.peer_mask = peer_mask;
        rnet_session_hooks h{};
        h.sample_local = sample;
        h.publish = publish;
        h.user = this;
        s = rnet_session_create(&c, &h);
        s->link_state = RNET_LINK_RUNNING;
    }
    ~Counted() { rnet_session_destroy(s); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

void put(rnet_session* s, int slot, uint32_t tick, uint8_t first) {
    rnet_input_frame f{};
    f.tick = tick;
    f.length = 1;
    f.payload[0] = first;
    f.valid = 1;
    rnet_ring_store(&s->rings[1 + slot], &f);
}

Bytes modset(uint8_t slot, const std::string& text) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_modset(b, cap, kRnetMagic, kSid, slot, text.c_str());
    });
}

Bytes modset_ack(uint8_t slot, uint8_t status, const std::string& text) {
    return encoded([&](uint8_t* b, size_t cap) {
        return rnet_proto_encode_modset_ack(b, cap, kRnetMagic, kSid, slot, status, text.c_str());
    });
}

class RnetSessionInput : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;

    void deliver(rnet_session* s) {
        rnet_session_wait_recv(s, 200);
        rnet_session_pump(s);
        rnet_session_wait_recv(s, 5);
        rnet_session_pump(s);
    }
};

TEST_F(RnetSessionInput, PreparingTheLocalTipSamplesOncePerCall) {
    Counted n(2, 0, 3);
    n.s->sim_tick = 50;
    rnet_ring_clear(&n.s->rings[0]);
    ASSERT_EQ(rnet_session_prepare_local_tip(n.s, 50), 1);
    EXPECT_EQ(n.asked, (std::vector<uint32_t>{50}));
    for (uint32_t t = 50; t <= 53; ++t) {
        rnet_input_frame f{};
        ASSERT_TRUE(rnet_session_peek_input(n.s, 0, t, &f)) << t;
        EXPECT_EQ(f.tick, t);
        EXPECT_EQ(f.length, kRnetInputBytes) << "cut to a frame";
        EXPECT_EQ(f.payload[0], 50);
    }
    EXPECT_FALSE(rnet_session_peek_input(n.s, 0, 54, nullptr));

    n.s->sim_tick = 51;
    ASSERT_EQ(rnet_session_prepare_local_tip(n.s, 51), 1);
    EXPECT_EQ(n.asked, (std::vector<uint32_t>{50, 51}));
    rnet_input_frame f{};
    ASSERT_TRUE(rnet_session_peek_input(n.s, 0, 54, &f));
    EXPECT_EQ(f.payload[0], 51);
    ASSERT_EQ(rnet_session_prepare_local_tip(n.s, 51), 1);
    EXPECT_EQ(n.asked.size(), 2u) << "nothing missing, nothing sampled";

    EXPECT_EQ(rnet_session_prepare_local_tip(n.s, 52), 0) << "not the session's tick";
    n.s->link_state = RNET_LINK_PEER_HEARD;
    EXPECT_EQ(rnet_session_prepare_local_tip(n.s, 51), 0) << "not running";
    n.s->link_state = RNET_LINK_RUNNING;
    // A tip past the end of the tick space prepares nothing.
    n.s->sim_tick = 0xFFFFFFFEu;
    EXPECT_EQ(rnet_session_prepare_local_tip(n.s, 0xFFFFFFFEu), 1);
    EXPECT_EQ(n.asked.size(), 2u);
    EXPECT_EQ(rnet_session_prepare_local_tip(nullptr, 0), 0);
}

TEST_F(RnetSessionInput, PeeksTipsAndArrivalAges) {
    // Three seats, slot 2 held by nobody; we are slot 1.
    Counted n(3, 1, 2, 0b011);
    put(n.s, 0, 7, 0xA7);
    put(n.s, 0, 9, 0xA9);

    uint32_t tip = 99;
    EXPECT_TRUE(rnet_session_remote_tip(n.s, 0, &tip));
    EXPECT_EQ(tip, 9u);
    for (int slot : {-1, 1, 2, 3, 8}) EXPECT_FALSE(rnet_session_remote_tip(n.s, slot, &tip)) << slot;

    struct Case {
        int slot;
        uint32_t tick;
        bool remote_ok, any_ok;
        uint16_t length;
        uint8_t first;
    } cases[] = {
        {0, 7, true, true, 1, 0xA7},
        {0, 8, false, false, 0, 0},
        {0, 7 + kRnetRingTicks, false, false, 0, 0},  // same index, other tick
        {2, 7, true, false, 0, 0},                    // empty seat: an empty frame, never a wait
        {1, 7, false, false, 0, 0},                   // ours: not remote, and the local ring lacks it
        {3, 7, false, false, 0, 0},
        {-1, 7, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        rnet_input_frame f{};
        f.length = 9;
        EXPECT_EQ(rnet_session_peek_remote_input(n.s, c.slot, c.tick, &f), c.remote_ok) << c.slot << "/" << c.tick;
        if (c.remote_ok) {
            EXPECT_EQ(f.tick, c.tick);
            EXPECT_EQ(f.valid, 1);
            EXPECT_EQ(f.length, c.length);
            EXPECT_EQ(f.payload[0], c.first);
        }
        EXPECT_EQ(rnet_session_peek_input(n.s, c.slot, c.tick, nullptr), c.any_ok) << c.slot << "/" << c.tick;
    }

    // Arrival ages run on the session clock (the monotonic one here).
    n.s->arrival_tick[0][9] = 9;
    n.s->arrival_ms[0][9] = rnet_os_monotonic_ms() - 30;
    const uint32_t age = rnet_session_remote_arrival_age_ms(n.s, 0, 9);
    EXPECT_GE(age, 30u);
    EXPECT_LT(age, 5000u);
    n.s->arrival_ms[0][9] = rnet_os_monotonic_ms() + 1000;
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(n.s, 0, 9), 0u) << "stamped after now";
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(n.s, 0, 9 + kRnetRingTicks), 0xFFFFFFFFu);
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(n.s, 0, 8), 0xFFFFFFFFu) << "never arrived";
    n.s->arrival_tick[1][9] = 9;
    n.s->arrival_ms[1][9] = 1;
    for (int slot : {1, -1, 8}) EXPECT_EQ(rnet_session_remote_arrival_age_ms(n.s, slot, 9), 0xFFFFFFFFu) << slot;

    // Clearing keeps what we sampled ourselves.
    n.s->sim_tick = 0;
    ASSERT_EQ(rnet_session_prepare_local_tip(n.s, 0), 1);
    n.s->contiguous[0] = 9;
    rnet_session_clear_remote_inputs(n.s);
    EXPECT_FALSE(rnet_session_peek_remote_input(n.s, 0, 9, nullptr));
    EXPECT_TRUE(rnet_session_remote_tip(n.s, 0, &tip));
    EXPECT_EQ(tip, 0u);
    EXPECT_EQ(n.s->contiguous[0], 0xFFFFFFFFu);
    EXPECT_TRUE(rnet_session_peek_input(n.s, 1, 2, nullptr));
}

TEST_F(RnetSessionInput, ReceivedInputsCarryTheirArrivalTime) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    host.send_to(guest.port(), sessiontest::start(0));
    deliver(guest.s);
    host.send_to(guest.port(), sessiontest::input(0, 0, {sessiontest::input_for(0, 5, 2)}));
    deliver(guest.s);
    clock_.ms += 25;
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(guest.s, 0, 5), 25u);
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(guest.s, 1, 5), 0xFFFFFFFFu) << "the local slot";
}

TEST_F(RnetSessionInput, PendingDelayChangeAppliesWhenTheTickReachesIt) {
    struct Case {
        uint32_t effective, set_to;
        uint32_t delay;
    } cases[] = {
        {100, 99, 3},
        {100, 100, 4},
        {100, 250, 4},
        {0xFFFFFFF0u, 5, 4},  // the tick wrapped past it
        {5, 0xFFFFFFF0u, 3},  // far behind it, by a signed difference
    };
    for (const Case& c : cases) {
        Counted n(2, 1, 3);
        n.s->delay_change.pending = 1;
        n.s->delay_change.delay = 4;
        n.s->delay_change.effective_tick = c.effective;
        rnet_session_set_sim_tick(n.s, c.set_to);
        EXPECT_EQ(rnet_session_sim_tick(n.s), c.set_to);
        EXPECT_EQ(rnet_session_committed_delay(n.s), c.delay) << c.effective << " at " << c.set_to;
        EXPECT_EQ(n.s->config.input_delay, c.delay);
        EXPECT_EQ(n.s->delay_change.pending, c.delay == 3 ? 1 : 0);
    }
    rnet_session_set_sim_tick(nullptr, 1);
}

TEST_F(RnetSessionInput, SioRecordsArriveDoubledAndQueueThirtyTwo) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    EXPECT_EQ(rnet_session_send_sio_multi_xfer(guest.s, 1, 2, 3, 4), -1) << "no transport";
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
    EXPECT_EQ(rnet_session_send_sio_multi_xfer(guest.s, 1, 2, 3, 4), -1) << "still greeting";
    ASSERT_TRUE(sessiontest::pump_until(clock_, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    uint8_t a = 0;
    uint32_t b = 0;
    uint16_t c = 0, d = 0;
    while (rnet_session_poll_sio_multi_xfer(host.s, &a, &b, &c, &d)) {
    }

    ASSERT_EQ(rnet_session_send_sio_multi_xfer(guest.s, 0xAB, 0x01020304u, 0x0506, 0x0708), 0);
    deliver(host.s);
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_EQ(rnet_session_poll_sio_multi_xfer(host.s, &a, &b, &c, &d), 1) << copy;
        EXPECT_EQ(a, 0xAB);
        EXPECT_EQ(b, 0x01020304u);
        EXPECT_EQ(c, 0x0506);
        EXPECT_EQ(d, 0x0708);
    }
    EXPECT_EQ(rnet_session_poll_sio_multi_xfer(host.s, &a, &b, &c, &d), 0);

    // Twenty records, forty datagrams: the queue keeps the newest 32.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(rnet_session_send_sio_multi_xfer(guest.s, 0, i, 0, 0), 0);
    ASSERT_TRUE(sessiontest::pump_until(clock_, {&host}, [&] { return host.s->sio.count == 32; }));
    deliver(host.s);
    std::vector<uint32_t> got;
    while (rnet_session_poll_sio_multi_xfer(host.s, nullptr, &b, nullptr, nullptr)) got.push_back(b);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front(), 4u);
    EXPECT_EQ(got.back(), 19u);
    EXPECT_EQ(rnet_session_poll_sio_multi_xfer(nullptr, &a, &b, &c, &d), 0);
}

TEST_F(RnetSessionInput, ModSetsAndTheirAcknowledgements) {
    Node guest(clock_, 4, 2, 2);
    Wire host;
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    EXPECT_EQ(rnet_session_send_modset(guest.s, "mods"), -1) << "not running";
    EXPECT_EQ(rnet_session_send_modset_ack(guest.s, 1, "ok"), -1) << "not running";
    host.send_to(guest.port(), sessiontest::start(0));
    deliver(guest.s);
    ASSERT_TRUE(rnet_session_is_running(guest.s));
    host.drain(20);

    // Outbound: a 1,024-character text goes out with 1,023; a null ack text is empty.
    const std::string long_text(1024, 'm');
    ASSERT_EQ(rnet_session_send_modset(guest.s, long_text.c_str()), 0);
    ASSERT_EQ(rnet_session_send_modset_ack(guest.s, 7, nullptr), 0);
    EXPECT_EQ(rnet_session_send_modset(guest.s, nullptr), -1);
    const auto out = host.drain();
    const auto sets = sessiontest::of_kind(out, RNET_MSG_MODSET);
    const auto acks = sessiontest::of_kind(out, RNET_MSG_MODSET_ACK);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(std::string(sets[0].modset_text), long_text.substr(0, 1023));
    EXPECT_EQ(sets[0].slot, 2);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].status, 7);
    EXPECT_STREQ(acks[0].ack_text, "");

    // Inbound text: too small a buffer still takes it.
    char buf[1100];
    EXPECT_EQ(rnet_session_take_modset(guest.s, buf, sizeof buf), 0) << "nothing yet";
    host.send_to(guest.port(), modset(0, "abc"));
    host.send_to(guest.port(), modset(2, "own echo"));
    deliver(guest.s);
    EXPECT_EQ(rnet_session_take_modset(guest.s, buf, 3), 0) << "capacity equal to the length";
    EXPECT_EQ(rnet_session_take_modset(guest.s, buf, sizeof buf), 0) << "already taken";
    host.send_to(guest.port(), modset(0, long_text));
    deliver(guest.s);
    EXPECT_EQ(rnet_session_take_modset(guest.s, nullptr, 10), 0);
    EXPECT_EQ(rnet_session_take_modset(guest.s, buf, 0), 0);
    ASSERT_EQ(rnet_session_take_modset(guest.s, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), long_text.substr(0, 1023));

    // Acknowledgements: the lowest slot first, its sender the last take.
    host.send_to(guest.port(), modset_ack(3, 30, "three"));
    host.send_to(guest.port(), modset_ack(1, 10, "one, a longer answer"));
    host.send_to(guest.port(), modset_ack(2, 20, "own"));
    deliver(guest.s);
    uint8_t status = 0;
    char small[6];
    ASSERT_EQ(rnet_session_take_modset_ack(guest.s, &status, small, sizeof small), 1);
    EXPECT_EQ(status, 10);
    EXPECT_STREQ(small, "one, ");
    EXPECT_EQ(guest.s->rb.last_take, 1);
    ASSERT_EQ(rnet_session_take_modset_ack(guest.s, &status, nullptr, 0), 1);
    EXPECT_EQ(status, 30);
    EXPECT_EQ(guest.s->rb.last_take, 3);
    EXPECT_EQ(rnet_session_take_modset_ack(guest.s, &status, small, sizeof small), 0);
    EXPECT_EQ(rnet_session_take_modset_ack(nullptr, &status, small, sizeof small), 0);
}

TEST_F(RnetSessionInput, WireVersionOfAPeerThatSpeaksAnother) {
    struct Case {
        uint8_t version;
        int noted;
    } cases[] = {{3, 3}, {0, -1}, {kRnetWireVersion, 0}};
    for (const Case& c : cases) {
        Node guest(clock_, 2, 1, 2);
        Wire host;
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
        EXPECT_EQ(rnet_session_peer_wire_version_mismatch(guest.s), 0);
        host.send_to(guest.port(), sessiontest::hello_version(0, 2, 2, c.version));
        deliver(guest.s);
        EXPECT_EQ(rnet_session_peer_wire_version_mismatch(guest.s), c.noted) << int(c.version);
    }
    EXPECT_EQ(rnet_session_peer_wire_version_mismatch(nullptr), 0);
}

}  // namespace rnet_session_input_test
