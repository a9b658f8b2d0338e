// Peer sessions over ICE links, with the in-memory ICE backend: fresh agents,
// hub agents, adopted agents, the combined state and the TURN fallback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"
#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_session_ice_test {

using sessiontest::Clock;
using sessiontest::Node;
using sessiontest::pump_until;

const char* const kHost[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};
const char* const kPrivate[] = {"1 1 udp 2130706431 192.168.1.5 5000 typ host"};

struct Signals {
    std::vector<rnet_ice_signal> out;
    // The hook's user data is the Node's; signals go to the running test.
    static void hook(const rnet_ice_signal* s, void*) { sink->out.push_back(*s); }
    static Signals* sink;
};
Signals* Signals::sink = nullptr;

class SessionIce : public ::testing::Test {
protected:
    void SetUp() override {
        rnet_ice_backend_install(rnet_ice_fake_backend());
        rnet_ice_fake_script_candidates(kHost, 1);
        Signals::sink = &signals_;
    }
    void TearDown() override {
        Signals::sink = nullptr;
        rnet_ice_fake_script_candidates(nullptr, 0);
        rnet_ice_backend_install(nullptr);
    }
    static RNetIceConfig config(bool offerer, bool turn) {
        RNetIceConfig c{};
        c.stun_host = "127.0.0.1";
        c.offerer = offerer;
        if (turn) {
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_pass = "p";
        }
        return c;
    }
    // A completed agent of a pair whose other end the test keeps.
    rnet_ice_agent* completed_agent() {
        RNetIceConfig c = config(true, false);
        rnet_ice_agent* a = rnet_ice_agent_create(&c, nullptr, nullptr);
        rnet_ice_agent_start_gathering(a);
        rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_COMPLETED);
        return a;
    }
    kxtest::ScopedEnv env_{{"RNET_ICE_NO_RELAY_FALLBACK", nullptr},
                           {"RNET_ICE_RELAY_FALLBACK_MS", nullptr},
                           {"RNET_ICE_RELAY_PRIVATE_MS", nullptr},
                           {"RNET_ICE_RELAY_DEAD_MS", nullptr}};
    Clock clock_;
    Signals signals_;
};

TEST_F(SessionIce, TwoSessionsHandshakeOverFreshAgents) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    host.s->hooks.signal = Signals::hook;
    RNetIceConfig hc = config(true, false), gc = config(false, false);
    ASSERT_EQ(rnet_session_start_ice(host.s, &hc), 0);
    ASSERT_EQ(rnet_session_start_ice(guest.s, &gc), 0);
    rnet_session_pump(host.s);  // candidates and end of gathering go out
    ASSERT_GE(signals_.out.size(), 3u);
    EXPECT_EQ(signals_.out[0].kind, 1u);
    for (rnet_ice_signal s : signals_.out) {
        s.kind = s.kind == 1 ? 2 : s.kind == 3 ? 4 : s.kind;
        EXPECT_EQ(rnet_session_push_signal(guest.s, &s), 0);
    }
    rnet_ice_fake* hf = rnet_ice_fake_of(host.s->ice_agent);
    rnet_ice_fake* gf = rnet_ice_fake_of(guest.s->ice_agent);
    EXPECT_EQ(rnet_ice_fake_remote_descriptions(gf), 1);
    EXPECT_EQ(rnet_ice_fake_remote_done(gf), 1);
    rnet_ice_fake_join(hf, gf);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->link_state, RNET_LINK_CONNECTING);
    rnet_ice_fake_set_state(hf, RNET_ICE_COMPLETED);
    rnet_ice_fake_set_state(gf, RNET_ICE_COMPLETED);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s);
    }));
    rnet_session_stats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_EQ(st.ice_state, 4u);
    EXPECT_STREQ(st.path, "host");
}

TEST_F(SessionIce, HubStartRefusesBadMasksAndMakesOneAgentPerGuest) {
    Node host(clock_, 3, 0, 2);
    RNetIceConfig c = config(true, false);
    for (uint32_t mask : {0u, 1u, 256u, 7u}) EXPECT_EQ(rnet_session_start_ice_hub(host.s, &c, mask), -1) << mask;
    ASSERT_EQ(rnet_session_start_ice_hub(host.s, &c, 0x06), 0);
    EXPECT_NE(host.s->hub_agents[1], nullptr);
    EXPECT_NE(host.s->hub_agents[2], nullptr);
    EXPECT_EQ(host.s->hub_agents[3], nullptr);
    EXPECT_EQ(rnet_ice_fake_live_count(), 2);
    // Answerers: nothing gathered before the guests' descriptions.
    EXPECT_EQ(rnet_ice_fake_gathers(rnet_ice_fake_of(host.s->hub_agents[1])), 0);
    rnet_ice_fake_set_state(rnet_ice_fake_of(host.s->hub_agents[1]), 4);
    rnet_ice_fake_set_state(rnet_ice_fake_of(host.s->hub_agents[2]), 2);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->link_state, RNET_LINK_CONNECTING);
}

TEST_F(SessionIce, CombinedHubState) {
    Node host(clock_, 4, 0, 2);
    RNetIceConfig c = config(true, false);
    ASSERT_EQ(rnet_session_start_ice_hub(host.s, &c, 0x0E), 0);
    struct Case {
        int a, b, c;
        uint32_t want;
    } cases[] = {{4, 2, 4, 2}, {4, 4, 4, 4}, {4, 5, 1, 5}, {3, 4, 4, 3}};
    for (const Case& k : cases) {
        rnet_ice_fake_set_state(rnet_ice_fake_of(host.s->hub_agents[1]), k.a);
        rnet_ice_fake_set_state(rnet_ice_fake_of(host.s->hub_agents[2]), k.b);
        rnet_ice_fake_set_state(rnet_ice_fake_of(host.s->hub_agents[3]), k.c);
        EXPECT_EQ(rnet_session_ice_state(host.s), k.want) << k.a << k.b << k.c;
    }
}

TEST_F(SessionIce, AdoptionRefusesBadEntriesAndKeepsTheOldLink) {
    Node host(clock_, 4, 0, 2);
    rnet_ice_agent* a = completed_agent();
    rnet_ice_agent* b = completed_agent();
    RNetIceConfig c = config(true, false);
    rnet_ice_agent* connecting = rnet_ice_agent_create(&c, nullptr, nullptr);
    rnet_session_hub_entry dup[] = {{1, a}, {1, b}};
    rnet_session_hub_entry slow[] = {{1, a}, {2, connecting}};
    rnet_session_hub_entry bad_slot[] = {{8, a}};
    rnet_ice_agent* old = completed_agent();
    ASSERT_EQ(rnet_session_adopt_ice_agent(host.s, old), 0);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, dup, 2), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, slow, 2), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, bad_slot, 1), -1);
    EXPECT_EQ(rnet_session_start_ice_hub_adopt(host.s, dup, 0), -1);
    EXPECT_EQ(rnet_session_adopt_ice_agent(host.s, connecting), -1);
    EXPECT_EQ(host.s->hub_mask, 0u);
    EXPECT_EQ(host.s->ice_agent, old);
    EXPECT_EQ(host.s->transport.agent, old);
    rnet_ice_agent_destroy(connecting);

    host.s->hooks.signal = Signals::hook;
    rnet_session_hub_entry good[] = {{1, a}, {3, b}};
    ASSERT_EQ(rnet_session_start_ice_hub_adopt(host.s, good, 2), 0);
    EXPECT_EQ(host.s->hub_mask, 0x0Au);
    EXPECT_EQ(rnet_ice_agent_is_frozen(b), 1);
    rnet_session_pump(host.s);
    EXPECT_EQ(host.s->link_state, RNET_LINK_GREETING);
    EXPECT_EQ(host.s->ice_agent, nullptr);
    rnet_ice_signal sw{};
    sw.kind = 6;
    sw.generation = 1;
    EXPECT_EQ(rnet_session_push_signal_from(host.s, 3, &sw), 0);
    EXPECT_EQ(rnet_session_push_signal_from(host.s, 2, &sw), -1);
}

TEST_F(SessionIce, HubAgentSignalsCarryTheirSlot) {
    Node host(clock_, 4, 0, 2);
    host.s->hooks.signal = Signals::hook;
    RNetIceConfig c = config(true, false);
    ASSERT_EQ(rnet_session_start_ice_hub(host.s, &c, 0x08), 0);
    rnet_ice_signal d{};
    d.kind = 2;
    std::snprintf(d.text, sizeof d.text, "a=ice-ufrag:g\r\n");
    ASSERT_EQ(rnet_session_push_signal_from(host.s, 3, &d), 0);
    rnet_session_pump(host.s);
    ASSERT_FALSE(signals_.out.empty());
    for (const rnet_ice_signal& s : signals_.out) EXPECT_EQ(s.slot, 3);
    EXPECT_EQ(signals_.out[0].kind, 1u);
}

TEST_F(SessionIce, TurnFallbackTimeline) {
    struct Case {
        const char* name;
        const char* stall_env;
        const char* off_env;
        bool private_only;
        int fail_state;
        uint64_t fires_at;  // 0: at the next pump
    } cases[] = {
        {"failed", nullptr, nullptr, false, RNET_ICE_FAILED, 0},
        {"stall out of range", "1000", nullptr, false, RNET_ICE_CONNECTING, 5000},
        {"stall in range", "3000", nullptr, false, RNET_ICE_CONNECTING, 3000},
        {"private only", nullptr, "0", true, RNET_ICE_CONNECTING, 2500},
    };
    for (const Case& k : cases) {
        kxtest::ScopedEnv env{{"RNET_ICE_RELAY_FALLBACK_MS", k.stall_env}, {"RNET_ICE_NO_RELAY_FALLBACK", k.off_env}};
        Node guest(clock_, 2, 1, 2);
        RNetIceConfig c = config(true, true);
        ASSERT_EQ(rnet_session_start_ice(guest.s, &c), 0) << k.name;
        rnet_ice_agent* a = guest.s->ice_agent;
        if (k.private_only) {
            rnet_ice_signal r{};
            r.kind = 4;
            std::snprintf(r.text, sizeof r.text, "a=candidate:%s", kPrivate[0]);
            rnet_session_push_signal(guest.s, &r);
        }
        rnet_ice_fake_set_state(rnet_ice_fake_of(a), k.fail_state);
        const uint64_t start = clock_.ms;
        ::testing::internal::CaptureStderr();
        if (k.fires_at) {
            clock_.ms = start + k.fires_at - 1;
            rnet_session_pump(guest.s);
            EXPECT_EQ(rnet_ice_agent_is_force_relay(a), 0) << k.name;
            clock_.ms = start + k.fires_at;
        }
        rnet_session_pump(guest.s);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rnet_ice_agent_is_force_relay(a), 1) << k.name;
        EXPECT_EQ(guest.s->ice_agent, a) << k.name;
        EXPECT_EQ(guest.s->ice_start_ms, clock_.ms) << k.name;
        if (k.private_only) {
            EXPECT_NE(log.find("RFC1918-only remotes"), std::string::npos) << log;
        }
        // Only once.
        rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_FAILED);
        const int serial = rnet_ice_fake_serial(rnet_ice_fake_of(a));
        rnet_session_pump(guest.s);
        EXPECT_EQ(rnet_ice_fake_serial(rnet_ice_fake_of(a)), serial) << k.name;
    }
}

TEST_F(SessionIce, NoFallbackWhenTurnedOff) {
    kxtest::ScopedEnv env{"RNET_ICE_NO_RELAY_FALLBACK", "1"};
    Node guest(clock_, 2, 1, 2);
    RNetIceConfig c = config(true, true);
    ASSERT_EQ(rnet_session_start_ice(guest.s, &c), 0);
    rnet_ice_fake_set_state(rnet_ice_fake_of(guest.s->ice_agent), RNET_ICE_FAILED);
    rnet_session_pump(guest.s);
    EXPECT_EQ(rnet_ice_agent_is_force_relay(guest.s->ice_agent), 0);
}

}  // namespace rnet_session_ice_test
