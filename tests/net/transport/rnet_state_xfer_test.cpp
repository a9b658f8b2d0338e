// Whole state blobs between peer sessions on loopback: chunking and limits,
// transfer ids, duplicates and stale announcements, malformed chunks, loss,
// several receivers, the ICE window, and the hard resync with its priming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"
#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "net/transport/state_frames.h"
#include "support/scoped_env.h"

namespace rnet_state_xfer_test {

using sessiontest::Bytes;
using sessiontest::Clock;
using sessiontest::Node;
using sessiontest::of_kind;
using sessiontest::pump_until;
using sessiontest::Wire;
using statetest::ack_frame;
using statetest::begin_frame;
using statetest::chunk_frame;
using statetest::deliver;
using statetest::link_guest;
using statetest::link_host;
using statetest::pattern;

constexpr uint32_t kChunk = 1120;

bool holds(const rnet_input_ring* ring, uint32_t tick) {
    const rnet_input_frame& e = ring->entries[tick % kRnetRingTicks];
    return e.valid && e.tick == tick;
}

class StateXfer : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;

    // Two real sessions linked over loopback.
    void link_pair(Node& host, Node& guest) {
        ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", sessiontest::loopback(host.port()).c_str()), 0);
        ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
            return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
        }));
    }

    // Sends a blob from host to guest and waits until the guest holds it.
    bool transfer(Node& host, Node& guest, const std::vector<uint8_t>& blob, int bound_s) {
        if (rnet_session_state_begin(host.s, 2, 9, blob.data(), uint32_t(blob.size())) != 0) return false;
        return pump_until(
            clock_, {&guest, &host},
            [&] { return rnet_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr) == 1; }, 1,
            bound_s);
    }
};

TEST_F(StateXfer, ChunksAreAtMost1120BytesAndCoverTheBlob) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    link_host(host, guest);
    struct Case {
        uint32_t size;
        std::vector<uint16_t> lengths;
    } cases[] = {{1, {1}}, {1120, {1120}}, {1121, {1120, 1}}, {2241, {1120, 1120, 1}}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> blob = pattern(c.size, c.size);
        ASSERT_EQ(rnet_session_state_begin(host.s, 0, 3, blob.data(), c.size), 0) << c.size;
        const auto got = guest.drain();
        const auto begins = of_kind(got, RNET_MSG_STATE_BEGIN);
        ASSERT_EQ(begins.size(), 1u) << c.size;
        EXPECT_EQ(begins[0].total_length, c.size);
        EXPECT_EQ(begins[0].blob_checksum, rnet_proto_checksum(blob.data(), blob.size()));
        EXPECT_EQ(begins[0].op_arg, 3);
        const auto chunks = of_kind(got, RNET_MSG_STATE_CHUNK);
        ASSERT_EQ(chunks.size(), c.lengths.size()) << c.size;
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].offset, uint32_t(i) * kChunk);
            EXPECT_EQ(chunks[i].chunk_length, c.lengths[i]);
            EXPECT_EQ(0, std::memcmp(chunks[i].chunk, blob.data() + chunks[i].offset, chunks[i].chunk_length));
        }
        rnet_session_state_finish_from(host.s, -1, 0);
        EXPECT_EQ(host.s->transfers.stall, 0);
    }
}

TEST_F(StateXfer, StartRefusals) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    const std::vector<uint8_t> blob = pattern(64, 1);
    EXPECT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 64), -1) << "not running";
    link_pair(host, guest);
    std::vector<uint8_t> big(kRnetStateMaxBytes + 1);
    struct Case {
        const char* name;
        Node* node;
        uint8_t op;
        const void* bytes;
        uint32_t size;
    } cases[] = {
        {"null bytes", &host, 0, nullptr, 64},
        {"empty", &host, 0, blob.data(), 0},
        {"one byte over 8 MiB", &host, 0, big.data(), kRnetStateMaxBytes + 1},
        {"upstream from the host", &host, 5, blob.data(), 64},
        {"op 7 from the host", &host, 7, blob.data(), 64},
        {"host op from a guest", &guest, 0, blob.data(), 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rnet_session_state_begin(c.node->s, c.op, 0, c.bytes, c.size), -1) << c.name;
        EXPECT_EQ(c.node->s->transfers.outbound_active, 0) << c.name;
        EXPECT_EQ(c.node->s->transfers.stall, 0) << c.name;
    }
    ASSERT_EQ(rnet_session_state_begin(host.s, 6, 0, big.data(), kRnetStateMaxBytes), 0) << "exactly 8 MiB";
    EXPECT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 64), -1) << "one at a time";
    rnet_session_state_finish_from(host.s, -1, 0);

    Node alone(clock_, 2, 0, 2, 0x1);
    ASSERT_EQ(rnet_session_start_lan(alone.s, "127.0.0.1:0", ""), 0);
    rnet_session_pump(alone.s);
    ASSERT_EQ(rnet_session_is_running(alone.s), 1);
    EXPECT_EQ(rnet_session_state_begin(alone.s, 0, 0, blob.data(), 64), -1) << "no receivers";
}

TEST_F(StateXfer, TransferIdsWrapPastZeroAndUpstreamIdsNameTheirSlot) {
    Node host(clock_, 2, 0, 2);
    Wire hw;
    link_host(host, hw);
    const std::vector<uint8_t> blob = pattern(10, 2);
    host.s->transfers.id_counter = 0xFFFFFFFFu;
    ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 10), 0);
    EXPECT_EQ(host.s->transfers.out.id, 1u);

    Node guest(clock_, 4, 3, 2);
    Wire gw;
    link_guest(guest, gw);
    guest.s->transfers.id_counter = 4;
    ASSERT_EQ(rnet_session_state_begin(guest.s, 5, 0, blob.data(), 10), 0);
    const uint32_t id = guest.s->transfers.out.id;
    EXPECT_EQ(id, 0x40000000u | 2u << 24 | 5u);
    EXPECT_EQ(guest.s->transfers.out.receivers, 1u);
    const auto begins = of_kind(gw.drain(), RNET_MSG_STATE_BEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].transfer_id, id);
    EXPECT_EQ(begins[0].slot, 3);
}

TEST_F(StateXfer, EightMiBReachTheGuestWhileAdmissionWaits) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    link_pair(host, guest);
    const std::vector<uint8_t> blob = pattern(kRnetStateMaxBytes, 3);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(rnet_session_state_begin(host.s, 2, 9, blob.data(), uint32_t(blob.size())), 0);
    EXPECT_EQ(rnet_session_try_admit(host.s, 0), 0);
    EXPECT_STREQ(rnet_admit_stall_name(host.s->admit.stall_reason), "state_xfer");
    EXPECT_EQ(rnet_session_state_busy(host.s), 1);
    bool guest_stalled = false;
    const bool got = pump_until(
        clock_, {&guest, &host},
        [&] {
            if (guest.s->transfers.inbound_mask && !guest_stalled) {
                guest_stalled = rnet_session_try_admit(guest.s, 0) == 0 &&
                                guest.s->admit.stall_reason == RNET_STALL_STATE_XFER;
            }
            return rnet_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr) == 1;
        },
        1, 30);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] { return host.s->transfers.out.complete != 0; }));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_TRUE(guest_stalled);
    // How long it took is bench_net's BM_StateXfer8MiB/ice:0/loss:0.
    RecordProperty("seconds", std::to_string(secs));
    EXPECT_NE(log.find("rnet_state: xfer_id=1 op=2 "), std::string::npos) << log;
    EXPECT_NE(log.find(" 8388608/8388608 acked"), std::string::npos) << log;
    EXPECT_EQ(log.find("(ice)"), std::string::npos);

    int slot = -1;
    uint8_t op = 0, arg = 0;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(rnet_session_state_take_ready_from(guest.s, &slot, &op, &arg, &bytes, &size), 1);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(arg, 9);
    ASSERT_EQ(size, blob.size());
    EXPECT_EQ(0, std::memcmp(bytes, blob.data(), size));
    EXPECT_EQ(rnet_session_state_busy(guest.s), 0);
    ASSERT_EQ(rnet_session_state_take_ready_from(host.s, &slot, &op, nullptr, &bytes, &size), 1);
    EXPECT_EQ(slot, 0) << "the host's own blob";

    rnet_session_state_finish(guest.s, 0);
    rnet_session_state_finish(host.s, 0);
    for (Node* n : {&host, &guest}) {
        EXPECT_EQ(n->s->transfers.stall, 0);
        EXPECT_EQ(n->s->transfers.outbound_active, 0);
        EXPECT_EQ(n->s->transfers.inbound_mask, 0u);
        EXPECT_EQ(n->s->transfers.last_taken, -1);
    }
    EXPECT_EQ(guest.s->transfers.records[0].completed, 1u);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
        for (Node* n : {&host, &guest})
            if (rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
        return host.published.size() >= 5 && guest.published.size() >= 5;
    }));
}

TEST_F(StateXfer, OneMiBCompletesThroughLoss) {
    kxtest::ScopedEnv loss{{"RNET_SIM_LOSS_PCT", "20"}, {"RNET_SIM_SEED", "42"}};
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    link_pair(host, guest);
    const std::vector<uint8_t> blob = pattern(1 << 20, 4);
    testing::internal::CaptureStderr();
    const bool got = transfer(host, guest, blob, 30);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(rnet_session_state_take_ready(guest.s, nullptr, nullptr, &bytes, &size), 1);
    ASSERT_EQ(size, blob.size());
    EXPECT_EQ(0, std::memcmp(bytes, blob.data(), size));
    EXPECT_GT(host.s->transport.sim->dropped + guest.s->transport.sim->dropped, 0u);
}

TEST_F(StateXfer, ReceiverAnswersDuplicatesAndIgnoresStaleIds) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const std::vector<uint8_t> blob = pattern(100, 5);
    const uint32_t sum = rnet_proto_checksum(blob.data(), blob.size());
    auto acks = [&] { return of_kind(host.drain(50), RNET_MSG_STATE_ACK); };

    deliver(guest, host, begin_frame(0, 1, 0, 10, 100, sum));
    auto a = acks();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].received, 0u);
    EXPECT_EQ(guest.s->transfers.inbound_mask, 1u);
    EXPECT_EQ(guest.s->transfers.stall, 1);
    // Announced again while still arriving: the current count again.
    deliver(guest, host, begin_frame(0, 1, 0, 10, 100, sum));
    a = acks();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].received, 0u);

    deliver(guest, host, chunk_frame(0, 10, 0, blob.data(), 100));
    a = acks();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().received, 100u);
    ASSERT_EQ(rnet_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr), 1);
    rnet_session_state_finish(guest.s, 0);
    EXPECT_EQ(guest.s->transfers.inbound_mask, 0u);

    struct Case {
        const char* name;
        Bytes frame;
        uint32_t acked;  // ~0: no acknowledgement
        uint32_t inbound;
    } cases[] = {
        {"the finished transfer again", begin_frame(0, 1, 0, 10, 100, sum), 100, 0},
        {"same id, other size", begin_frame(0, 1, 0, 10, 99, sum), ~0u, 0},
        {"more than half the id space behind", begin_frame(0, 1, 0, 10 + 0x20000000u, 100, sum), ~0u, 0},
        {"id 0", begin_frame(0, 1, 0, 0, 100, sum), ~0u, 0},
        {"size over 8 MiB", begin_frame(0, 1, 0, 11, kRnetStateMaxBytes + 1, sum), ~0u, 0},
        {"upstream op to a guest", begin_frame(0, 5, 0, 11, 100, sum), ~0u, 0},
        {"a late chunk of the finished one", chunk_frame(0, 10, 0, blob.data(), 100), 100, 0},
        {"a newer id", begin_frame(0, 1, 0, 11, 100, sum), 0, 1},
    };
    for (const Case& c : cases) {
        clock_.ms += 25;
        deliver(guest, host, c.frame);
        a = acks();
        if (c.acked == ~0u) {
            EXPECT_TRUE(a.empty()) << c.name;
        } else {
            ASSERT_EQ(a.size(), 1u) << c.name;
            EXPECT_EQ(a[0].received, c.acked) << c.name;
        }
        EXPECT_EQ(guest.s->transfers.inbound_mask, c.inbound) << c.name;
    }
}

TEST_F(StateXfer, OutOfOrderChunksRaiseTheCountWhenTheGapFills) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const uint32_t size = 3 * kChunk + 5;
    const std::vector<uint8_t> blob = pattern(size, 6);
    deliver(guest, host, begin_frame(0, 0, 0, 7, size, rnet_proto_checksum(blob.data(), size)));
    const rnet_state_inbound& in = guest.s->transfers.in[0];
    auto send = [&](uint32_t index) {
        const uint32_t off = index * kChunk;
        deliver(guest, host, chunk_frame(0, 7, off, blob.data() + off, std::min(kChunk, size - off)));
    };
    struct Step {
        uint32_t chunk;
        uint32_t contiguous;
    } steps[] = {{3, 0}, {1, 0}, {0, 2 * kChunk}, {1, 2 * kChunk}, {2, size}};
    for (const Step& st : steps) {
        clock_.ms += 5;
        send(st.chunk);
        EXPECT_EQ(in.contiguous, st.contiguous) << "after chunk " << st.chunk;
    }
    EXPECT_EQ(in.complete, 1u);
    const auto a = of_kind(host.drain(50), RNET_MSG_STATE_ACK);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back().received, size);
}

TEST_F(StateXfer, ThinnedAcknowledgementsStillReportTheLastChunks) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const uint32_t size = 4 * kChunk;
    const std::vector<uint8_t> blob = pattern(size, 11);
    deliver(guest, host, begin_frame(0, 0, 0, 8, size, rnet_proto_checksum(blob.data(), size)));
    host.drain(20);
    // Within 3 ms of the last acknowledgement: nothing goes out yet.
    deliver(guest, host, chunk_frame(0, 8, 0, blob.data(), kChunk));
    deliver(guest, host, chunk_frame(0, 8, kChunk, blob.data() + kChunk, kChunk));
    EXPECT_TRUE(of_kind(host.drain(20), RNET_MSG_STATE_ACK).empty());
    // No more chunks come (the sender's window is spent): the pump reports
    // what arrived once the gap has passed.
    clock_.ms += 4;
    rnet_session_pump(guest.s);
    auto a = of_kind(host.drain(50), RNET_MSG_STATE_ACK);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].received, 2 * kChunk);
    clock_.ms += 4;
    rnet_session_pump(guest.s);
    EXPECT_TRUE(of_kind(host.drain(20), RNET_MSG_STATE_ACK).empty()) << "nothing new to report";
}

TEST_F(StateXfer, MalformedChunksAreDropped) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const uint32_t size = 3000;
    const std::vector<uint8_t> blob = pattern(size, 7);
    deliver(guest, host, begin_frame(0, 0, 0, 3, size, rnet_proto_checksum(blob.data(), size)));
    const std::vector<uint8_t> junk(kChunk, 0xEE);
    struct Case {
        const char* name;
        uint32_t id, offset, length;
    } cases[] = {
        {"offset wrapping past the buffer", 3, 0xFFFFFF00u, 0x200},
        {"unaligned offset", 3, 100, kChunk},
        {"short first chunk", 3, 0, 10},
        {"last chunk too long", 3, 2 * kChunk, kChunk},
        {"last chunk short", 3, 2 * kChunk, size - 2 * kChunk - 1},
        {"past the end", 3, 3 * kChunk, 1},
        {"another transfer", 4, 0, kChunk},
    };
    const rnet_state_inbound& in = guest.s->transfers.in[0];
    for (const Case& c : cases) {
        deliver(guest, host, chunk_frame(0, c.id, c.offset, junk.data(), c.length));
        EXPECT_EQ(in.contiguous, 0u) << c.name;
        EXPECT_EQ(in.chunk_map[0], 0) << c.name;
    }
    for (uint32_t off = 0; off < size; off += kChunk)
        deliver(guest, host, chunk_frame(0, 3, off, blob.data() + off, std::min(kChunk, size - off)));
    const uint8_t* bytes = nullptr;
    ASSERT_EQ(rnet_session_state_take_ready(guest.s, nullptr, nullptr, &bytes, nullptr), 1);
    EXPECT_EQ(0, std::memcmp(bytes, blob.data(), size));
}

TEST_F(StateXfer, ABlobWithAnotherChecksumIsNeverTaken) {
    Node guest(clock_, 2, 1, 2);
    Wire host;
    link_guest(guest, host);
    const uint32_t size = 2 * kChunk;
    const std::vector<uint8_t> blob = pattern(size, 8);
    deliver(guest, host, begin_frame(0, 0, 0, 5, size, rnet_proto_checksum(blob.data(), size) + 1));
    for (int round = 0; round < 2; ++round) {
        host.drain(20);
        for (uint32_t off = 0; off < size; off += kChunk)
            deliver(guest, host, chunk_frame(0, 5, off, blob.data() + off, kChunk));
        const auto a = of_kind(host.drain(50), RNET_MSG_STATE_ACK);
        ASSERT_FALSE(a.empty()) << "round " << round;
        EXPECT_EQ(a.back().received, 0u) << "round " << round;
        EXPECT_EQ(guest.s->transfers.in[0].contiguous, 0u);
        EXPECT_EQ(rnet_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rnet_session_state_busy(guest.s), 1);
    }
}

TEST_F(StateXfer, SeveralReceiversDropsAndTheRollbackPeer) {
    Node host(clock_, 3, 0, 2);
    Wire one, two;
    ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    deliver(host, one, sessiontest::ready(1));
    deliver(host, two, sessiontest::ready(2));
    ASSERT_EQ(rnet_session_is_running(host.s), 1);
    const std::vector<uint8_t> blob = pattern(5000, 9);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 5000), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" rcv_done=0/2 mask=0x06"), std::string::npos) << log;
    const uint32_t id = host.s->transfers.out.id;
    EXPECT_EQ(rnet_session_state_pending_receivers(host.s), 0x6u);

    deliver(host, one, ack_frame(1, id, 5000));
    uint32_t acked = 0, size = 0;
    ASSERT_EQ(rnet_session_state_progress(host.s, 1, &acked, &size), 1);
    EXPECT_EQ(acked, 5000u);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(rnet_session_state_progress(host.s, 0, &acked, &size), 0);
    EXPECT_EQ(rnet_session_state_pending_receivers(host.s), 0x4u);
    EXPECT_EQ(host.s->transfers.out.complete, 0u);
    rnet_session_stats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_EQ(st.transfer_direction, 1);
    EXPECT_EQ(st.receivers, 6);
    EXPECT_EQ(st.receivers_done, 1);
    EXPECT_EQ(st.transfer_done, 0);

    EXPECT_EQ(rnet_session_state_drop_peer(host.s, 5), 0);
    EXPECT_EQ(rnet_session_state_drop_peer(host.s, 2), 1);
    EXPECT_EQ(host.s->transfers.out.complete, 1u);
    EXPECT_EQ(rnet_session_state_busy(host.s), 0);
    rnet_session_state_finish(host.s, 0);

    // With a rollback peer, that slot alone receives.
    host.s->rb.peer_slot = 2;
    ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 5000), 0);
    EXPECT_EQ(host.s->transfers.out.receivers, 0x4u);
    one.drain(20);
    two.drain(20);
    // Slot 1's acknowledgement does not even reach the handler.
    deliver(host, one, ack_frame(1, host.s->transfers.out.id, 5000));
    deliver(host, two, ack_frame(2, host.s->transfers.out.id, 5000));
    EXPECT_EQ(host.s->transfers.out.complete, 1u);
    rnet_session_state_finish(host.s, 0);

    Node guest(clock_, 3, 1, 2);
    Wire hw;
    link_guest(guest, hw);
    guest.s->rb.peer_slot = 0;
    deliver(guest, hw, begin_frame(2, 0, 0, 1, 10, 0));
    EXPECT_EQ(guest.s->transfers.inbound_mask, 0u);
    deliver(guest, hw, begin_frame(0, 0, 0, 1, 10, 0));
    EXPECT_EQ(guest.s->transfers.inbound_mask, 1u);
}

TEST_F(StateXfer, FinishingReleasesTheNamedSide) {
    Node host(clock_, 3, 0, 2);
    Wire one, two;
    ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    deliver(host, one, sessiontest::ready(1));
    deliver(host, two, sessiontest::ready(2));
    ASSERT_EQ(rnet_session_is_running(host.s), 1);
    const std::vector<uint8_t> blob = pattern(3000, 12);
    ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), 3000), 0);
    // A guest's upstream blob arrives while the host sends to both guests.
    const std::vector<uint8_t> up = pattern(100, 13);
    const uint32_t up_id = 0x40000000u | 1;
    deliver(host, one, begin_frame(1, 5, 0, up_id, 100, rnet_proto_checksum(up.data(), 100)));
    EXPECT_EQ(host.s->transfers.outbound_active, 1) << "two receivers: the outbound blob stays";
    deliver(host, one, chunk_frame(1, up_id, 0, up.data(), 100));
    int slot = -1;
    ASSERT_EQ(rnet_session_state_take_ready_from(host.s, &slot, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(slot, 1);

    rnet_session_state_finish_from(host.s, 2, 0);
    EXPECT_EQ(host.s->transfers.outbound_active, 1);
    EXPECT_EQ(host.s->transfers.inbound_mask, 0x2u);
    rnet_session_state_finish_from(host.s, 0, 0);
    EXPECT_EQ(host.s->transfers.outbound_active, 0) << "the local slot names the outbound blob";
    EXPECT_EQ(host.s->transfers.inbound_mask, 0x2u);
    EXPECT_EQ(host.s->transfers.stall, 1);
    rnet_session_state_finish_from(host.s, 1, 1);
    EXPECT_EQ(host.s->transfers.inbound_mask, 0u);
    EXPECT_EQ(host.s->transfers.stall, 0);
    EXPECT_EQ(host.s->transfers.records[1].completed, 1u);
    EXPECT_EQ(host.s->rb_epoch, 1u) << "finished with a hard resync";
    EXPECT_EQ(host.s->input_send_suppressed, 1u);
}

TEST_F(StateXfer, HardResyncStartsOverUnderTheNextEpochUntilPrimed) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    link_host(host, guest);
    rnet_session* s = host.s;
    s->sim_tick = 40;
    s->desync.set = 1;
    s->delay_change.pending = 1;
    s->rb.last_take = 1;
    rnet_session_hard_resync(s);
    EXPECT_EQ(s->sim_tick, 0u);
    EXPECT_EQ(s->rb_epoch, 1u);
    EXPECT_EQ(s->desync.set, 0);
    EXPECT_EQ(s->delay_change.pending, 0);
    EXPECT_EQ(s->rb.last_take, -1);
    EXPECT_EQ(s->input_send_suppressed, 1u);
    for (uint32_t t = 0; t < 4; ++t) EXPECT_FALSE(holds(&s->rings[0], t)) << t;

    clock_.ms += 300;
    rnet_session_pump(s);
    auto got = guest.drain(50);
    EXPECT_TRUE(of_kind(got, RNET_MSG_INPUT).empty());
    EXPECT_FALSE(of_kind(got, RNET_MSG_HELLO).empty()) << "suppressed peers keep announcing";

    // Inputs of the old epoch are ignored, those of the new one taken.
    rnet_input_frame f{};
    f.tick = 0;
    f.valid = 1;
    f.length = 1;
    auto input = [&](uint16_t epoch) {
        return sessiontest::encoded([&](uint8_t* b, size_t cap) {
            return rnet_proto_encode_input(b, cap, kRnetMagic, sessiontest::kSid, 1, epoch, 0, &f, 1);
        });
    };
    deliver(host, guest, input(0));
    EXPECT_FALSE(holds(&s->rings[2], 0));
    deliver(host, guest, input(1));
    EXPECT_TRUE(holds(&s->rings[2], 0));

    const uint8_t pad[2] = {7, 8};
    ASSERT_EQ(rnet_session_prime_delay_inputs(s, pad, 2), 0);
    EXPECT_EQ(s->input_send_suppressed, 0u);
    for (uint32_t t = 0; t < 2; ++t) {
        const rnet_input_frame& e = s->rings[0].entries[t];
        EXPECT_EQ(e.valid, 1);
        EXPECT_EQ(e.tick, t);
        EXPECT_EQ(e.length, 2);
        EXPECT_EQ(e.payload[1], 8);
    }
    const auto inputs = of_kind(guest.drain(50), RNET_MSG_INPUT);
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(inputs[0].epoch, 1);
    EXPECT_EQ(inputs[0].entry_count, 2);

    Node zero(clock_, 2, 0, 0);
    Wire zw;
    link_host(zero, zw);
    rnet_session_hard_resync(zero.s);
    const uint8_t one[1] = {1};
    EXPECT_EQ(rnet_session_prime_delay_inputs(zero.s, one, 0), -1);
    EXPECT_EQ(rnet_session_prime_delay_inputs(zero.s, one, 33), -1);
    ASSERT_EQ(rnet_session_prime_delay_inputs(zero.s, one, 1), 0);
    EXPECT_FALSE(holds(&zero.s->rings[0], 0)) << "delay 0 stores nothing";
    EXPECT_EQ(zero.s->input_send_suppressed, 0u);
}

TEST_F(StateXfer, IceWindowShrinksOnATimeoutAndGrowsWithProgress) {
    const char* const host_line[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};
    rnet_ice_backend_install(rnet_ice_fake_backend());
    rnet_ice_fake_script_candidates(host_line, 1);
    {
        Node host(clock_, 2, 0, 2);
        RNetIceConfig c{};
        c.stun_host = "127.0.0.1";
        c.offerer = true;
        rnet_ice_agent* agent = rnet_ice_agent_create(&c, nullptr, nullptr);
        rnet_ice_agent_start_gathering(agent);
        rnet_ice_fake_set_state(rnet_ice_fake_of(agent), RNET_ICE_COMPLETED);
        ASSERT_EQ(rnet_session_adopt_ice_agent(host.s, agent), 0);
        rnet_session_pump(host.s);
        auto feed = [&](const Bytes& b) {
            rnet_ice_fake_deliver(rnet_ice_fake_of(agent), b.data(), b.size());
            rnet_session_pump(host.s);
        };
        feed(sessiontest::ready(1));
        ASSERT_EQ(rnet_session_is_running(host.s), 1);

        host.s->transfers.learned_window = 65536;
        const std::vector<uint8_t> blob = pattern(1 << 20, 10);
        testing::internal::CaptureStderr();
        ASSERT_EQ(rnet_session_state_begin(host.s, 0, 0, blob.data(), uint32_t(blob.size())), 0);
        const rnet_state_outbound& o = host.s->transfers.out;
        EXPECT_EQ(o.window_bytes, 65536u);
        EXPECT_EQ(o.burst_chunks, 16u);
        EXPECT_EQ(o.timeout_ms, 80u);
        clock_.ms += 79;
        rnet_session_pump(host.s);
        EXPECT_EQ(o.window_bytes, 65536u) << "not yet";
        clock_.ms += 1;
        rnet_session_pump(host.s);
        EXPECT_EQ(o.window_bytes, 32768u);
        EXPECT_EQ(o.burst_chunks, 8u);
        EXPECT_EQ(o.timeout_ms, 100u);

        struct Step {
            uint32_t acked, window, burst, timeout;
        } steps[] = {{kChunk, 40960, 10, 95}, {3 * kChunk, 49152, 12, 90}, {3 * kChunk, 49152, 12, 90}};
        for (const Step& st : steps) {
            feed(ack_frame(1, o.id, st.acked));
            EXPECT_EQ(o.window_bytes, st.window) << st.acked;
            EXPECT_EQ(o.burst_chunks, st.burst) << st.acked;
            EXPECT_EQ(o.timeout_ms, st.timeout) << st.acked;
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(" (ice)"), std::string::npos) << log;
    }
    rnet_ice_fake_script_candidates(nullptr, 0);
    rnet_ice_backend_install(nullptr);
}

}  // namespace rnet_state_xfer_test
