#include "net/transport/links/rnet_ice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"

namespace rnet_ice_agent_test {

struct Sent {
    uint32_t kind;
    std::string text;
};

struct Emitted {
    std::vector<Sent> signals;
    static void emit(const rnet_ice_signal* s, void* u) {
        static_cast<Emitted*>(u)->signals.push_back({s->kind, s->text});
    }
};

const char* const kMixed[] = {
    "1 1 udp 2130706431 192.168.1.5 5000 typ host",
    "2 1 udp 1694498815 203.0.113.7 6000 typ srflx raddr 192.168.1.5 rport 5000",
    "3 1 udp 16777215 198.51.100.9 7000 typ relay raddr 203.0.113.7 rport 6000",
};

class IceAgent : public ::testing::Test {
protected:
    void SetUp() override {
        rnet_ice_backend_install(rnet_ice_fake_backend());
        rnet_ice_fake_script_candidates(kMixed, 3);
        rnet_ice_fake_set_failure(0);
    }
    void TearDown() override {
        for (auto* a : agents_) rnet_ice_agent_destroy(a);
        rnet_ice_fake_script_candidates(nullptr, 0);
        rnet_ice_backend_install(nullptr);
        EXPECT_EQ(rnet_ice_fake_live_count(), 0);
    }
    rnet_ice_agent* make(bool offerer, bool turn, bool force_relay, Emitted* out) {
        RNetIceConfig c{};
        c.stun_host = "127.0.0.1";
        if (turn) {
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_pass = "p";
        }
        c.offerer = offerer;
        c.force_relay = force_relay;
        rnet_ice_agent* a = rnet_ice_agent_create(&c, Emitted::emit, out);
        if (a) agents_.push_back(a);
        return a;
    }
    static rnet_ice_signal sig(uint32_t kind, const char* text, uint8_t generation = 0) {
        rnet_ice_signal s{};
        s.kind = kind;
        s.generation = generation;
        std::snprintf(s.text, sizeof s.text, "%s", text);
        return s;
    }
    std::vector<rnet_ice_agent*> agents_;
};

TEST_F(IceAgent, OffererEmitsDescriptionThenCandidatesThenEnd) {
    Emitted e;
    rnet_ice_agent* a = make(true, false, false, &e);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a), 0);
    ASSERT_EQ(e.signals.size(), 1u);
    EXPECT_EQ(e.signals[0].kind, 1u);
    rnet_ice_agent_poll(a);
    ASSERT_EQ(e.signals.size(), 5u);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(e.signals[i].kind, 3u);
    EXPECT_EQ(e.signals[4].kind, 5u);
    EXPECT_EQ(e.signals[4].text, "");
    EXPECT_TRUE(rnet_ice_fake_has_stun(rnet_ice_fake_of(a)));
}

TEST_F(IceAgent, AnswererWaitsForRemoteDescription) {
    Emitted e;
    rnet_ice_agent* a = make(false, false, false, &e);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a), 0);
    EXPECT_TRUE(e.signals.empty());
    rnet_ice_signal d = sig(2, "a=ice-ufrag:x\r\na=ice-pwd:y\r\n");
    rnet_ice_agent_push_signal(a, &d);
    ASSERT_EQ(e.signals.size(), 1u);
    EXPECT_EQ(e.signals[0].kind, 1u);
}

TEST_F(IceAgent, ForceRelayStripsDescriptionAndTrickle) {
    Emitted e;
    rnet_ice_agent* a = make(true, true, true, &e);
    ASSERT_EQ(rnet_ice_agent_start_gathering(a), 0);
    EXPECT_FALSE(rnet_ice_fake_has_stun(rnet_ice_fake_of(a)));
    ASSERT_FALSE(e.signals.empty());
    EXPECT_EQ(e.signals[0].text, std::string("a=ice-ufrag:fake\na=ice-pwd:fakefakefakefakefakefake\na=candidate:") +
                                     kMixed[2] + "\n");
    rnet_ice_agent_poll(a);
    ASSERT_EQ(e.signals.size(), 3u);
    EXPECT_NE(e.signals[1].text.find(" typ relay"), std::string::npos);
    // Non-relay remote candidates are not taken either.
    rnet_ice_signal d = sig(2, "a=ice-ufrag:x\r\na=ice-pwd:y\r\n");
    rnet_ice_agent_push_signal(a, &d);
    rnet_ice_signal c = sig(4, kMixed[0]);
    rnet_ice_agent_push_signal(a, &c);
    EXPECT_EQ(rnet_ice_fake_remote_candidates(rnet_ice_fake_of(a)), 0);
}

TEST_F(IceAgent, StripKeepsEveryOtherLineAndFailsPastItsLimit) {
    char out[4096];
    ASSERT_EQ(rnet_ice_strip_non_relay("v=0\r\n\r\n  candidate:1 1 udp 1 1.2.3.4 1 typ host\rx\n", out, sizeof out),
              0);
    EXPECT_STREQ(out, "v=0\n\nx\n");
    std::string big(5000, 'a');
    EXPECT_EQ(rnet_ice_strip_non_relay(big.c_str(), out, sizeof out), -1);
}

TEST_F(IceAgent, ReceiveRingLimitsAndDrops) {
    Emitted e;
    rnet_ice_agent* a = make(true, false, false, &e);
    rnet_ice_fake* f = rnet_ice_fake_of(a);
    std::vector<char> big(2049, 'x');
    rnet_ice_fake_deliver(f, big.data(), big.size());
    rnet_ice_fake_deliver(f, big.data(), 0);
    char buf[4096];
    std::size_t n = 0;
    EXPECT_EQ(rnet_ice_agent_recv(a, buf, sizeof buf, &n), -1);
    EXPECT_EQ(rnet_ice_agent_recv_drops(a), 0u);
    for (int i = 0; i < 257; ++i) {
        const uint8_t b[2] = {uint8_t(i), uint8_t(i >> 8)};
        rnet_ice_fake_deliver(f, b, 2);
    }
    EXPECT_EQ(rnet_ice_agent_recv_drops(a), 1u);
    // The oldest went; a short buffer takes the head of the next, consuming it whole.
    ASSERT_EQ(rnet_ice_agent_recv(a, buf, 1, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(uint8_t(buf[0]), 1);
    ASSERT_EQ(rnet_ice_agent_recv(a, buf, sizeof buf, &n), 0);
    EXPECT_EQ(uint8_t(buf[0]), 2);
}

TEST_F(IceAgent, SendOnlyWhenConnectedAndPairCarriesBothWays) {
    Emitted ea, eb;
    rnet_ice_agent* a = make(true, false, false, &ea);
    rnet_ice_agent* b = make(false, false, false, &eb);
    rnet_ice_agent_start_gathering(a);
    rnet_ice_agent_start_gathering(b);
    rnet_ice_signal d = sig(2, ea.signals[0].text.c_str());
    rnet_ice_agent_push_signal(b, &d);
    rnet_ice_fake_join(rnet_ice_fake_of(a), rnet_ice_fake_of(b));
    rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_CONNECTING);
    EXPECT_EQ(rnet_ice_agent_send(a, "hi", 2), -1);
    rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_COMPLETED);
    rnet_ice_fake_set_state(rnet_ice_fake_of(b), RNET_ICE_CONNECTED);
    EXPECT_EQ(rnet_ice_agent_send(a, "hi", 2), 2);
    EXPECT_EQ(rnet_ice_agent_send(b, "yo", 2), 2);
    char buf[8];
    std::size_t n = 0;
    ASSERT_EQ(rnet_ice_agent_recv(b, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hi");
    ASSERT_EQ(rnet_ice_agent_recv(a, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "yo");
    char path[16], la[64], ra[64];
    rnet_ice_agent_selected_info(a, path, sizeof path, la, sizeof la, ra, sizeof ra);
    EXPECT_STREQ(path, "host");
    EXPECT_STREQ(rnet_ice_state_name(int(rnet_ice_agent_state(a))), "completed");
    EXPECT_STREQ(rnet_ice_state_name(9), "unknown");
}

TEST_F(IceAgent, FrozenIgnoresDescriptionsAndCandidatesButNotEndOrOffererSwitch) {
    Emitted e;
    rnet_ice_agent* a = make(false, false, false, &e);
    rnet_ice_agent_start_gathering(a);
    rnet_ice_agent_freeze(a);
    rnet_ice_fake* f = rnet_ice_fake_of(a);
    rnet_ice_signal d = sig(2, "a=ice-ufrag:x\r\n");
    rnet_ice_signal c = sig(4, kMixed[0]);
    rnet_ice_signal end = sig(5, "");
    rnet_ice_signal sw = sig(6, "", 1);
    rnet_ice_agent_push_signal(a, &d);
    rnet_ice_agent_push_signal(a, &c);
    rnet_ice_agent_push_signal(a, &end);
    EXPECT_EQ(rnet_ice_fake_remote_descriptions(f), 0);
    EXPECT_EQ(rnet_ice_fake_remote_candidates(f), 0);
    EXPECT_EQ(rnet_ice_fake_remote_done(f), 1);
    rnet_ice_agent_push_signal(a, &sw);  // pending gathering starts now
    EXPECT_EQ(rnet_ice_fake_gathers(f), 1);
    ASSERT_EQ(e.signals.size(), 1u);
}

TEST_F(IceAgent, RemoteCandidateClassification) {
    struct Case {
        const char* line;
        int only_private;
    } cases[] = {
        {"a=candidate:1 1 udp 1 192.168.1.5 5000 typ host", 1},
        {"candidate:1 1 udp 1 10.0.0.1 5000 typ host", 1},
        {"1 1 udp 1 host.local 5000 typ host", 1},
        {"1 1 udp 1 fe80::1 5000 typ host", 1},
        {"1 1 udp 1 172.32.0.1 5000 typ host", 0},
        {"1 1 udp 1 8.8.8.8 5000 typ srflx", 0},
        {"1 1 udp 1 300.1.1.1 5000 typ host", 1},
    };
    for (const Case& k : cases) {
        Emitted e;
        rnet_ice_agent* a = make(true, false, false, &e);
        EXPECT_EQ(rnet_ice_agent_remote_only_private(a), 0);
        rnet_ice_signal c = sig(4, k.line);
        rnet_ice_agent_push_signal(a, &c);
        EXPECT_EQ(rnet_ice_agent_remote_only_private(a), k.only_private) << k.line;
    }
}

TEST_F(IceAgent, PeerRestartAdoptsForceRelayOnceAndRegathers) {
    Emitted e;
    rnet_ice_agent* a = make(false, true, false, &e);
    rnet_ice_agent_start_gathering(a);
    rnet_ice_signal d = sig(2, "a=ice-ufrag:x\r\n");
    rnet_ice_agent_push_signal(a, &d);
    EXPECT_EQ(rnet_ice_fake_live_count(), 1);
    ::testing::internal::CaptureStderr();
    rnet_ice_agent_push_signal(a, &d);
    rnet_ice_agent_push_signal(a, &d);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = "rnet_ice: peer ICE restart — adopting force_relay\n";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
    EXPECT_EQ(rnet_ice_agent_is_force_relay(a), 1);
    EXPECT_EQ(rnet_ice_agent_relay_fallback_done(a), 1);
    EXPECT_FALSE(rnet_ice_fake_has_stun(rnet_ice_fake_of(a)));
    EXPECT_EQ(rnet_ice_fake_gathers(rnet_ice_fake_of(a)), 1);
    EXPECT_EQ(e.signals.size(), 3u);
    EXPECT_EQ(e.signals.back().kind, 1u);
}

TEST_F(IceAgent, RestartIntoForceRelayOnlyOnceAndOnlyWithTurn) {
    Emitted e;
    rnet_ice_agent* plain = make(true, false, false, &e);
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(plain), -1);
    EXPECT_EQ(rnet_ice_agent_is_force_relay(plain), 0);
    rnet_ice_agent* a = make(true, true, false, &e);
    rnet_ice_agent_start_gathering(a);
    rnet_ice_agent_freeze(a);
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(a), 0);
    EXPECT_EQ(rnet_ice_agent_is_frozen(a), 0);
    EXPECT_EQ(rnet_ice_agent_is_force_relay(a), 1);
    EXPECT_EQ(rnet_ice_agent_state(a), uint32_t(RNET_ICE_GATHERING));
    EXPECT_EQ(rnet_ice_agent_restart_force_relay(a), -1);
}

TEST_F(IceAgent, NullAndRefusedCreation) {
    EXPECT_EQ(rnet_ice_agent_create(nullptr, nullptr, nullptr), nullptr);
    rnet_ice_fake_set_failure(1);
    Emitted e;
    EXPECT_EQ(make(true, false, false, &e), nullptr);
    rnet_ice_fake_set_failure(2);
    rnet_ice_agent* a = make(true, false, false, &e);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rnet_ice_agent_start_gathering(a), -1);
    rnet_ice_fake_set_failure(0);
    EXPECT_EQ(rnet_ice_agent_send(nullptr, "x", 1), -1);
    EXPECT_EQ(rnet_ice_agent_state(nullptr), 0u);
    rnet_ice_agent_poll(nullptr);
}

}  // namespace rnet_ice_agent_test
