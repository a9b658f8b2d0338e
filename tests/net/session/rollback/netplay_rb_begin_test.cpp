// The episode start on its initiator: the refusal and deferral rules, the
// load and target choice, the BEGIN and seal rows the peer receives over
// 127.0.0.1, phase 2 with the stashed baselines, the post-movie heal and the
// small steps the start shares (holdoff, cooldown, platform mode, keyframe
// wish).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_begin_test {

using rb_match_fixture::count_of;

class RbBegin : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
        connect();
        fresh();
    }
    void TearDown() override {
        g_np_side.peer_seat_mask = 0;
        drop_pair();
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        RbMatch::TearDown();
    }
    // The driver started again: a ring holding the agreed tick 100, nothing
    // else set, keyframes on, the local seat 0.
    void fresh() {
        leave_tip_hold();
        unsetenv("PSX_NET_FMV_MEDIA_KF");
        psx_netplay_rb_test_reread_env();
        g_np.local_slot = 0;
        testing::internal::CaptureStderr();
        psx_netplay_rb_start();
        testing::internal::GetCapturedStderr();
        ASSERT_NE(rb().rb, nullptr);
        snap(100);
        rb().commit.agreed_valid = true;
        rb().commit.agreed = 100;
        rb().commit.last_commit_through = 100;
    }
    void snap(uint32_t tick) {
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, tick, &machine_.cpu, words_[0], words_[1]), 1);
    }
    void keyframes_off() {
        setenv("PSX_NET_FMV_MEDIA_KF", "0", 1);
        psx_netplay_rb_test_reread_env();
    }
    int start(uint32_t sim, uint32_t mismatch, int slot, std::string* log) {
        g_np.session->sim_tick = sim;
        testing::internal::CaptureStderr();
        const int result = psx_netplay_rb_begin_rewind(mismatch, slot);
        *log += testing::internal::GetCapturedStderr();
        return result;
    }
    int start_unbound(uint32_t mismatch, std::string* log) {
        testing::internal::CaptureStderr();
        const int result = psx_netplay_rb_begin_rewind(mismatch, 1);
        *log += testing::internal::GetCapturedStderr();
        return result;
    }
    // Pumps a session until nothing more arrives.
    static void hear_on(rnet_session* s) {
        for (int i = 0; i < 20; ++i) {
            rnet_session_wait_recv(s, 10);
            rnet_session_pump(s);
        }
    }
    // Pumps the peer until nothing more arrives.
    void hear() {
        for (int i = 0; i < 20; ++i) {
            rnet_session_wait_recv(peer_->s, 10);
            rnet_session_pump(peer_->s);
        }
    }
};

struct Call {
    uint32_t sim, mismatch;
    int slot;
};

struct StartCase {
    const char* name;
    std::function<void()> state;
    std::vector<Call> calls;
    int result;  // of the last call
    // Lines (or their heads) and how often the calls print them; 0 = never.
    std::vector<std::pair<std::string, size_t>> lines;
    std::function<void(const PsxNetplayRb&)> check;
};

TEST_F(RbBegin, StartRulesGiveTheirLineAndResult) {
    auto& r = rb();
    const std::string began = "kestrix: rb begin epoch=";
    const StartCase cases[] = {
        {"a cooldown refuses once per tick",
         [&] { r.aborts.cooldown_until = 250; },
         {{200, 110, 1}, {200, 110, 1}, {201, 110, 1}},
         0,
         {{"kestrix: rb begin COOLDOWN mismatch=110 sim=200 until=250 streak=0\n", 1},
          {"kestrix: rb begin COOLDOWN mismatch=110 sim=201 until=250 streak=0\n", 1},
          {began, 0}},
         nullptr},
        {"an ownership chain span passes the cooldown and is capped to the span",
         [&] {
             r.aborts.cooldown_until = 250;
             r.chain.chain_active = true;
             r.chain.chain_frontier = 140;
         },
         {{101, 101, 1}},
         1,
         {{"COOLDOWN", 0},
          {"kestrix: rb begin SPAN CAP mismatch=101 load=100 target 140→124 (max_span=24) ownership-chain\n", 1},
          {"kestrix: rb begin epoch=8 mismatch=101 load=100 target=124 slot=1 light=1 media_kf=0 heal=0 (snaps=1 "
           "100..100 local_slot=0)\n",
           1}},
         [](const PsxNetplayRb& w) { EXPECT_EQ(w.commit.ownership_target, 124u); }},
        {"a heal request passes the cooldown",
         [&] {
             r.aborts.cooldown_until = 250;
             r.heal.heal_kf_requested = true;
         },
         {{105, 110, 1}},
         1,
         {{"COOLDOWN", 0}, {"media_kf=1 heal=0", 1}},
         nullptr},
        {"the platform mode passes the cooldown",
         [&] {
             r.aborts.cooldown_until = 250;
             r.media.platform_nondet = true;
         },
         {{105, 110, 1}},
         1,
         {{"COOLDOWN", 0}, {began, 1}},
         nullptr},
        {"a target 30 ticks past the load is capped to load + 24",
         nullptr,
         {{100, 128, 1}},
         1,
         {{"kestrix: rb begin SPAN CAP mismatch=128 load=100 target 130→124 (max_span=24)\n", 1},
          {"load=100 target=124 slot=1", 1}},
         [](const PsxNetplayRb& w) {
             EXPECT_EQ(rnet_rb_get_target_tick(w.rb), 124u);
             EXPECT_EQ(rnet_rb_get_seal_span(w.rb), 25u);
         }},
        {"after a peer-ahead refusal the start loads at the frontier the ring holds",
         [&] {
             snap(150);
             r.episode.peer_ahead_tick = 150;
         },
         {{160, 160, 1}},
         1,
         {{"kestrix: rb begin peer-ahead force load 100→150\n", 1},
          {"kestrix: rb begin peer-ahead light CAP target 162→154 (load=150 depth=4)\n", 1},
          {"load=150 target=154", 1}},
         [](const PsxNetplayRb& w) {
             EXPECT_EQ(w.episode.peer_ahead_tick, 0u);
             EXPECT_TRUE(w.episode.peer_ahead_light);
         }},
        {"or at the agreed frontier the ring lacks",
         [&] {
             r.commit.agreed = 150;
             r.episode.peer_ahead_tick = 150;
         },
         {{160, 160, 1}},
         1,
         {{"kestrix: rb begin peer-ahead force load 100→150\n", 1}, {"load=150 target=154", 1}},
         nullptr},
        {"refusals two to five for want of a snapshot are silent",
         [&] { rbe_snap_ring_drop_tick(r.ring, 100); },
         {{200, 50, 1}, {200, 50, 1}, {201, 50, 1}, {202, 50, 1}, {203, 50, 1}, {204, 60, 1}},
         0,
         {{"kestrix: rb begin REFUSED mismatch=50 slot=1 — no confirmed snap (ring count=0 oldest=0 newest=0 hc=0 "
           "agreed=100)\n",
           1},
          {"kestrix: rb begin REFUSED (+4 similar for mismatch=50)\n", 1},
          {"kestrix: rb begin REFUSED mismatch=60 slot=1 — no confirmed snap", 1}},
         [](const PsxNetplayRb& w) {
             EXPECT_EQ(w.episode.begin_refused_mismatch, 60u);
             EXPECT_EQ(w.episode.begin_refused_similar, 0u);
         }},
        {"a start after counted refusals reports them first",
         [&] {
             r.episode.begin_refused_mismatch = 70;
             r.episode.begin_refused_similar = 2;
         },
         {{105, 110, 1}},
         1,
         {{"kestrix: rb begin REFUSED (+2 similar for mismatch=70)\n", 1}, {began, 1}},
         [](const PsxNetplayRb& w) { EXPECT_EQ(w.episode.begin_refused_mismatch, 0xFFFFFFFFu); }},
        {"epoch ids from slot 2 after counter 5 are 0x32",
         [&] {
             g_np.local_slot = 2;
             r.episode.episode_counter = 5;
         },
         {{105, 110, 1}},
         1,
         {{"kestrix: rb begin epoch=50 mismatch=110 load=100 target=112 slot=1", 1}, {"local_slot=2)\n", 1}},
         [](const PsxNetplayRb& w) {
             EXPECT_EQ(rnet_rb_get_epoch_id(w.rb), 0x32u);
             EXPECT_EQ(w.episode.episode_counter, 6u);
             EXPECT_EQ(w.episode.episode_mismatch, 110u);
         }},
        {"an accepted platform fork refuses once per mismatch",
         [&] {
             r.media.platform_fork_tick = 110;
             r.heal.heal_kf_requested = true;
         },
         {{200, 110, 1}, {201, 110, 1}},
         0,
         {{"kestrix: rb begin REFUSED mismatch=110 — §115 platform fork already accepted\n", 1}},
         [](const PsxNetplayRb& w) { EXPECT_FALSE(w.heal.heal_kf_requested); }},
        {"the movie lockstep refuses once per tick",
         [&] { r.media.dense_until = 300; },
         {{200, 110, 1}, {200, 110, 1}},
         0,
         {{"kestrix: rb begin REFUSED mismatch=110 — FMV lockstep (no tip episode; admit waits for wire)\n", 1}},
         nullptr},
        {"and names a desync hold",
         [&] { r.media.desync_hold = true; },
         {{200, 110, 1}},
         0,
         {{"kestrix: rb begin REFUSED mismatch=110 — FMV lockstep (no tip episode; admit waits for wire) [DESYNC "
           "hold]\n",
           1}},
         nullptr},
        {"a mismatch in the media range without keyframes is refused",
         [&] {
             keyframes_off();
             r.media.fmv_first = 90;
             r.media.fmv_last = 95;
         },
         {{200, 110, 1}, {200, 110, 1}},
         0,
         {{"kestrix: rb begin REFUSED mismatch=110 — FMV media-range (lo=90 hi=95 settle_until=0; no episode into "
           "media)\n",
           1}},
         nullptr},
        {"with keyframes it carries one",
         [&] {
             r.media.fmv_first = 90;
             r.media.fmv_last = 95;
         },
         {{105, 110, 1}},
         1,
         {{" media_kf=1 heal=0 ", 1}},
         [](const PsxNetplayRb& w) { EXPECT_TRUE(w.kf.media_kf_active); }},
        {"a load at or below the peer's NACK floor is refused",
         [&] { r.episode.nack_floor = 100; },
         {{105, 110, 1}},
         0,
         {{"kestrix: rb choose_load refuse load=100 ≤ peer NACK floor 100\n", 1},
          {"kestrix: rb begin REFUSED mismatch=110 slot=1 — no confirmed snap", 1}},
         nullptr},
        {"a fork cap bisects below itself",
         [&] {
             snap(80);
             r.commit.fork_cap = 100;
             r.commit.last_commit_through = 80;
         },
         {{105, 110, 1}},
         1,
         {{"kestrix: rb choose_load bisect load=80 (< fork cap 100)\n", 1}, {"load=80 target=104", 1}},
         nullptr},
        {"a load the peer resolved past is raised out of the zombie range",
         [&] {
             snap(120);
             r.resolve.peer_resolved = 130;
         },
         {{135, 140, 1}},
         1,
         {{"kestrix: rb begin raise load 100→120 (peer_resolved=130 — avoid zombie load)\n", 1},
          {"load=120 target=142", 1}},
         nullptr},
        {"a load past the engine's resolved tick waits out the tip-hold holdoff",
         [&] {
             snap(90);
             r.commit.last_commit_through = 90;
             r.commit.commit_ms = clock_->ms - 100;
             r.rb->resolved_through = 90;
             r.episode.peer_ahead_tick = 100;
         },
         {{200, 110, 1}, {200, 110, 1}},
         0,
         {{"kestrix: rb begin DEFER mismatch=110 load=100 frontier=90 — tip-hold agreed holdoff\n", 1}, {began, 0}},
         [](const PsxNetplayRb& w) { EXPECT_EQ(w.episode.peer_ahead_tick, 100u) << "kept for the next start"; }},
        {"a later correction of the running episode's seat is absorbed by its tip extension",
         nullptr,
         {{105, 110, 1}, {105, 112, 1}},
         1,
         {{began, 1},
          {"kestrix: rb tip-extend defer-rereplay epoch=8 mismatch=112 target=112 (handshake phase=1)\n", 1}},
         [](const PsxNetplayRb& w) { EXPECT_EQ(rnet_rb_get_epoch_id(w.rb), 8u); }},
        {"no second episode while one runs",
         nullptr,
         {{105, 110, 1}, {105, 112, 0}},
         0,
         {{began, 1}, {"tip-extend", 0}},
         [](const PsxNetplayRb& w) { EXPECT_EQ(rnet_rb_get_epoch_id(w.rb), 8u); }},
        {"a correction for the held seat that the extension refuses blocks the tip hold",
         [&] {
             enter_tip_hold(100, 110, 8);
             r.tip.defer_flush_wait_ms = 7;
         },
         // Below the held episode's load: no extension can take it.
         {{112, 99, 1}, {112, 99, -1}},
         0,
         {{"tip-hold", 0}, {began, 0}},
         [](const PsxNetplayRb& w) {
             EXPECT_TRUE(w.tip.tip_hold_blocked);
             EXPECT_EQ(w.tip.defer_flush_wait_ms, 0u);
             EXPECT_TRUE(rnet_rb_is_tip_holding(w.rb));
             EXPECT_EQ(rnet_rb_get_target_tick(w.rb), 110u);
         }},
        {"a correction for another seat commits the tip hold and begins afresh",
         [&] {
             snap(110);
             enter_tip_hold(100, 110, 8);
         },
         {{112, 112, 0}},
         1,
         {{"kestrix: rb tip-hold yield different seat corr=0 edge_slot=1 mismatch=112 — tip-hold commit\n", 1},
          {"kestrix: rb episode commit through=110 (tip-hold)\n", 1},
          {"kestrix: rb tip-hold yielded — begin fresh episode mismatch=112 slot=0\n", 1},
          {"mismatch=112 load=110 target=120 slot=0", 1},
          // This engine's peer rows are complete at once: the load follows.
          {"kestrix: rb episode load_tick=110 (snap pending)\n", 1}},
         [](const PsxNetplayRb& w) {
             EXPECT_EQ(rnet_rb_get_phase(w.rb), RNET_RB_AWAIT_BASELINE);
             EXPECT_TRUE(w.pending.load_pending);
             EXPECT_EQ(w.pending.pending_load_tick, 110u);
         }},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.state) c.state();
        std::string log;
        int result = -1;
        for (const Call& call : c.calls) result = start(call.sim, call.mismatch, call.slot, &log);
        EXPECT_EQ(result, c.result) << log;
        for (const auto& [line, n] : c.lines) EXPECT_EQ(count_of(log, line), n) << line << "\n" << log;
        if (c.result == 0 && c.calls.size() == 1) {
            EXPECT_EQ(psx_netplay_rb_active(), 0);
        }
        if (c.check) c.check(rb());
    }
}

TEST_F(RbBegin, TheBeginAndTheSealRowsReachThePeer) {
    clock_->ms = 4321;
    std::string log;
    ASSERT_EQ(start(105, 110, 1, &log), 1) << log;
    hear();
    uint32_t w[4] = {};
    uint8_t slot = 9, op = 9, flags = 9;
    ASSERT_EQ(rnet_session_take_rb_sync(peer_->s, &w[0], &w[1], &w[2], &w[3], &slot, &op, &flags), 1);
    EXPECT_EQ(w[0], 1u << 3);
    EXPECT_EQ(w[1], 110u);
    EXPECT_EQ(w[2], 100u);
    EXPECT_EQ(w[3], 112u);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(op, 1);
    EXPECT_EQ(flags, 1) << "light tip, no keyframe";

    uint32_t epoch = 0, base = 0, target = 0, first = 9;
    uint8_t seat = 9;
    rnet_ih_entry rows[24];
    uint16_t n = 0;
    ASSERT_EQ(rnet_session_take_rb_seal_rows(peer_->s, &epoch, &base, &target, &seat, &first, rows, &n), 1);
    EXPECT_EQ(epoch, 1u << 3);
    EXPECT_EQ(base, 100u);
    EXPECT_EQ(target, 112u);
    EXPECT_EQ(seat, 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(n, 13);

    // The peer still owes its rows: the episode seals, no load yet.
    EXPECT_EQ(rnet_rb_get_phase(rb().rb), RNET_RB_SEALING);
    EXPECT_FALSE(rb().pending.load_pending);
    EXPECT_EQ(rb().episode.seal_watch_ms, 4321u);
    EXPECT_EQ(rb().commit.ownership_target, 112u);
    EXPECT_TRUE(rnet_rb_inputs_sealed(rb().rb));

    // A keyframe episode says so in the BEGIN's flags.
    fresh();
    rb().heal.heal_kf_requested = true;
    rb().commit.agreed_valid = false;
    log.clear();
    ASSERT_EQ(start(105, 110, 1, &log), 1) << log;
    hear();
    ASSERT_EQ(rnet_session_take_rb_sync(peer_->s, &w[0], &w[1], &w[2], &w[3], &slot, &op, &flags), 1);
    EXPECT_EQ(op, 1);
    EXPECT_EQ(flags & 4, 4);
}

TEST_F(RbBegin, PhaseTwoAsksForTheLoadAndReplaysThisEpochsStashedBaselines) {
    std::string log;
    ASSERT_EQ(start(105, 110, 1, &log), 1) << log;
    const uint32_t epoch = rnet_rb_get_epoch_id(rb().rb);
    rb().stash.baseline_stash[1] = PsxNetplayRbBaselineStash{true, epoch, 100, 0xC0DE, 1, 0xA5, 0xE7};
    rb().stash.baseline_stash[3] = PsxNetplayRbBaselineStash{true, epoch + 8, 100, 0xBAD, 0, 0, 0};
    rb().pending.realign_load = true;
    rb().pending.resume_pending = true;
    rb().baseline.baseline_sent = true;
    testing::internal::CaptureStderr();
    enter_awaiting_baseline();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_rb_get_phase(rb().rb), RNET_RB_AWAIT_BASELINE);
    EXPECT_TRUE(rb().pending.load_pending);
    EXPECT_EQ(rb().pending.pending_load_tick, 100u);
    EXPECT_FALSE(rb().pending.realign_load);
    EXPECT_FALSE(rb().pending.resume_pending);
    EXPECT_FALSE(rb().baseline.baseline_sent);
    EXPECT_NE(log.find("kestrix: rb episode load_tick=100 (snap pending)\n"), std::string::npos) << log;
    const size_t unstash = log.find("kestrix: rb baseline unstash seat=1 epoch=8 dig=0000c0de ready=1\n");
    ASSERT_NE(unstash, std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb peer baseline seat=1 epoch=8 load=100 core=0000c0de av=000000a5 ext=000000e7 "
                       "ready=1",
                       unstash),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "unstash"), 1u) << log;
    EXPECT_FALSE(rb().stash.baseline_stash[1].used);
    EXPECT_TRUE(rb().stash.baseline_stash[3].used) << "another epoch's baseline stays";
    EXPECT_TRUE(rb().baseline.baseline_quorum_complete);

    // Without an episode nothing is unstashed.
    testing::internal::CaptureStderr();
    abort_episode("test");
    testing::internal::GetCapturedStderr();
    rb().stash.baseline_stash[3].epoch = epoch;
    apply_stashed_baseline();
    EXPECT_TRUE(rb().stash.baseline_stash[3].used);
}

TEST_F(RbBegin, APostMovieHealAppliesOnlyAndTheFourthOfOneForkIsAStorm) {
    // Eligible for a heal: keyframes on and the cores never rematched.
    std::string log;
    for (uint32_t loop = 1; loop <= 3; ++loop) {
        SCOPED_TRACE(loop);
        rb().media.desync_hold = true;
        rb().heal.heal_kf_requested = true;
        log.clear();
        ASSERT_EQ(start(105, 110, 1, &log), 1) << log;
        const std::string cap = "kestrix: rb begin post-FMV heal KF CAP target 112→100 (apply-only; mismatch=110 "
                                "load=100 loop=" +
                                std::to_string(loop) + ")\n";
        EXPECT_NE(log.find(cap), std::string::npos) << log;
        EXPECT_NE(log.find("load=100 target=100 slot=1 light="), std::string::npos) << log;
        EXPECT_NE(log.find(" media_kf=1 heal=1 "), std::string::npos) << log;
        EXPECT_TRUE(rb().heal.heal_episode);
        EXPECT_EQ(rb().heal.heal_fork, 110u);
        EXPECT_FALSE(rb().heal.heal_kf_requested);
        EXPECT_EQ(rb().heal.heal_loop, loop);
        testing::internal::CaptureStderr();
        abort_episode("heal did not take");
        testing::internal::GetCapturedStderr();
    }
    rb().media.desync_hold = true;
    rb().heal.heal_kf_requested = true;
    log.clear();
    EXPECT_EQ(start(105, 110, 1, &log), 0);
    EXPECT_NE(log.find("kestrix: rb DESYNC — post-FMV heal loop storm fork=110 (4×) — tip+1 platform nondet; §114 "
                       "keep-live KF stream, cooldown 600 ticks\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb §114 platform nondet keep-live pin=100 fork=110 live=105 — invent off until "
                       "rematch; KF stream iv=16 (heal loop storm)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb rewind cooldown until sim=705 (DESYNC post-FMV heal loop storm)\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(rb().media.platform_nondet);
    EXPECT_EQ(rb().aborts.cooldown_until, 705u);
    EXPECT_FALSE(rb().heal.heal_kf_requested);
    EXPECT_FALSE(rb().heal.heal_episode);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbBegin, ThePlatformModePinsTheTipOrTheFork) {
    rb().aborts.cooldown_until = 900;
    rb().aborts.promote_sweep = 1;
    rb().heal.heal_loop = 2;
    rb().heal.heal_sticky_until = 5000;
    testing::internal::CaptureStderr();
    rb_post_fmv_platform_nondet_enter(400, 0, 0, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb post-FMV heal sticky until sim=5000 (fork=400 tip=400 — re-heal + invent hold)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb rewind cooldown cleared (§114 platform nondet)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb §114 platform nondet keep-live pin=400 fork=0 live=0 — invent off until rematch; "
                       "KF stream iv=16 (?)\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(rb().media.platform_nondet);
    EXPECT_TRUE(rb().media.desync_hold);
    EXPECT_EQ(rb().media.desync_hold_since, 400u);
    EXPECT_EQ(rb().media.platform_pin, 400u);
    EXPECT_EQ(rb().media.platform_until, 416u);
    EXPECT_EQ(rb().media.dense_until, 700u);
    EXPECT_EQ(rb().aborts.cooldown_until, 0u);
    EXPECT_EQ(rb().aborts.promote_sweep, 0u);
    EXPECT_EQ(rb().heal.heal_loop, 0u);

    fresh();
    testing::internal::CaptureStderr();
    rb_post_fmv_platform_nondet_enter(0xFFFFFF00u, 7, 50, "late");
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rb().heal.heal_sticky_until, 0xFFFFFFFFu) << "saturates";
    EXPECT_EQ(rb().heal.heal_fork, 7u);
    EXPECT_EQ(rb().media.desync_hold_since, 50u);
    EXPECT_EQ(rb().media.platform_until, 66u);

    // Without a tip only the fork is remembered; no pin.
    fresh();
    testing::internal::CaptureStderr();
    rb_post_fmv_platform_nondet_enter(0, 300, 320, "no tip");
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb post-FMV heal sticky until sim=600 (fork=300 tip=300 — re-heal + invent hold)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(rb().media.platform_pin, 0u);
    EXPECT_EQ(rb().media.dense_until, 0u);
    EXPECT_EQ(rb().media.desync_hold_since, 320u);

    fresh();
    testing::internal::CaptureStderr();
    rb_post_fmv_platform_nondet_enter(0, 0, 0, "nothing");
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("sticky"), std::string::npos) << log;
    EXPECT_TRUE(rb().media.desync_hold);
    EXPECT_EQ(rb().media.desync_hold_since, 1u);
}

TEST_F(RbBegin, CooldownHoldoffAndKeyframeWish) {
    testing::internal::CaptureStderr();
    arm_rewind_cooldown_ticks(100, 90, "first");
    arm_rewind_cooldown_ticks(100, 24, nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rb().aborts.cooldown_until, 190u) << "never lowered";
    EXPECT_EQ(rb().aborts.promote_sweep, 1u);
    EXPECT_NE(log.find("kestrix: rb rewind cooldown until sim=190 (first)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb rewind cooldown until sim=190 (?)\n"), std::string::npos) << log;

    const struct {
        uint64_t commit_ms;
        bool active;
    } holdoffs[] = {{0, false}, {9900, true}, {9701, true}, {9700, false}, {10500, true}};
    clock_->ms = 10000;
    for (const auto& h : holdoffs) {
        SCOPED_TRACE(h.commit_ms);
        rb().commit.commit_ms = h.commit_ms;
        EXPECT_EQ(post_tip_hold_holdoff_active(), h.active);
    }

    const struct {
        const char* name;
        bool keyframes;
        std::function<void(PsxNetplayRb&)> state;
        uint32_t mismatch, load;
        bool want;
    } wishes[] = {
        {"nothing", true, nullptr, 200, 190, false},
        {"desync hold", true, [](PsxNetplayRb& w) { w.media.desync_hold = true; }, 200, 190, true},
        {"load in the range", true,
         [](PsxNetplayRb& w) {
             w.media.fmv_first = 150;
             w.media.fmv_end = 170;
         },
         200, 190, true},
        {"mismatch in the range only", true,
         [](PsxNetplayRb& w) {
             w.media.fmv_first = 195;
             w.media.fmv_last = 196;
         },
         200, 190, true},
        {"range ended", true,
         [](PsxNetplayRb& w) {
             w.media.fmv_first = 100;
             w.media.fmv_last = 120;
             w.media.settle_until = 150;
         },
         200, 190, false},
        {"settle reaches the mismatch", true,
         [](PsxNetplayRb& w) {
             w.media.fmv_first = 100;
             w.media.fmv_last = 120;
             w.media.settle_until = 200;
         },
         200, 190, true},
        {"heal requested", true, [](PsxNetplayRb& w) { w.heal.heal_kf_requested = true; }, 200, 190, true},
        {"heal episode", true, [](PsxNetplayRb& w) { w.heal.heal_episode = true; }, 200, 190, true},
        {"keyframes off", false, [](PsxNetplayRb& w) { w.media.desync_hold = true; }, 200, 190, false},
    };
    for (const auto& c : wishes) {
        SCOPED_TRACE(c.name);
        fresh();
        if (!c.keyframes) keyframes_off();
        if (c.state) c.state(rb());
        EXPECT_EQ(rb_want_heal_kf(c.mismatch, c.load), c.want);
    }
}

TEST_F(RbBegin, QueuedResolvedTicksAreTakenBeforeTheChoice) {
    uint32_t tick = 0;
    ASSERT_GE(rnet_session_send_rb_resolved(peer_->s, 90), 0);
    hear_on(host_->s);
    ASSERT_EQ(rnet_session_take_rb_resolved(host_->s, &tick), 1) << "the wire carries them";
    EXPECT_EQ(tick, 90u);
    ASSERT_GE(rnet_session_send_rb_resolved(peer_->s, 91), 0);
    hear_on(host_->s);
    std::string log;
    start(105, 110, 1, &log);
    EXPECT_EQ(rnet_session_take_rb_resolved(host_->s, &tick), 0) << "the start took the queued one";
}

TEST_F(RbBegin, NothingHappensWithoutABoundSessionAndEngine) {
    rnet_session* s = g_np.session;
    g_np.session = nullptr;
    std::string log;
    EXPECT_EQ(start_unbound(110, &log), 0);
    g_np.session = s;
    rnet_rb* engine = rb().rb;
    rb().rb = nullptr;
    EXPECT_EQ(start_unbound(110, &log), 0);
    rb().rb = engine;
    EXPECT_TRUE(log.empty()) << log;
    EXPECT_EQ(rb().episode.episode_counter, 0u);
}

}  // namespace netplay_rb_begin_test
