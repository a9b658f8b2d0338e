// Liveness, BYE, delay changes and the statistics of a peer session.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_session_query_test {

using namespace sessiontest;

class RnetSessionQuery : public ::testing::Test {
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

TEST_F(RnetSessionQuery, SilenceRules) {
    struct Case {
        const char* name;
        int32_t link_state;
        uint64_t heard_ago;  // 0: never heard
        uint64_t since_created;
        uint32_t timeout;
        int gone;
    } cases[] = {
        {"heard 3 s ago, 2 s timeout", RNET_LINK_RUNNING, 3000, 5000, 2000, 1},
        {"heard 1 s ago, 2 s timeout", RNET_LINK_RUNNING, 1000, 5000, 2000, 0},
        {"timeout 0", RNET_LINK_RUNNING, 3000, 5000, 0, 0},
        {"never heard, 90 s, 1 s timeout", RNET_LINK_RUNNING, 0, 90000, 1000, 0},
        {"never heard, 90.001 s, 1 s timeout", RNET_LINK_GREETING, 0, 90001, 1000, 1},
        {"never heard, 120 s, 2 s timeout", RNET_LINK_RUNNING, 0, 120000, 2000, 0},
        {"never heard, 120.001 s, 2 s timeout", RNET_LINK_RUNNING, 0, 120001, 2000, 1},
        {"never heard while the peer is heard", RNET_LINK_PEER_HEARD, 0, 500000, 1000, 0},
        {"never heard while connecting", RNET_LINK_CONNECTING, 0, 500000, 1000, 0},
    };
    for (const Case& c : cases) {
        clock_.ms = 1000;
        Node n(clock_, 2, 0, 2);
        n.s->link_state = c.link_state;
        clock_.ms += c.since_created;
        if (c.heard_ago) {
            n.s->last_heard_ms = clock_.ms - c.heard_ago;
            n.s->slot_heard_ms[1] = clock_.ms - c.heard_ago;
        }
        EXPECT_EQ(rnet_session_peer_disconnected(n.s, c.timeout), c.gone) << c.name;
        EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 1, c.timeout), c.gone) << c.name;
        EXPECT_EQ(rnet_session_disconnected_peers(n.s, c.timeout), c.gone ? 0b10u : 0u) << c.name;
        if (c.gone && c.heard_ago) {
            EXPECT_EQ(rnet_session_touch_peer_liveness(n.s), clock_.ms);
            EXPECT_EQ(rnet_session_peer_disconnected(n.s, c.timeout), 0) << c.name;
            EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 1, c.timeout), 0) << c.name;
        }
    }
    EXPECT_EQ(rnet_session_peer_disconnected(nullptr, 1), 0);
}

TEST_F(RnetSessionQuery, SlotQueriesRefuseOwnAndOutOfRangeSlots) {
    Node n(clock_, 3, 1, 2, 0b011);
    n.s->link_state = RNET_LINK_RUNNING;
    n.s->slot_heard_ms[0] = clock_.ms - 10;
    clock_.ms += 1000000;
    for (int slot : {-1, 1, 2, 3, 8}) {
        EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, slot, 1000), 0) << slot;
        EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, slot), -1) << slot;
    }
    EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 0, 1000), 1);
    EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 0), 1000010);
    // A clock behind the stamp reads as no silence at all.
    n.s->slot_heard_ms[0] = clock_.ms + 50;
    EXPECT_EQ(rnet_session_peer_rx_age_ms(n.s, 0), 0);
    EXPECT_EQ(rnet_session_peer_slot_disconnected(n.s, 0, 1), 0);
}

TEST_F(RnetSessionQuery, ByeMarksTheSlotGoneWhateverTheTimeout) {
    Node host(clock_, 3, 0, 2);
    Wire two;
    ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    two.send_to(host.port(), bye(2));
    deliver(host.s);
    EXPECT_EQ(rnet_session_peer_gone(host.s, 2), 1);
    EXPECT_EQ(rnet_session_peer_gone(host.s, 1), 0);
    EXPECT_EQ(rnet_session_peer_gone(host.s, 0), 0);
    EXPECT_EQ(rnet_session_peer_gone(host.s, 9), 0);
    EXPECT_EQ(rnet_session_peer_gone_mask(host.s), 0b100u);
    EXPECT_EQ(rnet_session_peer_disconnected(host.s, 0), 1);
    EXPECT_EQ(rnet_session_peer_slot_disconnected(host.s, 2, 0), 1);
    // Touching liveness does not bring back a peer that left.
    rnet_session_touch_peer_liveness(host.s);
    EXPECT_EQ(rnet_session_peer_disconnected(host.s, 5000), 1);

    // Our own BYE echoed back is not a farewell.
    Node guest(clock_, 2, 1, 2);
    Wire h;
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(h.port).c_str()), 0);
    ASSERT_EQ(rnet_session_send_bye(guest.s), 0);
    EXPECT_EQ(of_kind(h.drain(), RNET_MSG_BYE).size(), 3u);
    h.send_to(guest.port(), bye(1));
    deliver(guest.s);
    EXPECT_EQ(guest.s->bye_heard, 0);
    Node unlinked(clock_, 2, 1, 2);
    EXPECT_EQ(rnet_session_send_bye(unlinked.s), -1);
    EXPECT_EQ(rnet_session_send_bye(nullptr), -1);
}

TEST_F(RnetSessionQuery, DelayChangesAreScheduledClampedAndEchoed) {
    Node guest(clock_, 2, 1, 3);
    Wire host;
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    EXPECT_EQ(rnet_session_request_delay_change(guest.s, 5), 0) << "not running";
    host.send_to(guest.port(), start(100));
    deliver(guest.s);
    ASSERT_EQ(rnet_session_sim_tick(guest.s), 100u);
    host.drain(20);

    EXPECT_EQ(rnet_session_request_delay_change(guest.s, 3), 0) << "already in force";
    EXPECT_TRUE(of_kind(host.drain(20), RNET_MSG_DELAY_SYNC).empty());

    struct Step {
        uint32_t asked;
        uint32_t delay, tick;
    } steps[] = {{1, 2, 114}, {25, 20, 114}, {20, 20, 114}, {3, 3, 114}};
    for (const Step& st : steps) {
        ASSERT_EQ(rnet_session_request_delay_change(guest.s, st.asked), 1) << st.asked;
        EXPECT_EQ(guest.s->delay_change.delay, st.delay) << st.asked;
        EXPECT_EQ(guest.s->delay_change.effective_tick, st.tick) << st.asked;
        const auto sent = of_kind(host.drain(), RNET_MSG_DELAY_SYNC);
        ASSERT_EQ(sent.size(), 1u) << st.asked;
        EXPECT_EQ(sent[0].delay, st.delay);
        EXPECT_EQ(sent[0].effective_tick, st.tick);
    }
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 3u);

    // The pump repeats a pending change every 50 ms.
    clock_.ms += 49;
    rnet_session_pump(guest.s);
    EXPECT_TRUE(of_kind(host.drain(20), RNET_MSG_DELAY_SYNC).empty());
    clock_.ms += 1;
    rnet_session_pump(guest.s);
    EXPECT_EQ(of_kind(host.drain(), RNET_MSG_DELAY_SYNC).size(), 1u);
}

TEST_F(RnetSessionQuery, ReceivedDelayChangesApplyAtTheirTick) {
    Node guest(clock_, 2, 1, 3);
    Wire host;
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    host.send_to(guest.port(), start(40));
    deliver(guest.s);
    host.send_to(guest.port(), delay_sync(6, 50));
    deliver(guest.s);
    EXPECT_EQ(guest.s->delay_change.pending, 1);
    while (rnet_session_sim_tick(guest.s) < 49) {
        rnet_session_advance(guest.s);
        EXPECT_EQ(rnet_session_committed_delay(guest.s), 3u) << rnet_session_sim_tick(guest.s);
    }
    rnet_session_advance(guest.s);
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 6u);
    EXPECT_EQ(guest.s->config.input_delay, 6);
    EXPECT_EQ(guest.s->delay_change.pending, 0);

    struct Case {
        uint8_t delay;
        uint32_t tick;
        uint32_t committed;
    } cases[] = {
        {4, 30, 4},   // a tick already passed: at once
        {7, 50, 7},   // the current tick: at once
        {1, 10, 7},   // outside what any peer can ask for
        {21, 10, 7},
    };
    for (const Case& c : cases) {
        host.send_to(guest.port(), delay_sync(c.delay, c.tick));
        deliver(guest.s);
        EXPECT_EQ(rnet_session_committed_delay(guest.s), c.committed) << int(c.delay);
        EXPECT_EQ(guest.s->delay_change.pending, 0) << int(c.delay);
    }
}

TEST_F(RnetSessionQuery, StatsOfASilentSessionAndOfAPlayingOne) {
    Node n(clock_, 3, 1, 2);
    rnet_session_stats st;
    std::memset(&st, 0xAB, sizeof st);
    rnet_session_get_stats(n.s, &st);
    EXPECT_EQ(st.since_last_heard_ms, 0u);
    for (int k = 0; k < kRnetMaxSlots; ++k) EXPECT_EQ(st.receive_age_ms[k], -1) << k;
    EXPECT_EQ(st.running, 0u);
    EXPECT_EQ(st.remote_tip, 0u);
    EXPECT_EQ(st.remote_lead, 0);
    EXPECT_STREQ(st.path, "lan");
    EXPECT_EQ(st.player_count, 3);
    EXPECT_EQ(st.local_slot, 1);
    EXPECT_EQ(st.input_delay, 2);

    // A heard slot, a remote ring ahead and a running stall.
    n.s->link_state = RNET_LINK_RUNNING;
    n.s->sim_tick = 10;
    n.s->last_heard_ms = clock_.ms;
    n.s->slot_heard_ms[2] = clock_.ms;
    rnet_input_frame f = input_for(2, 14, 2);
    rnet_ring_store(&n.s->rings[3], &f);
    EXPECT_EQ(rnet_session_try_admit(n.s, 10), 0);
    clock_.ms += 30;
    rnet_session_get_stats(n.s, &st);
    EXPECT_EQ(st.since_last_heard_ms, 30u);
    EXPECT_EQ(st.receive_age_ms[2], 30);
    EXPECT_EQ(st.receive_age_ms[0], -1);
    EXPECT_EQ(st.receive_age_ms[1], -1);
    EXPECT_EQ(st.remote_tip, 14u);
    EXPECT_EQ(st.remote_lead, 4);
    EXPECT_EQ(st.running, 1u);
    EXPECT_EQ(st.current_stall_ms, 30u);
    EXPECT_EQ(st.longest_stall_ms, 30u);
    EXPECT_EQ(st.stall_episodes, 1u);

    rnet_session_get_stats(nullptr, &st);
    EXPECT_EQ(st.sim_tick, 0u);
    EXPECT_EQ(st.path[0], 0);
    rnet_session_get_stats(n.s, nullptr);
}

TEST_F(RnetSessionQuery, NullSessionsAnswerNeutrally) {
    EXPECT_EQ(rnet_session_local_slot(nullptr), -1);
    EXPECT_EQ(rnet_session_is_observer(nullptr), 0);
    EXPECT_EQ(rnet_session_sim_tick(nullptr), 0u);
    EXPECT_EQ(rnet_session_is_running(nullptr), 0);
    EXPECT_EQ(rnet_session_committed_delay(nullptr), 0u);
    EXPECT_EQ(rnet_session_ice_state(nullptr), 0u);
    EXPECT_EQ(rnet_session_peer_gone_mask(nullptr), 0u);
    EXPECT_EQ(rnet_session_peer_rx_age_ms(nullptr, 1), -1);
    EXPECT_EQ(rnet_session_touch_peer_liveness(nullptr), 0u);
    EXPECT_EQ(rnet_session_request_delay_change(nullptr, 4), 0);
    EXPECT_EQ(rnet_session_input_desync(nullptr, nullptr, nullptr, nullptr), 0);
    rnet_session_pump(nullptr);
    rnet_session_advance(nullptr);
    Node n(clock_, 2, 0, 2);
    EXPECT_EQ(rnet_session_push_signal(n.s, nullptr), -1);
    EXPECT_EQ(rnet_session_push_signal_from(n.s, 1, nullptr), -1);
    EXPECT_EQ(rnet_session_push_signal_from(n.s, 0, nullptr), -1);
}

}  // namespace rnet_session_query_test
