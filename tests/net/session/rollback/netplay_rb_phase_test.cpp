// The rollback pump's phase duties: the seal, replay and POST time-outs with
// the progress that restarts them, the repeated follow refusal, POST and
// baseline on the wire between two sessions on 127.0.0.1, the deferred JOIN,
// and the caps and quiet wait that release a tip hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_phase_test {

using rb_match_fixture::count_of;

constexpr uint32_t kEpoch = 5u << 3;

// One peer tip seen at a time after the wait began.
struct TipAt {
    uint64_t ms;
    uint32_t tip;
};

class RbPhase : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
    }
    void TearDown() override {
        drop_episode();
        g_np_side.peer_seat_mask = 0;
        drop_pair();
        RbMatch::TearDown();
    }

    // An episode of our own in `phase`, its inputs sealed over load..target;
    // in tip hold with the given runway and seal slack. The peer's rows are
    // owed when its inputs were only predicted at sealing.
    void episode(uint32_t phase, uint32_t load, uint32_t target, uint32_t runway = 24, uint32_t slack = 2,
                 bool peer_rows_owed = false) {
        drop_episode();
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = runway;
        config.tip_seal_slack = slack;
        rnet_rb_host host{};
        host.load_state = [](void*, uint32_t) {};
        host.advance_sim = [](void*) {};
        host.get_input_row = [](void* owed, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
            *out = rnet_ih_entry{};
            out->tick = tick;
            out->buttons = 0xFFFF;
            out->present = 1;
            out->predicted = owed && slot == 1 ? 1 : 0;
            return true;
        };
        host.user_data = peer_rows_owed ? this : nullptr;
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(kEpoch, load, target, !follower_);
        mine_ = rb_match_fixture::begin_sealed(config, host, d);
        ASSERT_NE(mine_, nullptr);
        if (phase == RNET_RB_TIP_HOLD)
            ASSERT_TRUE(rb_match_fixture::hold_at_tip(mine_));
        else
            rnet_rb_set_phase(mine_, phase);
        saved_rb_ = rb().rb;
        rb().rb = mine_;
    }
    void drop_episode() {
        if (!mine_) return;
        rb().rb = saved_rb_;
        rnet_rb_destroy(mine_);
        mine_ = nullptr;
    }
    bool running_episode() const { return rnet_rb_is_active(mine_); }

    uint64_t& clock() { return clock_ ? clock_->ms : rb_match_fixture::s_clock_ms; }
    // One pump pass after the intake; its lines are kept in log_.
    void pump() {
        testing::internal::CaptureStderr();
        rb_pump_phase_duties();
        log_ += testing::internal::GetCapturedStderr();
    }
    // The newest input the peer in seat 1 has sent, as the session's receive
    // path stores it.
    void peer_tip(uint32_t tick) {
        rnet_input_frame f = rb_match_fixture::record(tick, rb_match_fixture::pad(0xFFFF));
        rnet_ring_store(&g_np.session->rings[2], &f);
    }

    // Pumps every 100 ms from the start until the episode ends (or 15 s
    // pass), showing the peer's tips as they come; answers when it ended.
    uint64_t ended_after(uint64_t start, const std::vector<TipAt>& tips) {
        for (uint64_t t = 0; t <= 15000; t += 100) {
            clock() = start + t;
            for (const TipAt& e : tips)
                if (e.ms == t) peer_tip(e.tip);
            pump();
            if (!running_episode()) return t;
        }
        return 0;
    }

    rnet_rb* mine_ = nullptr;
    rnet_rb* saved_rb_ = nullptr;
    bool follower_ = false;  // the next episode() follows a peer's
    std::string log_;
};

struct TimeoutCase {
    const char* name;
    std::vector<TipAt> tips;
    uint64_t ends_at;
};

TEST_F(RbPhase, ASilentPeerEndsSealingFourSecondsAfterItsLastRise) {
    // The first sighting of the owing seat only seeds its mark.
    const TimeoutCase cases[] = {
        {"silent", {}, 4000},
        {"first sighting only", {{1000, 40}}, 4000},
        {"one rise", {{1000, 40}, {3000, 41}}, 7000},
        {"two rises", {{1000, 40}, {3000, 41}, {6500, 45}}, 10500},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_ring_clear(&session_->rings[2]);
        std::memset(rb().remote.owing_tip_high, 0, sizeof rb().remote.owing_tip_high);
        episode(RNET_RB_SEALING, 100, 110, 24, 2, true);
        const uint64_t start = clock();
        rb().episode.seal_watch_ms = start;
        log_.clear();
        EXPECT_EQ(ended_after(start, c.tips), c.ends_at);
        EXPECT_EQ(count_of(log_, "kestrix: rb episode ABORT — seal timeout (peer missing snap / NACK lost)\n"), 1u)
            << log_;
        clock() = start + 20000;
    }
}

TEST_F(RbPhase, SealRowsInFromEveryPeerLeaveNothingToTimeOut) {
    episode(RNET_RB_SEALING, 100, 110, 24, 2, true);
    std::vector<rnet_ih_entry> rows(11);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].tick = uint32_t(i);
        rows[i].buttons = 0xFFFF;
        rows[i].present = 1;
    }
    ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(mine_, kEpoch, 100, 110, 1, 0, rows.data(), uint32_t(rows.size())));
    const uint64_t start = clock();
    rb().episode.seal_watch_ms = start;
    // A mark already seeded: only an owing seat's rise restarts the wait.
    rb().remote.owing_tip_high[1] = 30;
    peer_tip(40);
    clock() = start + 3900;
    pump();
    EXPECT_EQ(rb().episode.seal_watch_ms, start);
    EXPECT_EQ(rb().remote.owing_tip_high[1], 30u);
    clock() = start + 4000;
    pump();
    EXPECT_FALSE(running_episode()) << "the watch still runs until the episode leaves sealing";
}

TEST_F(RbPhase, AMissingPostWaitsWhileThePeerStillSimulatesTowardsTheTarget) {
    // Target 100: rises at or below it are progress, a rise past it is not.
    const TimeoutCase cases[] = {
        {"silent", {}, 4000},
        {"rising below the target", {{500, 90}, {1000, 92}, {3000, 95}, {5000, 100}}, 9000},
        {"past the target", {{500, 90}, {1000, 105}, {2000, 106}}, 4000},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_ring_clear(&session_->rings[2]);
        std::memset(rb().remote.owing_tip_high, 0, sizeof rb().remote.owing_tip_high);
        episode(RNET_RB_VERIFYING, 90, 100);
        const uint64_t start = clock();
        rb().post.post_sent = true;
        rb().post.peer_post_known = false;
        rb().post.post_wait_logged = false;
        rb().post.post_core = 0xC0DE;
        rb().post.post_ms = start;
        rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
        log_.clear();
        EXPECT_EQ(ended_after(start, c.tips), c.ends_at);
        EXPECT_EQ(count_of(log_, "kestrix: rb episode ABORT — verify timeout (peer POST missing)\n"), 1u) << log_;
        EXPECT_EQ(count_of(log_, "kestrix: rb verify wait peer POST core=0000c0de\n"), 1u) << log_;
        rb().pending.load_pending = false;
        rb().pending.realign_load = false;
        clock() = start + 20000;
    }
}

TEST_F(RbPhase, AReplayWithoutAFrameFinishStallsOutAfterFiveSeconds) {
    episode(RNET_RB_REPLAYING, 90, 100);
    const uint64_t start = clock();
    rb().load.replay_watch_ms = start;
    EXPECT_EQ(ended_after(start, {}), 5000u);
    EXPECT_NE(log_.find("kestrix: rb episode ABORT — replay stall (no finish_frame after resume)\n"),
              std::string::npos)
        << log_;
}

TEST_F(RbPhase, WithoutASessionTheTimeOutsStillRun) {
    episode(RNET_RB_VERIFYING, 90, 100);
    const uint64_t start = clock();
    rb().post.post_sent = true;
    rb().post.post_ms = start;
    rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
    rb().follow.nack_pending = true;
    rb().follow.nack_sends = 23;
    g_np.session = nullptr;
    clock() = start + 3900;
    pump();
    EXPECT_TRUE(running_episode());
    EXPECT_FALSE(rb().follow.nack_pending) << "the last refusal counts though nothing went out";
    clock() = start + 4000;
    pump();
    g_np.session = session_;
    EXPECT_FALSE(running_episode());
    EXPECT_NE(log_.find("kestrix: rb episode ABORT — verify timeout (peer POST missing)\n"), std::string::npos) << log_;
}

TEST_F(RbPhase, ARefusalGoesOutTwentyFourTimesThroughThePump) {
    connect();
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 90;
    const int before = heard();
    // The follower sends the first itself.
    rb().follow.nack_pending = true;
    rb().follow.nack_epoch = 0x41;
    rb().follow.nack_mismatch = 120;
    rb().follow.nack_load = 118;
    rb().follow.nack_slot = 1;
    send_follow_nack(rb().follow.nack_epoch, rb().follow.nack_mismatch, rb().follow.nack_load, 1, 0);
    rb().follow.nack_sends = 1;
    for (int i = 0; i < 40; ++i) {
        psx_netplay_rb_pump();
        if (i % 8 == 7) heard();  // the peer's queue holds 32
    }
    EXPECT_EQ(heard() - before, 24);
    EXPECT_FALSE(rb().follow.nack_pending);
    EXPECT_EQ(rb().follow.nack_sends, 24u);
    uint32_t a[4] = {};
    uint8_t slot = 0, op = 9, flags = 9;
    ASSERT_TRUE(rnet_session_take_rb_sync(peer_->s, &a[0], &a[1], &a[2], &a[3], &slot, &op, &flags));
    EXPECT_EQ(op, 0);
    EXPECT_EQ(a[0], 0x41u);
    EXPECT_EQ(a[1], 120u);
    EXPECT_EQ(a[2], 118u);
    EXPECT_EQ(a[3], 90u) << "our frontier is the agreed tick";
    EXPECT_EQ(slot, 1);
}

// The pump runs every millisecond while admission waits: the POST goes out
// again at most every 40 ms, not on every pass.
TEST_F(RbPhase, TheMissingPostIsSentAgainEveryFortyMilliseconds) {
    connect();
    episode(RNET_RB_VERIFYING, 90, 100);
    rb().post.post_sent = true;
    rb().post.post_core = 0xAB;
    rb().post.post_av = 0xCD;
    rb().post.post_ms = clock();
    rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
    const int before = heard();
    const uint64_t start = clock();
    for (int i = 0; i < 5; ++i) pump();
    EXPECT_EQ(heard() - before, 1);
    clock() = start + 39;
    pump();
    EXPECT_EQ(heard() - before, 1);
    clock() = start + 40;
    for (int i = 0; i < 3; ++i) pump();
    EXPECT_EQ(heard() - before, 2);
    uint32_t epoch = 0, tip = 0, core = 0, av = 0;
    uint8_t flag = 0;
    ASSERT_TRUE(rnet_session_take_rb_post(peer_->s, &epoch, &tip, &core, &av, &flag));
    EXPECT_EQ(epoch, kEpoch);
    EXPECT_EQ(tip, 100u);
    EXPECT_EQ(core, 0xABu);
    EXPECT_EQ(av, 0xCDu);
    EXPECT_EQ(flag, 1);

    // Once every POST is in, nothing more goes out.
    rb().post.peer_post_known = true;
    const int known = heard();
    pump();
    EXPECT_EQ(heard(), known);
}

TEST_F(RbPhase, TheBaselineKeepsGoingOutWhileReplayingUntilThePost) {
    connect();
    const struct {
        const char* name;
        bool follower;
        bool all_ready;
        bool post_sent;
        int copies;
    } cases[] = {
        {"a follower says it is ready", true, true, false, 8},
        {"the initiator waits for the ready seats", false, false, false, 8},
        {"every seat ready", false, true, false, 0},
        {"the POST went out", true, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        follower_ = c.follower;
        episode(RNET_RB_REPLAYING, 90, 100);
        rb().baseline.baseline_sent = true;
        rb().baseline.baseline_core = 0xBA5E;
        rb().baseline.baseline_all_ready = c.all_ready;
        rb().post.post_sent = c.post_sent;
        rb().baseline.baseline_burst_ms = 0;
        rb().baseline.ready_ack_sent = false;
        const int before = heard();
        pump();
        EXPECT_EQ(heard() - before, c.copies);
        uint32_t epoch = 0, load = 0, core = 0, ready = 9, av = 0, ext = 0;
        const bool got = rnet_session_take_rb_baseline(peer_->s, &epoch, &load, &core, &ready, &av, &ext) != 0;
        EXPECT_EQ(got, c.copies != 0);
        if (got) {
            EXPECT_EQ(load, 90u);
            EXPECT_EQ(core, 0xBA5Eu);
            EXPECT_EQ(ready, c.follower ? 1u : 0u);
        }
        clock() += 100;
    }
    follower_ = false;
}

TEST_F(RbPhase, ADeferredJoinWaitsForTheLoadTickAndDropsACommittedEpoch) {
    const struct {
        const char* name;
        bool episode_running;
        uint32_t sim;
        int64_t last_commit_epoch;
        bool still_pending;
        bool joins;
    } cases[] = {
        {"sim at the load tick", false, 200, -1, true, false},
        {"sim past it", false, 201, -1, false, true},
        {"an episode still runs", true, 260, -1, true, false},
        {"that epoch already committed", false, 260, 0x29, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drop_episode();
        if (c.episode_running) episode(RNET_RB_REPLAYING, 90, 100);
        rb().follow.follow_join_pending = true;
        rb().follow.follow_join_epoch = 0x29;
        rb().follow.follow_join_mismatch = 203;
        rb().follow.follow_join_load = 200;
        rb().follow.follow_join_target = 230;
        rb().follow.follow_join_slot = 1;
        rb().commit.last_commit_epoch = c.last_commit_epoch;
        set_sim(c.sim);
        log_.clear();
        pump();
        EXPECT_EQ(rb().follow.follow_join_pending, c.still_pending);
        EXPECT_FALSE(rb().follow.follow_join_replaying);
        const std::string line = "kestrix: rb follow JOIN epoch=41 load=200 (sim=" + std::to_string(c.sim) + ")\n";
        EXPECT_EQ(count_of(log_, line), c.joins ? 1u : 0u) << log_;
        if (!c.joins) {
            EXPECT_EQ(log_.find("follow JOIN"), std::string::npos) << log_;
        }
    }
}

// How a tip hold at 500 (entered at 0 ms) is released: pumping every 10 ms,
// when the release came and which line named the cap. A release commits,
// unless a re-replay was deferred: then it flushes that instead.
struct ReleaseCase {
    const char* name;
    uint32_t runway;
    uint32_t sim;
    uint32_t remote_tip;
    uint16_t remote_buttons;  // the peer's input at the tip, 0xFFFF: nothing
    uint16_t local_buttons;   // our live pad; 0xFFFF: nothing
    uint32_t coalesce_n;
    bool ext_deferred;
    bool blocked;
    uint32_t tip_until;
    uint64_t release_at;
    const char* cap_line;   // "" for a release without a cap
    const char* wait_line;  // printed once while waiting, or ""
};

TEST_F(RbPhase, ATipHoldIsReleasedByItsQuietWaitOrItsCaps) {
    const ReleaseCase cases[] = {
        {"nothing held: the quiet wait of a 24-tick runway", 24, 502, 500, 0xFFFF, 0xFFFF, 0, false, false, 0, 150, "",
         ""},
        {"a short runway still waits 100 ms", 3, 502, 500, 0xFFFF, 0xFFFF, 0, false, false, 0, 100, "", ""},
        {"a block with nothing held lifts", 24, 502, 500, 0xFFFF, 0xFFFF, 0, false, true, 0, 150, "", ""},
        {"no runway: the safety cap", 0, 502, 500, 0xFFFF, 0xFFFF, 0, false, false, 0, 250,
         "kestrix: rb tip-hold SAFETY CAP 250 — commit through=500 held=0 pending=0 held_local=0 held_remote=0 "
         "remote_tip=500 sim=502\n",
         ""},
        {"the runway used up", 24, 530, 500, 0xFFFF, 0xFFFF, 0, false, false, 524, 0, "", ""},
        {"a remote button held", 24, 502, 500, 0xFFEF, 0xFFFF, 0, false, false, 0, 500,
         "kestrix: rb tip-hold REMOTE-HELD CAP 500 — commit through=500 held=1 pending=0 held_local=0 held_remote=1 "
         "remote_tip=500 sim=502\n",
         "kestrix: rb tip-hold SAFETY deferred (digital held) through=500 elapsed=250 ms held_local=0 held_remote=1 "
         "remote_tip=500\n"},
        {"a remote button held while blocked", 24, 502, 500, 0xFFEF, 0xFFFF, 0, false, true, 0, 500,
         "kestrix: rb tip-hold REMOTE-HELD CAP 500 — commit through=500 held=1 pending=1 held_local=0 held_remote=1 "
         "remote_tip=500 sim=502\n",
         ""},
        {"a local button held", 24, 502, 500, 0xFFFF, 0xFFBF, 0, false, false, 0, 2000,
         "kestrix: rb tip-hold ABSOLUTE CAP 2000 — commit through=500 held=1 pending=0 held_local=1 held_remote=0 "
         "remote_tip=500 sim=502\n",
         "kestrix: rb tip-hold SAFETY deferred (digital held) through=500 elapsed=250 ms held_local=1 held_remote=0 "
         "remote_tip=500\n"},
        {"the peer 10 ticks ahead", 24, 502, 510, 0xFFFF, 0xFFFF, 0, false, false, 0, 400,
         "kestrix: rb tip-hold DEFER-PEER CAP 400 — commit through=500 held=0 pending=0 held_local=0 held_remote=0 "
         "remote_tip=510 sim=502\n",
         "kestrix: rb tip-hold DEFER-PEER wait through=500 elapsed=250 ms remote_tip=510 — flush after 400 ms (bare "
         "peer-ahead; no ABSOLUTE 2000)\n"},
        {"the peer ahead during a deferred re-replay", 24, 502, 510, 0xFFFF, 0xFFFF, 0, true, false, 0, 400,
         "kestrix: rb tip-hold DEFER-PEER CAP 400 — commit through=500 held=0 pending=0 held_local=0 held_remote=0 "
         "remote_tip=510 sim=502\n",
         "kestrix: rb tip-hold DEFER-PEER wait through=500 elapsed=250 ms remote_tip=510 — flush after 400 ms "
         "coalesce\n"},
        {"the peer far ahead", 24, 502, 530, 0xFFFF, 0xFFFF, 0, false, false, 0, 250,
         "kestrix: rb tip-hold RACE CAP 24 — commit through=500 held=0 pending=0 held_local=0 held_remote=0 "
         "remote_tip=530 sim=502\n",
         ""},
        {"the peer far ahead racing a deferred re-replay", 24, 502, 530, 0xFFFF, 0xFFFF, 0, true, false, 0, 400,
         "kestrix: rb tip-hold DEFER-PEER CAP 400 — commit through=500 held=0 pending=0 held_local=0 held_remote=0 "
         "remote_tip=530 sim=502\n",
         "kestrix: rb tip-hold RACE deferred (rereplay pending) through=500 elapsed=250 ms remote_tip=530 — wait "
         "coalesce (cap 400 ms)\n"},
        {"extensions thrashing", 24, 500, 500, 0xFFFF, 0xFFFF, 2, false, false, 0, 100,
         "kestrix: rb tip-hold THRASH CAP 100 ms (coalesce_n=2) — commit through=500\n", ""},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        episode(RNET_RB_TIP_HOLD, 490, 500, c.runway, 2);
        rnet_ring_clear(&session_->rings[2]);
        rnet_ih_reset(&g_np.history, 2);
        peer_tip(c.remote_tip);
        if (c.remote_buttons != 0xFFFF) {
            rnet_ih_entry e{};
            const PsxNetPad p = rb_match_fixture::pad(c.remote_buttons);
            netplay_ih_pad_to_frame(&p, 500, 0, &e);
            rnet_ih_put(&g_np.history, 1, &e);
        }
        g_np.live_pad = rb_match_fixture::pad(c.local_buttons);
        g_np.live_pad_valid = 1;
        set_sim(c.sim);
        const uint64_t start = clock() + 10000;
        rb().tip.tip_hold_ms = start;
        rb().tip.defer_flush_wait_ms = 0;
        rb().tip.coalesce_n = c.coalesce_n;
        rb().tip.ext_deferred = c.ext_deferred;
        rb().tip.ext_from = 0;
        rb().tip.tip_hold_blocked = c.blocked;
        rb().tip.tip_until = c.tip_until;
        rb().tip.race_log_tip = rb().tip.defer_peer_log_tip = rb().tip.safety_log_tip = 0;
        rb().commit.agreed_valid = false;
        rb().commit.agreed = 0;
        log_.clear();
        uint64_t released_at = ~uint64_t(0);
        for (uint64_t t = 0; t <= 2500; t += 10) {
            clock() = start + t;
            pump();
            if (!rnet_rb_is_tip_holding(mine_)) {
                released_at = t;
                break;
            }
        }
        EXPECT_EQ(released_at, c.release_at) << log_;
        if (c.ext_deferred) {
            // Nothing is committed: the span is replayed again from the tick
            // after the tip, loading the newest snapshot at or below it.
            EXPECT_FALSE(rb().commit.agreed_valid);
            EXPECT_EQ(count_of(log_, "kestrix: rb episode commit"), 0u) << log_;
            EXPECT_EQ(count_of(log_, "kestrix: rb tip-hold deferred rereplay flush from=500 first_bad=501 tip=500 "
                                     "coalesce_n=0 parked=0 prefer_plus=501\n"),
                      1u)
                << log_;
            EXPECT_FALSE(rb().tip.ext_deferred);
            EXPECT_EQ(rnet_rb_get_phase(mine_), RNET_RB_REPLAYING);
            EXPECT_TRUE(rb().pending.load_pending);
            EXPECT_TRUE(rb().load.rereplay_load);
            EXPECT_EQ(rb().pending.pending_load_tick, 490u);
        } else {
            EXPECT_TRUE(rb().commit.agreed_valid);
            EXPECT_EQ(rb().commit.agreed, 500u);
            EXPECT_EQ(count_of(log_, "kestrix: rb episode commit through=500 (tip-hold)\n"), 1u) << log_;
        }
        if (c.cap_line[0]) {
            EXPECT_EQ(count_of(log_, c.cap_line), 1u) << log_;
        } else {
            EXPECT_EQ(log_.find(" CAP "), std::string::npos) << log_;
        }
        if (c.wait_line[0]) {
            EXPECT_EQ(count_of(log_, c.wait_line), 1u) << log_;
        }
        clock() = start + 5000;
    }
}

TEST_F(RbPhase, AReleaseWaitsOutTheSeatsStillSealingAndAPeerAhead) {
    // Below the tip plus its seal slack, or with the peer ahead before any
    // cap, the quiet wait does not start.
    episode(RNET_RB_TIP_HOLD, 490, 500, 24, 2);
    const uint64_t start = clock();
    rb().tip.tip_hold_ms = start;
    set_sim(501);
    peer_tip(500);
    for (uint64_t t = 0; t < 250; t += 10) {
        clock() = start + t;
        pump();
    }
    EXPECT_TRUE(rnet_rb_is_tip_holding(mine_));
    EXPECT_EQ(rb().tip.defer_flush_wait_ms, 0u);
    // Reaching the slack starts it; a peer step ahead stops it again.
    set_sim(502);
    clock() = start + 200;
    rb().tip.tip_hold_ms = clock();
    pump();
    EXPECT_EQ(rb().tip.defer_flush_wait_ms, clock());
    peer_tip(501);
    clock() += 10;
    pump();
    EXPECT_EQ(rb().tip.defer_flush_wait_ms, 0u);
    EXPECT_TRUE(rnet_rb_is_tip_holding(mine_));
}

}  // namespace netplay_rb_phase_test
