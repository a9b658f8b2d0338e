// Lockstep admission and the input exchange: one real session against
// hand-played peers, so that every bundle it sends and every input and hash it
// is given can be seen and chosen.
#include "net/transport/rnet_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_session_admit_test {

using namespace sessiontest;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A session in slot `local` of `players` and one hand-played peer per other
// participating slot. Peers' inputs and hashes follow input_for unless a test
// says otherwise.
class RnetAdmit : public ::testing::Test {
public:
    kxtest::ScopedEnv env_{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    Clock clock_;
    std::unique_ptr<Node> node_;
    std::vector<std::unique_ptr<Wire>> wires_;  // by slot; null for the local and absent slots
    uint8_t players_ = 2;
    uint8_t delay_ = 2;
    uint32_t mask_ = 0;

    void make(uint8_t players, uint8_t local, uint32_t peer_mask = 0) {
        players_ = players;
        mask_ = peer_mask;
        node_ = std::make_unique<Node>(clock_, players, local, delay_, peer_mask);
        wires_.clear();
        wires_.resize(players);
        for (uint32_t k = 0; k < players; ++k)
            if (k != local && in_mask(k)) wires_[k] = std::make_unique<Wire>();
        if (local == 0) {
            ASSERT_EQ(rnet_session_start_lan_hub(s(), "127.0.0.1:0"), 0);
        } else {
            ASSERT_EQ(rnet_session_start_lan(s(), "127.0.0.1:0", loopback(wires_[0]->port).c_str()), 0);
        }
    }
    bool in_mask(uint32_t k) const { return mask_ == 0 || (mask_ >> k & 1u); }
    rnet_session* s() { return node_->s; }

    // Delivers what the peers sent and lets the session dispatch it.
    void deliver() {
        rnet_session_wait_recv(s(), 200);
        rnet_session_pump(s());
        rnet_session_wait_recv(s(), 5);
        rnet_session_pump(s());
    }
    void from(uint32_t slot, const Bytes& b) { wires_[slot]->send_to(node_->port(), b); }

    // Into the running state: a guest is started by the host's START, a host
    // by every guest's READY.
    void run(uint32_t tick = 0) {
        if (node_->slot == 0) {
            for (uint32_t k = 1; k < players_; ++k)
                if (wires_[k]) from(k, ready(uint8_t(k)));
        } else {
            from(0, start(tick));
        }
        deliver();
        ASSERT_EQ(rnet_session_is_running(s()), 1);
        ASSERT_EQ(rnet_session_sim_tick(s()), tick);
        drain_all();
    }
    void drain_all() {
        for (auto& w : wires_)
            if (w) w->drain(5);
    }

    std::vector<rnet_input_frame> row(uint32_t t) const {
        std::vector<rnet_input_frame> r(players_);
        for (uint32_t k = 0; k < players_; ++k) {
            r[k] = rnet_input_frame{};
            if (in_mask(k) || k == node_->slot) r[k] = input_for(k, t, delay_);
            r[k].tick = t;
            r[k].valid = 1;
        }
        return r;
    }
    // Every peer's input and its confirmation of tick t.
    void feed(uint32_t t, uint32_t peer_tip = 0, bool confirm_it = true) {
        for (uint32_t k = 0; k < players_; ++k) {
            if (!wires_[k]) continue;
            from(k, input(uint8_t(k), peer_tip, {input_for(k, t, delay_)}));
            if (confirm_it) from(k, confirm(uint8_t(k), t, row_hash(t, row(t))));
        }
    }
    // Admits the current tick, pumping for what the peers sent.
    bool admit() {
        const uint32_t t = rnet_session_sim_tick(s());
        for (int i = 0; i < 50; ++i) {
            if (rnet_session_try_admit(s(), t)) {
                rnet_session_advance(s());
                return true;
            }
            rnet_session_wait_recv(s(), 20);
            rnet_session_pump(s());
        }
        return false;
    }
    void play_to(uint32_t tick, uint32_t peer_tip = 0) {
        while (rnet_session_sim_tick(s()) < tick) {
            feed(rnet_session_sim_tick(s()), peer_tip);
            ASSERT_TRUE(admit()) << "tick " << rnet_session_sim_tick(s()) << " "
                                 << rnet_admit_stall_name(s()->admit.stall_reason);
        }
    }
    // The session's own INPUT datagrams as a peer sees them (a hub also
    // relays the other peers').
    std::vector<rnet_msg> inputs_at(uint32_t slot, int wait_ms = 100) {
        std::vector<rnet_msg> out;
        for (const rnet_msg& m : of_kind(wires_[slot]->drain(wait_ms), RNET_MSG_INPUT))
            if (m.slot == node_->slot) out.push_back(m);
        return out;
    }
    bool ring_held(uint32_t t) {
        const rnet_input_frame& e = s()->rings[1].entries[t % kRnetRingTicks];
        return e.valid && e.tick == t;
    }
};

std::vector<uint32_t> ticks_of(const std::vector<rnet_msg>& inputs) {
    std::vector<uint32_t> out;
    for (const rnet_msg& m : inputs)
        for (int i = 0; i < m.entry_count; ++i) out.push_back(m.entries[i].tick);
    return out;
}

TEST_F(RnetAdmit, EachRefusalNamesItsStall) {
    struct Case {
        const char* name;
        std::function<void(RnetAdmit&)> setup;
        uint32_t tick;
        uint32_t want;
    } cases[] = {
        {"before START", [](RnetAdmit&) {}, 0, RNET_STALL_NOT_RUNNING},
        {"profiles not agreed",
         [](RnetAdmit& f) {
             f.run();
             f.s()->profiles.active = 1;
             f.s()->profiles.expected_mask = 3;
         },
         0, RNET_STALL_NOT_RUNNING},
        {"transfer holding admission",
         [](RnetAdmit& f) {
             f.run();
             f.s()->transfers.stall = 1;
             f.s()->transfers.outbound_active = 1;
         },
         0, RNET_STALL_STATE_XFER},
        {"another tick", [](RnetAdmit& f) { f.run(); }, 1, RNET_STALL_SIM_MISMATCH},
        {"own input missing",
         [](RnetAdmit& f) {
             f.run();
             f.s()->rings[0].entries[0] = rnet_input_frame{};
         },
         0, RNET_STALL_WAIT_LOCAL_INPUT},
        {"peer input missing", [](RnetAdmit& f) { f.run(); }, 0, RNET_STALL_WAIT_REMOTE_INPUT},
        {"peer has not confirmed",
         [](RnetAdmit& f) {
             f.run();
             f.feed(0, 0, false);
             f.deliver();
         },
         0, RNET_STALL_WAIT_CONFIRM},
        {"peer confirmed another hash",
         [](RnetAdmit& f) {
             f.run();
             f.feed(0, 0, false);
             f.from(0, confirm(0, 0, 0xBAD));
             f.deliver();
         },
         0, RNET_STALL_DESYNC},
        {"peer's other hash after ours",
         [](RnetAdmit& f) {
             f.run();
             f.feed(0, 0, false);
             f.deliver();
             rnet_session_try_admit(f.s(), 0);
             f.from(0, confirm(0, 0, 0xBAD));
             f.deliver();
         },
         0, RNET_STALL_DESYNC},
        {"admitted",
         [](RnetAdmit& f) {
             f.run();
             f.feed(0);
             f.deliver();
         },
         0, RNET_STALL_OK},
    };
    for (const Case& c : cases) {
        make(2, 1);
        c.setup(*this);
        const int got = rnet_session_try_admit(s(), c.tick);
        EXPECT_EQ(got, c.want == RNET_STALL_OK ? 1 : 0) << c.name;
        EXPECT_STREQ(rnet_admit_stall_name(s()->admit.stall_reason), rnet_admit_stall_name(c.want)) << c.name;
    }
    const char* names[] = {"ok",     "not_running",      "state_xfer",        "sim_mismatch", "desync",
                           "wait_local_input", "wait_remote_input", "wait_confirm", "unknown"};
    for (uint32_t r = 0; r < 9; ++r) EXPECT_STREQ(rnet_admit_stall_name(r), names[r]);
    EXPECT_STREQ(rnet_admit_stall_name(0xFFFFFFFFu), "unknown");
    EXPECT_EQ(rnet_session_try_admit(nullptr, 0), 0);
}

TEST_F(RnetAdmit, StallsAreTimedFromTheFirstRefusal) {
    make(2, 1);
    run();
    EXPECT_EQ(rnet_session_try_admit(s(), 0), 0);
    clock_.ms += 5;
    EXPECT_EQ(rnet_session_try_admit(s(), 0), 0);
    EXPECT_EQ(s()->admit.stalled_calls, 2u);
    EXPECT_EQ(s()->admit.stall_episodes, 1u);
    EXPECT_EQ(s()->admit.current_stall_ms, 5u);
    feed(0);
    deliver();
    clock_.ms += 7;
    ASSERT_EQ(rnet_session_try_admit(s(), 0), 1);
    EXPECT_EQ(s()->admit.longest_stall_ms, 12u);
    EXPECT_EQ(s()->admit.stalled_calls, 0u);
    EXPECT_EQ(s()->admit.stall_start_ms, 0u);
    rnet_session_advance(s());
    EXPECT_EQ(rnet_session_try_admit(s(), 1), 0);
    EXPECT_EQ(s()->admit.stall_episodes, 2u);
    EXPECT_EQ(s()->admit.admitted_ticks, 1u);
}

TEST_F(RnetAdmit, BundlesRepeatTheRecentTicksAtMostEvery8Ms) {
    make(2, 1);
    run();
    // START already sent the prefix; the fresh sample follows 8 ms later.
    clock_.ms += 8;
    EXPECT_EQ(rnet_session_try_admit(s(), 0), 0);
    auto in = inputs_at(0);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(ticks_of({in[0]}), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(in[0].entries[0].length, 0) << "prefix";
    EXPECT_EQ(in[0].entries[2].length, 3) << "the fresh sample";
    EXPECT_EQ(in[0].entries[2].payload[1], 2);
    EXPECT_EQ(in[0].slot, 1);

    clock_.ms += 7;
    rnet_session_try_admit(s(), 0);
    rnet_session_pump(s());
    EXPECT_TRUE(inputs_at(0, 30).empty()) << "same end within 8 ms";
    clock_.ms += 1;
    rnet_session_pump(s());
    EXPECT_EQ(inputs_at(0).size(), 1u);

    // A new end goes out at once.
    feed(0);
    deliver();
    ASSERT_EQ(rnet_session_try_admit(s(), 0), 1);
    rnet_session_advance(s());
    inputs_at(0, 30);
    rnet_session_try_admit(s(), 1);
    in = inputs_at(0);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(ticks_of({in[0]}).back(), 3u);
}

TEST_F(RnetAdmit, BundleReachesBackAtMost64TicksForALaggingPeer) {
    make(2, 1);
    run();
    play_to(110, 12);
    drain_all();
    clock_.ms += 8;
    EXPECT_EQ(rnet_session_try_admit(s(), 110), 0);
    const auto in = inputs_at(0);
    ASSERT_EQ(in.size(), 4u);
    const auto ticks = ticks_of(in);
    ASSERT_EQ(ticks.size(), 64u);
    EXPECT_EQ(ticks.front(), 112u - 63u);
    EXPECT_EQ(ticks.back(), 112u);
    EXPECT_EQ(in[0].entry_count, 21);
    EXPECT_EQ(in[3].entry_count, 1);

    // Once the peer holds through 110 only the recent ticks are repeated.
    from(0, input(0, 110, {input_for(0, 110, delay_)}));
    deliver();
    drain_all();
    clock_.ms += 8;
    rnet_session_try_admit(s(), 110);
    EXPECT_EQ(ticks_of(inputs_at(0)), (std::vector<uint32_t>{110, 111, 112}));
}

TEST_F(RnetAdmit, ReceivedInputsStayInsideTheWindowAndTheFirstCopyWins) {
    make(2, 1);
    run(100);  // delay 2, redundancy 3: the window is 89..113
    struct Step {
        uint32_t tick;
        bool held;
    } steps[] = {
        {35, false},  // more than 64 back
        {80, true},   // below the window, above anything held
        {70, false},  // below the window and not above what is held
        {89, true},   {113, true}, {114, false}, {115, false},
    };
    for (const Step& st : steps) {
        from(0, input(0, 0, {input_for(0, st.tick, delay_)}));
        deliver();
        EXPECT_EQ(ring_held(st.tick), st.held) << st.tick;
    }
    rnet_input_frame other = input_for(0, 100, delay_);
    other.payload[0] = 0x77;
    from(0, input(0, 0, {input_for(0, 100, delay_)}));
    from(0, input(0, 0, {other}));
    deliver();
    EXPECT_EQ(s()->rings[1].entries[100 % 128].payload[0], 0);
    EXPECT_EQ(s()->arrival_tick[0][100 % 128], 100u);
    EXPECT_EQ(s()->arrival_ms[0][100 % 128], clock_.ms);
}

TEST_F(RnetAdmit, AnotherHashForTick17IsAFinalDesync) {
    make(2, 1);
    run();
    play_to(17);
    feed(17, 0, false);
    from(0, confirm(0, 17, 0x1234));
    deliver();
    EXPECT_EQ(rnet_session_try_admit(s(), 17), 0);
    EXPECT_EQ(s()->admit.stall_reason, RNET_STALL_DESYNC);
    uint32_t tick = 0, local = 0, remote = 0;
    ASSERT_EQ(rnet_session_input_desync(s(), &tick, &local, &remote), 1);
    EXPECT_EQ(tick, 17u);
    EXPECT_EQ(local, row_hash(17, row(17)));
    EXPECT_EQ(remote, 0x1234u);
    // The right hash arriving later changes nothing.
    from(0, confirm(0, 17, local));
    deliver();
    EXPECT_EQ(rnet_session_try_admit(s(), 17), 0);
    EXPECT_EQ(s()->admit.stall_reason, RNET_STALL_DESYNC);
    EXPECT_EQ(rnet_session_input_desync(s(), nullptr, nullptr, nullptr), 1);
}

TEST_F(RnetAdmit, ThreePlayersAcknowledgeInTheTrailer) {
    make(3, 0);
    run();
    clock_.ms += 8;
    EXPECT_EQ(rnet_session_try_admit(s(), 0), 0);
    for (uint32_t k = 1; k < 3; ++k) {
        const auto in = inputs_at(k);
        ASSERT_FALSE(in.empty()) << k;
        EXPECT_EQ(in[0].ack_count, 3);
        EXPECT_EQ(std::vector<uint32_t>(in[0].acks, in[0].acks + 3), (std::vector<uint32_t>{kNone, kNone, kNone}));
    }
    // Slot 1 sends ticks 0..2 and has heard nothing of ours yet.
    from(1, input(1, 0, {input_for(1, 0, delay_), input_for(1, 1, delay_), input_for(1, 2, delay_)},
                  {kNone, kNone, kNone}));
    deliver();
    clock_.ms += 8;
    rnet_session_pump(s());
    const auto in = inputs_at(2);
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(std::vector<uint32_t>(in.back().acks, in.back().acks + 3), (std::vector<uint32_t>{kNone, 2, kNone}));
    EXPECT_EQ(s()->ack_seen[1], 1);
    EXPECT_EQ(s()->acked_by[1], kNone);

    play_to(10);
    // Slot 1 holds ours through 11, slot 2 only through 4: resend from 5.
    from(1, input(1, 0, {input_for(1, 0, delay_)}, {11, 0, 0}));
    from(2, input(2, 0, {input_for(2, 0, delay_)}, {4, 0, 0}));
    deliver();
    drain_all();
    clock_.ms += 8;
    rnet_session_try_admit(s(), 10);
    const auto ticks = ticks_of(inputs_at(1));
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front(), 5u);
    EXPECT_EQ(ticks.back(), 12u);
    // An unheard marker or an older value never lowers what was acknowledged.
    from(2, input(2, 0, {input_for(2, 0, delay_)}, {kNone, 0, 0}));
    from(2, input(2, 0, {input_for(2, 0, delay_)}, {3, 0, 0}));
    deliver();
    EXPECT_EQ(s()->acked_by[2], 4u);
}

TEST_F(RnetAdmit, ASeatOutsideThePeerMaskIsNeutralAndNeverAwaited) {
    make(3, 0, 0b011);
    run();
    play_to(6);
    ASSERT_EQ(node_->published.size(), 6u);
    for (const auto& [tick, r] : node_->published) {
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[2].length, 0) << tick;
        EXPECT_EQ(r[2].valid, 1);
        EXPECT_EQ(r[2].tick, tick);
        EXPECT_EQ(r[1].length, input_for(1, tick, delay_).length);
    }
}

}  // namespace rnet_session_admit_test
