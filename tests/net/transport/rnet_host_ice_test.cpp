#include "net/transport/rnet_host_ice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"

namespace rnet_host_ice_test {

struct Clock {
    uint64_t ms = 100000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
};

struct Out {
    std::string id;
    int kind;
    int generation;
    std::string text;
};

struct Lobby {
    std::vector<Out> signals;
    std::vector<std::string> reports;
    int report_result = 0;
    static int emit(const char* id, int kind, int gen, const char* text, void* u) {
        static_cast<Lobby*>(u)->signals.push_back({id, kind, gen, text});
        return 0;
    }
    static int report(const char* text, void* u) {
        auto* l = static_cast<Lobby*>(u);
        l->reports.emplace_back(text);
        return l->report_result;
    }
};

const char* const kHost[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};
constexpr char kDesc[] = "a=ice-ufrag:x\r\na=ice-pwd:y\r\n";

class HostIce : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RNET_HOST_ICE_NO_STUN", "1", 1);
        rnet_ice_backend_install(rnet_ice_fake_backend());
        rnet_ice_fake_script_candidates(kHost, 1);
        hub_ = rnet_host_ice_create();
    }
    void TearDown() override {
        rnet_host_ice_destroy(&hub_);
        EXPECT_EQ(rnet_ice_fake_live_count(), 0);
        rnet_ice_fake_script_candidates(nullptr, 0);
        rnet_ice_backend_install(nullptr);
        unsetenv("RNET_HOST_ICE_NO_STUN");
    }
    void update(bool host, std::vector<rnet_host_ice_peer> members) {
        rnet_host_ice_peer list[8] = {};
        for (std::size_t i = 0; i < members.size() && i < 8; ++i) list[i] = members[i];
        rnet_host_ice_params p{};
        p.enabled = 1;
        p.hosting = host;
        p.local_slot = host ? 0 : 1;
        p.peers = list;  // never null: an empty room is still a room
        p.peer_count = int(members.size());
        p.stun_host = "stun.example";
        p.send_signal = Lobby::emit;
        p.send_relay = Lobby::report;
        p.user = &lobby_;
        rnet_host_ice_update(hub_, &p);
    }
    Clock clock_;
    Lobby lobby_;
    rnet_host_ice* hub_ = nullptr;
};

TEST_F(HostIce, EarlyDescriptionIsHeldUntilTheEntryAppearsWithItsSeat) {
    update(true, {});
    EXPECT_EQ(rnet_host_ice_push_signal(hub_, "g1", 1, 131, 1, kDesc), 0);
    EXPECT_EQ(rnet_host_ice_push_signal(hub_, "g1", 2, 133, 1, "1 1 udp 1 10.0.0.1 1 typ host"), 0);
    EXPECT_EQ(rnet_host_ice_held_count(hub_, "g1"), 2);
    update(true, {{"g1", 1}});
    EXPECT_EQ(rnet_host_ice_held_count(hub_, "g1"), 0);
    rnet_ice_fake* f = rnet_ice_fake_newest();
    const int fs = rnet_ice_fake_serial(f);
    EXPECT_FALSE(rnet_ice_fake_has_stun(f));
    EXPECT_EQ(rnet_ice_fake_remote_descriptions(f), 1);
    EXPECT_EQ(rnet_ice_fake_remote_candidates(f), 0);  // other seat: dropped
    // The host answers with the guest's generation.
    ASSERT_FALSE(lobby_.signals.empty());
    EXPECT_EQ(lobby_.signals[0].kind, 131);
    EXPECT_EQ(lobby_.signals[0].generation, 1);
    // The same generation again is ignored; a new one rebuilds the agent.
    rnet_host_ice_push_signal(hub_, "g1", 1, 131, 1, kDesc);
    EXPECT_EQ(rnet_ice_fake_serial(rnet_ice_fake_newest()), fs);
    rnet_host_ice_push_signal(hub_, "g1", 1, 131, 2, kDesc);
    ASSERT_NE(rnet_ice_fake_serial(rnet_ice_fake_newest()), fs);
    EXPECT_EQ(rnet_ice_fake_remote_descriptions(rnet_ice_fake_newest()), 1);
}

TEST_F(HostIce, HeldSignalsAndBadSignalsAreRefusedAndCounted) {
    update(true, {});
    for (int i = 0; i < 24; ++i) EXPECT_EQ(rnet_host_ice_push_signal(hub_, "a", 1, 133, 1, "c"), 0);
    EXPECT_EQ(rnet_host_ice_push_signal(hub_, "a", 1, 133, 1, "c"), -1);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(rnet_host_ice_push_signal(hub_, std::to_string(i).c_str(), 1, 135, 1, ""), 0);
    EXPECT_EQ(rnet_host_ice_push_signal(hub_, "ninth", 1, 135, 1, ""), -1);
    struct Bad {
        const char* id;
        int seat, kind, gen;
    } bad[] = {{"", 1, 131, 1}, {"x", -1, 131, 1}, {"x", 1, 132, 1}, {"x", 1, 137, 1}, {"x", 1, 131, 256}};
    for (const Bad& b : bad) EXPECT_EQ(rnet_host_ice_push_signal(hub_, b.id, b.seat, b.kind, b.gen, "t"), -1);
    rnet_host_ice_report r;
    rnet_host_ice_status(hub_, &r);
    EXPECT_EQ(r.held_refused, 2);
    EXPECT_EQ(r.rejected, 5);
    // Held signals expire 30 s after their id's first one.
    clock_.ms += 30001;
    update(true, {});
    EXPECT_EQ(rnet_host_ice_held_count(hub_, "a"), 0);
}

TEST_F(HostIce, GuestReportsFailureOnceAndRetriesWithTheNextGeneration) {
    update(false, {{"host", 0}});
    ASSERT_FALSE(lobby_.signals.empty());
    EXPECT_EQ(lobby_.signals[0].generation, 1);
    // Signals from anybody but the host are rejected.
    EXPECT_EQ(rnet_host_ice_push_signal(hub_, "other", 0, 131, 1, kDesc), -1);
    clock_.ms += 25000;
    update(false, {{"host", 0}});
    EXPECT_TRUE(lobby_.reports.empty());
    clock_.ms += 1;
    update(false, {{"host", 0}});
    ASSERT_EQ(lobby_.reports.size(), 1u);
    EXPECT_EQ(lobby_.reports[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    lobby_.signals.clear();
    clock_.ms += 19999;
    update(false, {{"host", 0}});
    EXPECT_TRUE(lobby_.signals.empty());
    clock_.ms += 1;
    update(false, {{"host", 0}});
    ASSERT_FALSE(lobby_.signals.empty());
    EXPECT_EQ(lobby_.signals[0].kind, 131);
    EXPECT_EQ(lobby_.signals[0].generation, 2);
    EXPECT_EQ(lobby_.reports.size(), 1u);
}

TEST_F(HostIce, CompletedGuestLinkReportsDirectAndMeasuresRtt) {
    update(false, {{"host", 0}});
    rnet_ice_fake* g = rnet_ice_fake_newest();
    rnet_ice_fake_script_candidates(kHost, 1);
    // The host's side, a bare fake agent joined by the pipe.
    RNetIceConfig c{};
    rnet_ice_agent* peer = rnet_ice_agent_create(&c, nullptr, nullptr);
    rnet_ice_signal d{};
    d.kind = 2;
    std::snprintf(d.text, sizeof d.text, "%s", kDesc);
    rnet_ice_agent_push_signal(peer, &d);
    rnet_ice_fake* h = rnet_ice_fake_of(peer);
    rnet_ice_fake_join(g, h);
    rnet_ice_fake_set_state(g, 4);
    rnet_ice_fake_set_state(h, 4);
    update(false, {{"host", 0}});
    ASSERT_EQ(lobby_.reports.size(), 1u);
    EXPECT_EQ(lobby_.reports[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    EXPECT_EQ(rnet_host_ice_peer_completed(hub_, "host"), 1);
    EXPECT_EQ(rnet_host_ice_peer_rtt_ms(hub_, 0), -1);
    auto reply = [&](uint64_t ago) {
        const std::string q = "RNETHP1Q" + std::to_string(clock_.ms - ago) + " 0";
        rnet_ice_agent_send(peer, q.data(), q.size());
        update(false, {{"host", 0}});
    };
    reply(200);
    EXPECT_EQ(rnet_host_ice_peer_rtt_ms(hub_, 0), 200);
    reply(100);
    EXPECT_EQ(rnet_host_ice_peer_rtt_ms(hub_, 0), 175);
    reply(60000);
    EXPECT_EQ(rnet_host_ice_peer_rtt_ms(hub_, 0), 175);
    rnet_host_ice_report r;
    rnet_host_ice_status(hub_, &r);
    EXPECT_EQ(r.connected, 1);
    EXPECT_STREQ(r.seats[0].detail, "host");
    EXPECT_STREQ(r.last_path, "direct");
    // Taken over: the hub forgets it; the caller owns it.
    rnet_ice_agent* taken = rnet_host_ice_take_completed(hub_, "host");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(rnet_ice_agent_is_frozen(taken), 1);
    EXPECT_EQ(rnet_host_ice_peer_completed(hub_, "host"), 0);
    rnet_host_ice_destroy_agent(taken);
    rnet_ice_agent_destroy(peer);
}

TEST_F(HostIce, InactiveRoomTearsDown) {
    update(true, {{"g1", 1}, {"g2", 2}});
    EXPECT_EQ(rnet_ice_fake_live_count(), 2);
    rnet_host_ice_update(hub_, nullptr);
    EXPECT_EQ(rnet_ice_fake_live_count(), 0);
    rnet_host_ice_report r;
    rnet_host_ice_status(hub_, &r);
    EXPECT_EQ(r.role, 0);
}

}  // namespace rnet_host_ice_test
