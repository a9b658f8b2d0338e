// The peer session's handshake and receive dispatch, with real sessions on
// loopback and a hand-played peer where a test needs to see or shape the
// datagrams.
#include "net/transport/rnet_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_session_test {

using namespace sessiontest;

// Rewrites a frame's checksum over everything before it.
void reseal(Bytes& frame) {
    const uint32_t sum = rnet_proto_checksum(frame.data(), frame.size() - 4);
    for (int i = 0; i < 4; ++i) frame[frame.size() - 4 + size_t(i)] = uint8_t(sum >> (8 * i));
}

class RnetSession : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;

    // Admits the next tick on every node, pumping until each has; false when
    // one did not within the time bound.
    bool admit_round(const std::vector<Node*>& nodes) {
        std::vector<bool> done(nodes.size(), false);
        const bool ok = pump_until(clock_, nodes, [&] {
            bool all = true;
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (!done[i] && rnet_session_try_admit(nodes[i]->s, rnet_session_sim_tick(nodes[i]->s))) {
                    done[i] = true;
                    rnet_session_advance(nodes[i]->s);
                }
                all = all && done[i];
            }
            return all;
        });
        return ok;
    }
};

TEST_F(RnetSession, CreateRefusesBadConfigs) {
    struct Case {
        const char* name;
        uint8_t players, local, wire;
        bool sample, publish;
    } cases[] = {
        {"one player", 1, 0, 0, true, true},
        {"nine players", 9, 0, 0, true, true},
        {"slot past the spectator seat", 2, 3, 0, true, true},
        {"spectator relay slot below the players", 3, 3, 2, true, true},
        {"no sample hook", 2, 0, 0, false, true},
        {"no publish hook", 2, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        rnet_session_config cfg{};
        cfg.player_count = c.players;
        cfg.local_slot = c.local;
        cfg.wire_slot = c.wire;
        rnet_session_hooks h{};
        h.sample_local = c.sample ? Node::sample : nullptr;
        h.publish = c.publish ? Node::publish : nullptr;
        EXPECT_EQ(rnet_session_create(&cfg, &h), nullptr) << c.name;
    }
    rnet_session_config cfg{};
    cfg.player_count = 3;
    cfg.local_slot = 3;
    cfg.wire_slot = 5;
    rnet_session_hooks h{};
    h.sample_local = Node::sample;
    h.publish = Node::publish;
    EXPECT_EQ(rnet_session_create(nullptr, &h), nullptr);
    EXPECT_EQ(rnet_session_create(&cfg, nullptr), nullptr);
    rnet_session* spectator = rnet_session_create(&cfg, &h);
    ASSERT_NE(spectator, nullptr);
    EXPECT_EQ(rnet_session_is_observer(spectator), 1);
    EXPECT_EQ(spectator->local_wire_slot, 5);
    EXPECT_EQ(spectator->link_state, RNET_LINK_CONNECTING);
    rnet_session_destroy(spectator);
    rnet_session_destroy(nullptr);
}

TEST_F(RnetSession, TwoPeersLinkAndPlayFromTickZero) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
    EXPECT_EQ(host.s->link_state, RNET_LINK_GREETING);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    EXPECT_EQ(rnet_session_sim_tick(host.s), 0u);
    EXPECT_EQ(rnet_session_sim_tick(guest.s), 0u);

    for (int t = 0; t < 40; ++t) ASSERT_TRUE(admit_round({&host, &guest})) << "tick " << t;
    ASSERT_EQ(host.published.size(), 40u);
    ASSERT_EQ(guest.published.size(), 40u);
    for (uint32_t t = 0; t < 40; ++t) {
        const auto& row = host.published[t].second;
        EXPECT_EQ(host.published[t].first, t);
        ASSERT_EQ(row.size(), 2u);
        for (uint32_t slot = 0; slot < 2; ++slot) {
            const rnet_input_frame want = input_for(slot, t, 2);
            EXPECT_EQ(row[slot].length, want.length) << "tick " << t << " slot " << slot;
            EXPECT_EQ(0, std::memcmp(row[slot].payload, want.payload, want.length));
        }
        EXPECT_EQ(row_hash(t, row), row_hash(t, guest.published[t].second)) << "tick " << t;
    }
    // The prefix ticks carry no input at all.
    EXPECT_EQ(host.published[0].second[1].length, 0);
    EXPECT_EQ(host.published[1].second[0].length, 0);
    EXPECT_EQ(host.s->admit.admitted_ticks, 40u);
}

TEST_F(RnetSession, GreetsEvery100Ms) {
    Wire host;
    Node guest(clock_, 2, 1, 2);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    rnet_session_pump(guest.s);
    auto got = host.drain();
    EXPECT_EQ(of_kind(got, RNET_MSG_HELLO).size(), 1u) << "the first pump greets at once";
    EXPECT_EQ(of_kind(got, RNET_MSG_READY).size(), 1u);
    ASSERT_FALSE(of_kind(got, RNET_MSG_HELLO).empty());
    EXPECT_EQ(of_kind(got, RNET_MSG_HELLO)[0].delay, 2);
    EXPECT_EQ(of_kind(got, RNET_MSG_HELLO)[0].slot, 1);
    clock_.ms += 99;
    rnet_session_pump(guest.s);
    EXPECT_TRUE(host.drain(30).empty());
    clock_.ms += 1;
    rnet_session_pump(guest.s);
    got = host.drain();
    EXPECT_EQ(of_kind(got, RNET_MSG_HELLO).size(), 1u);
    EXPECT_EQ(of_kind(got, RNET_MSG_READY).size(), 1u);
    EXPECT_EQ(guest.s->ready[1], 1);

    // Once the peer is heard only READY goes on.
    host.send_to(guest.port(), hello(0, 2, 2));
    rnet_session_wait_recv(guest.s, 200);
    clock_.ms += 100;
    rnet_session_pump(guest.s);
    got = host.drain();
    EXPECT_EQ(guest.s->link_state, RNET_LINK_PEER_HEARD);
    EXPECT_EQ(of_kind(got, RNET_MSG_HELLO).size(), 0u);
    EXPECT_EQ(of_kind(got, RNET_MSG_READY).size(), 1u);
    EXPECT_EQ(rnet_session_is_running(guest.s), 0) << "a guest never starts itself";
}

TEST_F(RnetSession, HostStartsOnTheGuestsReadyAndRepairsALostStart) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    // The host knows nobody until a valid datagram arrives.
    rnet_session_pump(host.s);
    EXPECT_EQ(rnet_session_is_running(host.s), 0);
    guest.send_to(host.port(), ready(1));
    rnet_session_wait_recv(host.s, 200);
    rnet_session_pump(host.s);
    auto got = guest.drain();
    ASSERT_EQ(of_kind(got, RNET_MSG_START).size(), 1u);
    EXPECT_EQ(of_kind(got, RNET_MSG_START)[0].start_tick, 0u);
    EXPECT_EQ(rnet_session_is_running(host.s), 1);
    EXPECT_EQ(host.s->start_sent, 1);

    // The guest still greets: its START was lost, and each READY gets another.
    for (int i = 0; i < 2; ++i) {
        guest.send_to(host.port(), ready(1));
        rnet_session_wait_recv(host.s, 200);
        rnet_session_pump(host.s);
        EXPECT_EQ(of_kind(guest.drain(), RNET_MSG_START).size(), 1u) << "READY " << i;
    }
}

TEST_F(RnetSession, GuestTakesTheHostDelayOnlyInRange) {
    struct Case {
        uint8_t host_delay;
        uint32_t want;
    } cases[] = {{6, 6}, {1, 4}, {21, 4}, {20, 20}, {2, 2}};
    for (const Case& c : cases) {
        Wire host;
        Node guest(clock_, 2, 1, 4);
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
        host.send_to(guest.port(), hello(0, 2, c.host_delay));
        rnet_session_wait_recv(guest.s, 200);
        rnet_session_pump(guest.s);
        EXPECT_EQ(guest.s->link_state, RNET_LINK_PEER_HEARD) << int(c.host_delay);
        EXPECT_EQ(rnet_session_committed_delay(guest.s), c.want) << int(c.host_delay);
        EXPECT_EQ(guest.s->config.input_delay, c.want) << int(c.host_delay);
        // An adopted delay's prefix is seeded at once.
        for (uint32_t t = 0; t < c.want && c.want != 4; ++t) EXPECT_TRUE(guest.s->rings[0].entries[t].valid) << t;
    }
}

TEST_F(RnetSession, RealSessionsAgreeOnTheHostDelay) {
    // The host knows the guest, so its first pump greets before any START; the
    // guest learns the host from that HELLO.
    Node host(clock_, 2, 0, 6), guest(clock_, 2, 1, 4);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", loopback(guest.port()).c_str()), 0);
    ASSERT_TRUE(pump_until(clock_, {&host, &guest}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 6u);
    for (int t = 0; t < 12; ++t) ASSERT_TRUE(admit_round({&host, &guest})) << "tick " << t;
    EXPECT_EQ(guest.published[5].second[1].length, 0) << "tick 5 is in the six-tick prefix";
    EXPECT_EQ(guest.published[6].second[1].length, 3);
}

TEST_F(RnetSession, DelayMismatchAfterTickZeroIsReportedOnceAndIgnored) {
    Wire host;
    Node guest(clock_, 2, 1, 4);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    host.send_to(guest.port(), start(0));
    rnet_session_wait_recv(guest.s, 200);
    rnet_session_pump(guest.s);
    ASSERT_EQ(rnet_session_is_running(guest.s), 1);
    // Still at tick 0 a late HELLO is taken.
    host.send_to(guest.port(), hello(0, 2, 5));
    rnet_session_wait_recv(guest.s, 200);
    rnet_session_pump(guest.s);
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 5u);

    rnet_session_advance(guest.s);
    ::testing::internal::CaptureStderr();
    host.send_to(guest.port(), hello(0, 2, 7));
    host.send_to(guest.port(), hello(0, 2, 8));
    rnet_session_wait_recv(guest.s, 200);
    rnet_session_pump(guest.s);
    rnet_session_wait_recv(guest.s, 50);
    rnet_session_pump(guest.s);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 5u);
    // Once per process: a repeated run of this test stays silent.
    static bool first_run = true;
    const std::string line = "didezo-net: HELLO delay mismatch local=5 peer=7 after RUNNING — not adopting\n";
    EXPECT_EQ(err, first_run ? line : "");
    first_run = false;
}

TEST_F(RnetSession, AnotherWireVersionIsReportedOncePerSessionAndChangesNothing) {
    struct Case {
        uint8_t version;
        uint8_t note;
    } cases[] = {{3, 3}, {0, 255}};
    for (const Case& c : cases) {
        Wire host;
        Node guest(clock_, 2, 1, 4);
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
        ::testing::internal::CaptureStderr();
        host.send_to(guest.port(), hello_version(0, 2, 6, c.version));
        host.send_to(guest.port(), hello_version(0, 2, 6, c.version));
        rnet_session_wait_recv(guest.s, 200);
        rnet_session_pump(guest.s);
        rnet_session_wait_recv(guest.s, 50);
        rnet_session_pump(guest.s);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string line = "didezo-net: peer slot 0 speaks wire version " + std::to_string(c.version) +
                                 ", this build 2 — not linking (update both to the same build)\n";
        EXPECT_EQ(err, line);
        EXPECT_EQ(guest.s->peer_wire_version, c.note);
        EXPECT_EQ(guest.s->link_state, RNET_LINK_GREETING);
        EXPECT_EQ(rnet_session_committed_delay(guest.s), 4u);
        EXPECT_EQ(guest.s->datagrams_received, 2u) << "still heard";
    }
}

TEST_F(RnetSession, AnotherSessionIdChangesNothing) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    guest.send_to(host.port(), ready(1, kSid + 1));
    guest.send_to(host.port(), hello(1, 2, 2, kSid + 1));
    rnet_session_wait_recv(host.s, 200);
    rnet_session_pump(host.s);
    rnet_session_wait_recv(host.s, 50);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->last_heard_ms, 0u);
    EXPECT_EQ(host.s->slot_heard_ms[1], 0u);
    EXPECT_EQ(host.s->datagrams_received, 0u);
    EXPECT_EQ(host.s->ready[1], 0);
    EXPECT_EQ(host.s->link_state, RNET_LINK_GREETING);
    EXPECT_EQ(host.s->transport.has_peer, 0) << "a stranger does not become the peer";
}

TEST_F(RnetSession, SpectatorNeverReadiesStartsOrSendsInputs) {
    Wire host;
    Node watcher(clock_, 2, 2, 2, 0, 2);
    ASSERT_EQ(rnet_session_start_lan(watcher.s, "127.0.0.1:0", loopback(host.port).c_str()), 0);
    host.send_to(watcher.port(), hello(0, 2, 2));
    host.send_to(watcher.port(), ready(0));
    host.send_to(watcher.port(), ready(1));
    for (int i = 0; i < 3; ++i) {
        rnet_session_wait_recv(watcher.s, 100);
        rnet_session_pump(watcher.s);
        clock_.ms += 100;
    }
    EXPECT_EQ(watcher.s->ready[2], 0);
    auto got = host.drain();
    EXPECT_FALSE(of_kind(got, RNET_MSG_READY).empty());
    EXPECT_EQ(of_kind(got, RNET_MSG_READY)[0].slot, 2);
    EXPECT_TRUE(of_kind(got, RNET_MSG_START).empty());
    EXPECT_EQ(rnet_session_is_running(watcher.s), 0);

    host.send_to(watcher.port(), start(0));
    rnet_session_wait_recv(watcher.s, 200);
    rnet_session_pump(watcher.s);
    ASSERT_EQ(rnet_session_is_running(watcher.s), 1);
    for (uint32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(rnet_session_try_admit(watcher.s, 0), 0);
        rnet_session_pump(watcher.s);
        clock_.ms += 20;
    }
    EXPECT_EQ(watcher.s->admit.stall_reason, RNET_STALL_WAIT_REMOTE_INPUT);
    got = host.drain(50);
    EXPECT_TRUE(of_kind(got, RNET_MSG_INPUT).empty());
    EXPECT_TRUE(of_kind(got, RNET_MSG_START).empty());
    EXPECT_EQ(watcher.s->input_datagrams_sent, 0u);
}

// Every kind of datagram may be lost: a START, a bundle, a confirmation. The
// handshake's repetition and the bundles' and confirmations' resends must
// still carry both peers through the same rows.
TEST_F(RnetSession, PlayGoesOnThroughLoss) {
    for (const char* seed : {"7", "11", "23", "101"}) {
        kxtest::ScopedEnv loss{{"RNET_SIM_LOSS_PCT", "30"}, {"RNET_SIM_SEED", seed}};
        Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
        ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
        ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
        ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
            return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
        })) << "seed " << seed;
        // Each peer keeps retrying its own tick, as the admission wait does: a
        // peer that has moved on still re-sends the confirmations the other lost.
        ASSERT_TRUE(pump_until(
            clock_, {&guest, &host},
            [&] {
                for (Node* n : {&host, &guest})
                    if (rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s))) rnet_session_advance(n->s);
                return host.published.size() >= 40 && guest.published.size() >= 40;
            },
            1, 10))
            << "seed " << seed << ": host " << rnet_admit_stall_name(host.s->admit.stall_reason) << " at "
            << host.s->sim_tick << ", guest " << rnet_admit_stall_name(guest.s->admit.stall_reason) << " at "
            << guest.s->sim_tick;
        for (uint32_t t = 0; t < 40; ++t)
            EXPECT_EQ(row_hash(t, host.published[t].second), row_hash(t, guest.published[t].second))
                << "seed " << seed << " tick " << t;
        EXPECT_GT(host.s->transport.sim->dropped + guest.s->transport.sim->dropped, 0u) << "seed " << seed;
    }
}

class RnetSessionHub : public RnetSession, public ::testing::WithParamInterface<int> {};

TEST_P(RnetSessionHub, PlayersLinkThroughTheHostAndAgreeOnEveryRow) {
    const int players = GetParam();
    std::vector<std::unique_ptr<Node>> nodes;
    for (int k = 0; k < players; ++k) nodes.push_back(std::make_unique<Node>(clock_, players, k, 2));
    ASSERT_EQ(rnet_session_start_lan_hub(nodes[0]->s, "127.0.0.1:0"), 0);
    for (int k = 1; k < players; ++k)
        ASSERT_EQ(rnet_session_start_lan(nodes[k]->s, "127.0.0.1:0", loopback(nodes[0]->port()).c_str()), 0);
    std::vector<Node*> all;
    for (auto& n : nodes) all.push_back(n.get());
    ASSERT_TRUE(pump_until(clock_, all, [&] {
        for (Node* n : all)
            if (!rnet_session_is_running(n->s)) return false;
        return true;
    }));
    for (int t = 0; t < 20; ++t) ASSERT_TRUE(admit_round(all)) << "tick " << t;
    for (uint32_t t = 0; t < 20; ++t) {
        const auto& row = all[0]->published[t].second;
        ASSERT_EQ(row.size(), size_t(players));
        for (int k = 0; k < players; ++k) {
            EXPECT_EQ(row[k].length, input_for(k, t, 2).length) << "tick " << t << " slot " << k;
            EXPECT_EQ(all[k]->published[t].second.size(), size_t(players));
            EXPECT_EQ(row_hash(t, all[k]->published[t].second), row_hash(t, row)) << "tick " << t << " node " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Players, RnetSessionHub, ::testing::Values(3, 8));

TEST_F(RnetSession, DispatchesAtMost64DatagramsPerPump) {
    Node host(clock_, 2, 0, 2);
    Wire guest;
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    const Bytes r = ready(1);
    for (int i = 0; i < 600; ++i) guest.send_to(host.port(), r);
    rnet_session_wait_recv(host.s, 200);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->datagrams_received, 64u);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->datagrams_received, 128u);
}

TEST_F(RnetSession, WaitRecvWithoutASocketSleeps) {
    Node lonely(clock_, 2, 0, 2);
    EXPECT_EQ(rnet_session_wait_recv(lonely.s, -5), 0);
    EXPECT_EQ(rnet_session_wait_recv(nullptr, 0), 0);
    ASSERT_EQ(rnet_session_start_lan(lonely.s, "127.0.0.1:0", ""), 0);
    EXPECT_EQ(rnet_session_wait_recv(lonely.s, 1), 0);
    Wire w;
    w.send_to(lonely.port(), ready(1));
    EXPECT_EQ(rnet_session_wait_recv(lonely.s, 1000), 1);
}

TEST_F(RnetSession, IceStartsAreRefusedAndLeaveTheLink) {
    Node n(clock_, 3, 0, 2);
    ASSERT_EQ(rnet_session_start_lan(n.s, "127.0.0.1:0", ""), 0);
    const rnet_session_hub_entry entries[1] = {{1, nullptr}};
    EXPECT_EQ(rnet_session_start_ice(n.s, nullptr), -1);
    EXPECT_EQ(rnet_session_start_ice_hub(n.s, nullptr, 0x06), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(n.s, entries, 1), -1);
    EXPECT_EQ(rnet_session_adopt_ice_agent(n.s, nullptr), -1);
    EXPECT_EQ(n.s->link_state, RNET_LINK_GREETING);
    EXPECT_EQ(n.s->transport.mode, RNET_TRANSPORT_LAN);
    EXPECT_EQ(rnet_session_ice_state(n.s), 0u);
    rnet_session_stats st;
    rnet_session_get_stats(n.s, &st);
    EXPECT_STREQ(st.path, "lan");
}

// The decoder's fuzz seeds, as they are, with this match's session id, and
// with each of their first bytes flipped, thrown at a running pair through
// the host's relay: nothing may crash and the pair stays linked.
TEST_F(RnetSession, FuzzSeedsThrownAtARunningPairAreRefusedWithoutHarm) {
    const std::filesystem::path dir = std::filesystem::path(KX_FIXTURE_DIR) / ".." / "fuzz" / "corpus" / "netplay_frame_fuzz";
    std::vector<Bytes> seeds;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (b.size() < 2) continue;
        Bytes frame(b.begin() + 1, b.end());
        if ((b[0] & 1) && frame.size() >= 4) reseal(frame);
        seeds.push_back(frame);
    }
    ASSERT_GE(seeds.size(), 20u);

    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    ASSERT_EQ(rnet_session_start_lan_hub(host.s, "127.0.0.1:0"), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    for (int t = 0; t < 5; ++t) ASSERT_TRUE(admit_round({&host, &guest}));

    Wire stranger;
    size_t thrown = 0;
    for (const Bytes& seed : seeds) {
        std::vector<Bytes> variants{seed};
        if (seed.size() >= kRnetMinFrame) {
            Bytes ours = seed;
            for (int i = 0; i < 4; ++i) ours[6 + size_t(i)] = uint8_t(kSid >> (8 * i));
            reseal(ours);
            variants.push_back(ours);
            for (size_t i = 4; i < ours.size() - 4 && i < 48; ++i) {
                Bytes flipped = ours;
                flipped[i] ^= 0xFF;
                reseal(flipped);
                variants.push_back(flipped);
            }
        }
        for (const Bytes& v : variants) stranger.send_to(host.port(), v);
        thrown += variants.size();
        for (int round = 0; round < 4; ++round) {
            rnet_session_wait_recv(host.s, 2);
            for (Node* n : {&host, &guest}) {
                rnet_session_pump(n->s);
                rnet_session_try_admit(n->s, rnet_session_sim_tick(n->s));
            }
        }
    }
    EXPECT_GT(thrown, 500u);
    EXPECT_EQ(rnet_session_is_running(host.s), 1);
    EXPECT_EQ(rnet_session_is_running(guest.s), 1);
    rnet_session_stats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_GT(st.datagrams_received, 0u);
}

}  // namespace rnet_session_test
