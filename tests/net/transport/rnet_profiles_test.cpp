// Capability-profile negotiation over RB_SYNC ops 7 and 8: real sessions on
// loopback, and a host against hand-played peers where a test needs to
// shape the messages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_profiles_test {

using namespace sessiontest;

constexpr uint32_t kSet = 0xCAFE;

rnet_cap_profile profile(uint32_t id0, uint32_t id1, uint32_t mask, uint32_t tag = 0) {
    return rnet_cap_profile{id0, id1, mask, tag};
}

Bytes op7(uint8_t slot, const rnet_cap_profile& p, uint32_t set = kSet, uint8_t flags = 0) {
    const uint64_t packed = uint64_t(p.capability_mask) | uint64_t(uint8_t(p.tag)) << 32 | uint64_t(7) << 40 |
                            uint64_t(flags) << 48;
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_sync(b, c, kRnetMagic, kSid, slot, set, p.identity0, p.identity1, packed);
    });
}

Bytes op8(uint8_t slot, uint32_t index, uint32_t hash, uint32_t agreed, uint8_t subject = 0, uint32_t set = kSet) {
    const uint64_t packed = uint64_t(agreed) | uint64_t(subject) << 32 | uint64_t(8) << 40;
    return encoded([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_sync(b, c, kRnetMagic, kSid, slot, set, index, hash, packed);
    });
}

// The agreement hash, written out from its definition.
uint32_t choice_hash(uint32_t players, const std::vector<rnet_cap_profile>& by_slot, uint32_t index) {
    uint32_t h = 0x811C9DC5u;
    auto word = [&h](uint32_t v) {
        for (int i = 0; i < 4; ++i) h = (h ^ uint8_t(v >> (8 * i))) * 16777619u;
    };
    word(kSet);
    word(players);
    word((1u << by_slot.size()) - 1);
    for (uint32_t k = 0; k < by_slot.size(); ++k) {
        word(k);
        word(by_slot[k].identity0);
        word(by_slot[k].identity1);
        word(by_slot[k].capability_mask);
        word(by_slot[k].tag);
    }
    word(index);
    return h;
}

int status(rnet_session* s, uint32_t* index = nullptr, uint32_t* hash = nullptr) {
    return rnet_session_profiles_status(s, index, hash);
}

// A host in slot 0 that began a negotiation before its link started, with
// one hand-played peer per other slot, running.
class RnetProfiles : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;
    std::unique_ptr<Node> host_;
    std::vector<std::unique_ptr<Wire>> wires_;
    rnet_cap_profile own_ = profile(0x1111, 0x2222, 0b0111, 5);

    void make(uint8_t players) {
        host_ = std::make_unique<Node>(clock_, players, 0, 2);
        ASSERT_EQ(rnet_session_profiles_begin(s(), kSet, &own_), 0);
        wires_.clear();
        wires_.resize(players);
        ASSERT_EQ(rnet_session_start_lan_hub(s(), "127.0.0.1:0"), 0);
        for (uint32_t k = 1; k < players; ++k) {
            wires_[k] = std::make_unique<Wire>();
            from(k, ready(uint8_t(k)));
        }
        deliver();
        ASSERT_EQ(rnet_session_is_running(s()), 1);
    }
    rnet_session* s() { return host_->s; }
    void from(uint32_t slot, const Bytes& b) { wires_[slot]->send_to(host_->port(), b); }
    void deliver() {
        rnet_session_wait_recv(s(), 200);
        for (int i = 0; i < 4; ++i) {
            rnet_session_pump(s());
            if (!rnet_session_wait_recv(s(), 5)) break;
        }
    }
    // The host's own RB_SYNC messages that peer `slot` received.
    std::vector<rnet_msg> sent_to(uint32_t slot, int wait_ms = 50) {
        std::vector<rnet_msg> out;
        for (const rnet_msg& m : of_kind(wires_[slot]->drain(wait_ms), RNET_MSG_RB_SYNC))
            if (m.slot == 0) out.push_back(m);
        return out;
    }
    uint32_t admit_stall() {
        rnet_session_try_admit(s(), rnet_session_sim_tick(s()));
        return s()->admit.stall_reason;
    }
};

TEST_F(RnetProfiles, TwoSessionsSettleOnTheHighestCommonLevel) {
    Node host(clock_, 2, 0, 2), guest(clock_, 2, 1, 2);
    const rnet_cap_profile a = profile(1, 2, 0b1011, 7), b = profile(3, 4, 0b0111, 0);
    ASSERT_EQ(rnet_session_profiles_begin(host.s, kSet, &a), 0);
    ASSERT_EQ(rnet_session_profiles_begin(guest.s, kSet, &b), 0);
    EXPECT_EQ(status(host.s), 0);
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", loopback(host.port()).c_str()), 0);
    ASSERT_TRUE(pump_until(clock_, {&guest, &host}, [&] { return status(host.s) == 1 && status(guest.s) == 1; }));

    uint32_t hi = 99, hh = 0, gi = 99, gh = 0;
    status(host.s, &hi, &hh);
    status(guest.s, &gi, &gh);
    EXPECT_EQ(hi, 1u) << "0b1011 & 0b0111 = 0b0011";
    EXPECT_EQ(gi, 1u);
    EXPECT_EQ(hh, choice_hash(2, {a, b}, 1));
    EXPECT_EQ(gh, hh);
    rnet_cap_profile seen{};
    ASSERT_TRUE(rnet_session_profiles_peer(host.s, 1, &seen));
    EXPECT_EQ(seen.identity0, 3u);
    EXPECT_EQ(seen.capability_mask, 0b0111u);
    ASSERT_TRUE(rnet_session_profiles_peer(guest.s, 0, &seen));
    EXPECT_EQ(seen.tag, 7u);
    EXPECT_FALSE(rnet_session_profiles_peer(host.s, -1, &seen));
    EXPECT_FALSE(rnet_session_profiles_peer(host.s, 2, &seen));

    // Agreed: play goes on.
    for (int t = 0; t < 3; ++t) {
        ASSERT_TRUE(pump_until(clock_, {&host, &guest}, [&] {
            const bool h = rnet_session_sim_tick(host.s) > uint32_t(t) ||
                           (rnet_session_try_admit(host.s, uint32_t(t)) && (rnet_session_advance(host.s), true));
            const bool g = rnet_session_sim_tick(guest.s) > uint32_t(t) ||
                           (rnet_session_try_admit(guest.s, uint32_t(t)) && (rnet_session_advance(guest.s), true));
            return h && g;
        })) << "tick " << t;
    }
}

TEST_F(RnetProfiles, DifferentViewsOfTheProfilesFailAtTheFirstChoice) {
    make(2);
    const rnet_cap_profile peer = profile(0x3333, 0x4444, 0b0111);
    from(1, op7(1, peer));
    deliver();
    EXPECT_EQ(status(s()), 0);
    std::vector<rnet_msg> got = sent_to(1);
    // The host's choice, from the profiles it holds.
    const rnet_msg* choice = nullptr;
    for (const rnet_msg& m : got)
        if (m.op == 8) choice = &m;
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->arg2, 2u);
    EXPECT_EQ(choice->arg3, choice_hash(2, {own_, peer}, 2));
    EXPECT_EQ(choice->arg4, 1u);

    // The peer saw other identity words for the host: the same level, another
    // hash. Its choice fails the host, as the host's fails the peer.
    rnet_cap_profile host_seen = own_;
    host_seen.identity1 ^= 1;
    const uint32_t peer_hash = choice_hash(2, {host_seen, peer}, 2);
    ASSERT_NE(peer_hash, choice->arg3);
    from(1, op8(1, 2, peer_hash, 0b11));
    deliver();
    EXPECT_EQ(status(s()), -1);
    EXPECT_EQ(admit_stall(), uint32_t(RNET_STALL_NOT_RUNNING)) << "a failed negotiation holds admission";

    // Failed is final: nothing more goes out and nothing is taken in.
    sent_to(1);
    clock_.ms += 500;
    from(1, op8(1, 2, choice->arg3, 0b11));
    deliver();
    EXPECT_TRUE(sent_to(1, 20).empty());
    EXPECT_EQ(status(s()), -1);
}

TEST_F(RnetProfiles, AgreementNeedsEveryExpectedSlotAndHoldsAdmission) {
    make(3);
    const rnet_cap_profile p1 = profile(10, 11, 0b1111), p2 = profile(20, 21, 0b0101, 255);
    EXPECT_EQ(admit_stall(), uint32_t(RNET_STALL_NOT_RUNNING));
    // A choice before every profile is held is ignored, not a failure.
    from(1, op8(1, 0, 0xBAD, 0b010));
    from(1, op7(1, p1));
    from(1, op7(1, p1));  // a repeat is harmless
    deliver();
    EXPECT_EQ(status(s()), 0);
    from(2, op7(2, p2));
    deliver();
    uint32_t index = 0, hash = 0;
    ASSERT_EQ(status(s()), 0) << "chosen, but only the host agreed";
    const uint32_t want = choice_hash(3, {own_, p1, p2}, 2);
    EXPECT_EQ(s()->profiles.chosen_hash, want);
    EXPECT_EQ(admit_stall(), uint32_t(RNET_STALL_NOT_RUNNING));

    from(1, op8(1, 2, want, 0b010));
    deliver();
    EXPECT_EQ(status(s()), 0);
    from(2, op8(2, 2, want, 0b111));
    deliver();
    ASSERT_EQ(status(s(), &index, &hash), 1);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(hash, want);
    EXPECT_NE(admit_stall(), uint32_t(RNET_STALL_NOT_RUNNING));
    EXPECT_EQ(s()->profiles.confirmed_mask, 0b101u) << "slot 1 has not yet listed the host";
}

TEST_F(RnetProfiles, SendsEvery100MsUntilEveryPeerConfirmed) {
    make(2);
    std::vector<rnet_msg> got = sent_to(1);
    ASSERT_EQ(got.size(), 1u) << "the profile goes out as soon as the link runs";
    EXPECT_EQ(got[0].op, 7);
    EXPECT_EQ(got[0].subject_slot, 5) << "the tag";
    EXPECT_EQ(got[0].arg1, kSet);
    EXPECT_EQ(got[0].arg4, 0b0111u);
    clock_.ms += 99;
    rnet_session_pump(s());
    EXPECT_TRUE(sent_to(1, 20).empty());
    clock_.ms += 1;
    rnet_session_pump(s());
    EXPECT_EQ(sent_to(1).size(), 1u);

    const rnet_cap_profile peer = profile(1, 1, 0b0011);
    const uint32_t want = choice_hash(2, {own_, peer}, 1);
    from(1, op7(1, peer));
    deliver();
    got = sent_to(1);
    ASSERT_EQ(got.size(), 2u) << "a new choice goes out at once";
    EXPECT_EQ(got[1].op, 8);
    // The peer agrees without having heard the host's agreement: the host
    // answers at once and keeps resending.
    from(1, op8(1, 1, want, 0b10));
    deliver();
    EXPECT_EQ(status(s()), 1);
    EXPECT_EQ(sent_to(1).size(), 2u);
    clock_.ms += 100;
    rnet_session_pump(s());
    EXPECT_EQ(sent_to(1).size(), 2u);
    // Once the peer lists the host, it stops.
    from(1, op8(1, 1, want, 0b11));
    deliver();
    clock_.ms += 300;
    rnet_session_pump(s());
    EXPECT_TRUE(sent_to(1, 20).empty());
    EXPECT_EQ(status(s()), 1);
}

TEST_F(RnetProfiles, ContradictionsFailAndStrangersAreIgnored) {
    const rnet_cap_profile peer = profile(1, 2, 0b0011);
    const uint32_t good = choice_hash(2, {profile(0x1111, 0x2222, 0b0111, 5), peer}, 1);
    struct Case {
        const char* name;
        std::vector<Bytes> after_profile;
        int want;
    } cases[] = {
        {"another profile set", {op7(1, peer, kSet + 1)}, -1},
        {"op flags", {op7(1, peer, kSet, 1)}, -1},
        {"a profile without level 0", {op7(1, profile(1, 2, 0b0010))}, -1},
        {"a changed profile", {op7(1, profile(1, 3, 0b0011))}, -1},
        {"another level", {op8(1, 0, good, 0b11)}, -1},
        {"another hash", {op8(1, 1, good + 1, 0b11)}, -1},
        {"a subject slot in a choice", {op8(1, 1, good, 0b11, 1)}, -1},
        {"an agreement without its sender", {op8(1, 1, good, 0b01)}, -1},
        {"an agreement naming a stranger", {op8(1, 1, good, 0b111)}, -1},
        {"a message in the host's name", {op7(0, profile(1, 2, 0b0010))}, 0},
        {"a slot outside the match", {op7(4, profile(1, 2, 0b0010))}, 0},
        {"the same profile again", {op7(1, peer)}, 0},
        {"a good choice", {op8(1, 1, good, 0b11)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(2);
        from(1, op7(1, peer));
        deliver();
        ASSERT_EQ(status(s()), 0);
        for (const Bytes& b : c.after_profile) from(1, b);
        deliver();
        EXPECT_EQ(status(s()), c.want);
    }
}

TEST_F(RnetProfiles, BeginIsRefusedWithoutChangingAnything) {
    const rnet_cap_profile ok = profile(1, 2, 0b11, 255);
    struct Case {
        const char* name;
        uint8_t players, local;
        uint32_t peer_mask;
        uint32_t set;
        rnet_cap_profile p;
        std::function<void(rnet_session*)> before;
    } cases[] = {
        {"profile set 0", 2, 0, 0, 0, ok, nullptr},
        {"no level 0", 2, 0, 0, kSet, profile(1, 2, 0b10), nullptr},
        {"tag 256", 2, 0, 0, kSet, profile(1, 2, 0b11, 256), nullptr},
        {"a spectator", 2, 2, 0, kSet, ok, nullptr},
        {"a slot outside the peer mask", 3, 1, 0b101, kSet, ok, nullptr},
        {"after the link started", 2, 0, 0, kSet, ok,
         [](rnet_session* s) { ASSERT_EQ(rnet_session_start_lan(s, "127.0.0.1:0", ""), 0); }},
        {"a second begin", 2, 1, 0, kSet, ok,
         [](rnet_session* s) {
             const rnet_cap_profile first = profile(9, 9, 1);
             ASSERT_EQ(rnet_session_profiles_begin(s, 7, &first), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node n(clock_, c.players, c.local, 2, c.peer_mask);
        ASSERT_NE(n.s, nullptr);
        if (c.before) c.before(n.s);
        const rnet_session_profiles before = n.s->profiles;
        EXPECT_EQ(rnet_session_profiles_begin(n.s, c.set, &c.p), -1);
        const rnet_session_profiles& after = n.s->profiles;
        EXPECT_EQ(after.set_id, before.set_id);
        EXPECT_EQ(after.received_mask, before.received_mask);
        EXPECT_EQ(after.expected_mask, before.expected_mask);
        EXPECT_EQ(after.profiles[c.local < 8 ? c.local : 0].identity0,
                  before.profiles[c.local < 8 ? c.local : 0].identity0);
    }
    Node n(clock_, 2, 0, 2);
    EXPECT_EQ(rnet_session_profiles_begin(n.s, kSet, nullptr), -1);
    EXPECT_EQ(rnet_session_profiles_begin(nullptr, kSet, &ok), -1);
    EXPECT_EQ(status(n.s), -1) << "none active";
    EXPECT_EQ(status(nullptr), -1);
}

}  // namespace rnet_profiles_test
