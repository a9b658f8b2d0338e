// The baseline exchange before a replay: sending the local digests, the
// peers' baselines and ready flags, the ready budget, the mismatch reasons,
// replay entry, the baseline pins and the replay of a stashed BEGIN.
#include <gtest/gtest.h>

#include <string>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_baseline_test {

using rb_match_fixture::count_of;

constexpr uint32_t kEpoch = 3u << 3;

class RbBaseline : public rb_match_fixture::RbPairMatch {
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

    // An episode loaded at `load` and awaiting the baselines, with the
    // peer's seal rows all in.
    void episode(uint32_t load, uint32_t target, bool follower, bool light) {
        drop_episode();
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = 24;
        config.tip_seal_slack = 8;
        config.light_tip_max_depth = light ? 24 : 0;
        rnet_rb_episode_desc d = rb_match_fixture::episode_desc(kEpoch, load, target, !follower);
        d.corr_flags = follower && light ? 1 : 0;
        mine_ = rb_match_fixture::begin_sealed(config, rb_match_fixture::released_rows_host(), d);
        ASSERT_NE(mine_, nullptr);
        rnet_rb_set_phase(mine_, RNET_RB_AWAIT_BASELINE);
        std::vector<rnet_ih_entry> rows(target - load + 1);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i].tick = uint32_t(i);
            rows[i].buttons = 0xFFFF;
            rows[i].present = 1;
        }
        ASSERT_TRUE(
            rnet_rb_apply_peer_seal_rows(mine_, kEpoch, load, target, 1, 0, rows.data(), uint32_t(rows.size())));
        saved_rb_ = rb().rb;
        rb().rb = mine_;
        rb().load.episode_load_applied = true;
        rb_clear_episode_wire_state();
        rnet_rb_quorum_reset(&rb().baseline.baseline_quorum, 0x2, kEpoch);
    }
    void drop_episode() {
        if (!mine_) return;
        rb().rb = saved_rb_;
        rnet_rb_destroy(mine_);
        mine_ = nullptr;
    }
    std::string send() {
        return rb_match_fixture::stderr_of([&] { maybe_send_baseline(); });
    }
    // The peer's baseline: the local digests, one of them changed by `flip`.
    std::string peer(uint32_t ready, uint32_t flip_core = 0, uint32_t flip_av = 0, uint32_t flip_ext = 0,
                     int seat = 1) {
        testing::internal::CaptureStderr();
        accept_peer_baseline(seat, kEpoch, rnet_rb_get_load_tick(mine_), rb().baseline.baseline_core ^ flip_core, ready,
                             rb().baseline.baseline_av ^ flip_av, rb().baseline.baseline_ext ^ flip_ext);
        return testing::internal::GetCapturedStderr();
    }
    std::string enter() {
        return rb_match_fixture::stderr_of([&] { maybe_enter_replay(); });
    }

    rnet_rb* mine_ = nullptr;
    rnet_rb* saved_rb_ = nullptr;
};

TEST_F(RbBaseline, TheReadyBudgetFollowsTheRoundTrip) {
    const struct {
        uint32_t rtt;
        uint64_t budget;
    } cases[] = {{300, 4000}, {700, 7000}, {2000, 12000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtt);
        episode(100, 110, false, false);
        rb().commit.rtt_estimate_ms = c.rtt;
        rb_match_fixture::s_clock_ms = 10000;
        const std::string sent = send();
        EXPECT_NE(sent.find("kestrix: rb baseline sent load=100 core="), std::string::npos) << sent;
        EXPECT_NE(sent.find("(burst=8 light=0) parts cpu="), std::string::npos) << sent;
        peer(0);
        EXPECT_TRUE(rb().baseline.baseline_quorum_complete);
        EXPECT_TRUE(rb().commit.episode_pin_agreed);
        rb_match_fixture::s_clock_ms = 10000 + c.budget - 1;
        enter();
        EXPECT_EQ(psx_netplay_rb_active(), 1);
        rb_match_fixture::s_clock_ms = 10000 + c.budget;
        const std::string log = enter();
        EXPECT_NE(log.find("kestrix: rb ready timeout — abort (no peer ready-ACK) waited=" + std::to_string(c.budget) +
                           "ms budget=" + std::to_string(c.budget) + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("kestrix: rb episode ABORT — ready timeout (peer never ACK'd baseline)"), std::string::npos);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
    }

    // A follower waits for the initiator's GO.
    episode(100, 110, true, false);
    rb().commit.rtt_estimate_ms = 0;
    rb_match_fixture::s_clock_ms = 20000;
    send();
    peer(0);
    EXPECT_TRUE(rb().baseline.ready_ack_sent);
    rb_match_fixture::s_clock_ms = 24000;
    const std::string log = enter();
    EXPECT_NE(log.find("kestrix: rb ready timeout — abort (no initiator GO) waited=4000ms budget=4000\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbBaseline, EveryPeerReadyEntersTheReplayAtTheFirstTickAfterTheLoad) {
    episode(100, 110, false, false);
    send();
    std::string log = peer(1);
    EXPECT_NE(log.find("kestrix: rb peer baseline ready-ACK received load=100 (every seat)\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb replay 100..110 (first_arm=101 resume_pending=0 peer_ready=1 follower=0 "
                       "hc_primed_after=100)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));
    EXPECT_EQ(rnet_session_sim_tick(session_), 101u);
    EXPECT_TRUE(rb().load.replay_armed);
    EXPECT_EQ(rb().load.episode_load_tick, 100u);

    // The same baseline again: the peer line is not repeated.
    log = peer(1);
    EXPECT_EQ(count_of(log, "kestrix: rb peer baseline seat="), 0u) << log;
}

TEST_F(RbBaseline, TheFirstDifferingDigestNamesTheAbort) {
    const struct {
        const char* name;
        uint32_t core, av, ext;
        const char* reason;
    } cases[] = {
        {"core", 1, 1, 1, "baseline core mismatch local="},
        {"av before ext", 0, 1, 1, "baseline av mismatch local="},
        {"ext", 0, 0, 1, "baseline ext mismatch local="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        episode(100, 110, false, false);
        send();
        const std::string log = peer(1, c.core, c.av, c.ext);
        EXPECT_NE(log.find(std::string("kestrix: rb episode ABORT — ") + c.reason), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_FALSE(rb().commit.episode_pin_agreed);
    }
}

TEST_F(RbBaseline, ALightTipSendsOneCopyAndWithTwoSeatsSkipsTheWait) {
    episode(100, 102, false, true);
    ASSERT_TRUE(rnet_rb_recommend_light_tip(mine_));
    const std::string sent = send();
    EXPECT_NE(sent.find("(burst=1 light=1)"), std::string::npos) << sent;
    const std::string log = peer(0);
    EXPECT_NE(log.find("kestrix: rb light-tip skip wait load=100 target=102 (still emitted ready/GO for asymmetric "
                       "peer)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));
}

TEST_F(RbBaseline, AnEmptySpanVerifiesAtOnceUnlessAResumeIsPending) {
    episode(100, 100, false, false);
    send();
    std::string log = peer(1);
    EXPECT_NE(log.find("kestrix: rb replay empty span load=target=100 (resume_pending=0 peer_ready=1 follower=0)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb post sent tip=100 "), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_VERIFYING));
    EXPECT_FALSE(rb().load.replay_armed);

    episode(100, 100, false, false);
    rb().pending.resume_pending = true;
    send();
    log = peer(1);
    EXPECT_NE(log.find("kestrix: rb empty span defer verify (flush_resume will POST)\n"), std::string::npos) << log;
    EXPECT_TRUE(rb().load.empty_span_verify);
    EXPECT_EQ(log.find("kestrix: rb post sent"), std::string::npos);
    rb().pending.resume_pending = false;
}

TEST_F(RbBaseline, AnUnknownSeatCountsAsTheSolePeer) {
    episode(100, 110, false, false);
    send();
    const std::string log = peer(0, 0, 0, 0, 9);
    EXPECT_NE(log.find("kestrix: rb peer baseline seat=9 epoch=24 load=100"), std::string::npos) << log;
    EXPECT_TRUE(rb().baseline.baseline_quorum_complete);
}

TEST_F(RbBaseline, BurstsAreSpacedButTheFirstReadyCopyGoesAtOnce) {
    connect();  // its clock becomes the host clock
    episode(100, 110, false, false);
    uint64_t& now = clock_->ms;
    now = 30000;
    send();
    const int before = heard();
    testing::internal::CaptureStderr();
    send_baseline_burst(0, 8, 1);
    now += 10;
    send_baseline_burst(0, 8, 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard() - before, 0) << "both inside 40 ms of the first send";
    now += 40;
    testing::internal::CaptureStderr();
    send_baseline_burst(0, 8, 1);
    now += 10;
    send_baseline_burst(0, 8, 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard() - before, 8);
    EXPECT_EQ(count_of(log, "kestrix: rb baseline rexmit load=100 dig="), 1u) << log;

    testing::internal::CaptureStderr();
    send_baseline_burst(1, 8, 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb baseline ready-ACK sent load=100 (burst=8)\n"), std::string::npos) << log;
    EXPECT_EQ(heard() - before, 16);
    EXPECT_TRUE(rb().baseline.ready_ack_sent);
}

TEST_F(RbBaseline, PinsComeFromTheRingOrTheLiveMachine) {
    CPUState& cpu = machine_.cpu;
    ASSERT_EQ(netplay_snap_ring_save(rb().ring, 50, &cpu, words_[0], words_[1]), 1);
    ASSERT_EQ(netplay_snap_ring_save(rb().ring, 70, &cpu, words_[0], words_[1]), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pin_baseline_from_ring(50));
    EXPECT_FALSE(pin_baseline_from_ring(51));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb baseline pinned tick=50 bytes="), std::string::npos) << log;
    EXPECT_TRUE(rb().pin.pin_valid);
    EXPECT_EQ(rb().pin.pin_tick, 50u) << "a missing tick keeps the pin";

    rb().load.fin_valid = true;
    rb().load.fin_tick = 60;
    rb().load.fin_core = 0;
    testing::internal::CaptureStderr();
    const bool pinned = pin_baseline_from_cpu(60);
    pin_baseline_from_cpu(60);
    log = testing::internal::GetCapturedStderr();
    if (!pinned) GTEST_SKIP() << "the booted machine has no resumable PC";
    EXPECT_EQ(rb().pin.pin_tick, 60u);
    EXPECT_TRUE(rbe_snap_ring_has(rb().ring, 60));
    EXPECT_FALSE(rbe_snap_ring_has(rb().ring, 70));
    EXPECT_GE(rb().saves.resim_snap_high, 60u);
    EXPECT_NE(log.find("kestrix: rb baseline pinned from CPU tick=60 bytes="), std::string::npos) << log;
    EXPECT_NE(log.find("(ring refresh; dropped_after=1)\n"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "kestrix: rb PIN-SKEW tick=60 "), 1u) << log;
}

TEST_F(RbBaseline, AStashedBeginOfTheCommittedEpochIsDropped) {
    rb().episode.stash_begin_pending = true;
    rb().episode.stash_begin_epoch = 5u << 3;
    rb().commit.last_commit_epoch = 5u << 3;
    testing::internal::CaptureStderr();
    apply_stashed_begin();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(rb().episode.stash_begin_pending);

    rb().episode.stash_begin_pending = true;
    rb().episode.stash_begin_logged = true;
    rb().episode.stash_begin_epoch = 6u << 3;
    rb().episode.stash_begin_load = 200;
    rb().episode.stash_begin_target = 210;
    testing::internal::CaptureStderr();
    apply_stashed_begin();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("kestrix: rb BEGIN unstash epoch=48 load=200 target=210\n", 0), 0u) << log;
    EXPECT_FALSE(rb().episode.stash_begin_pending);
    EXPECT_FALSE(rb().episode.stash_begin_logged);
    // Handed to the follower, which waits for the simulation to reach the load.
    EXPECT_TRUE(rb().follow.follow_join_pending);
    EXPECT_EQ(rb().follow.follow_join_epoch, 6u << 3);
}

}  // namespace netplay_rb_baseline_test
