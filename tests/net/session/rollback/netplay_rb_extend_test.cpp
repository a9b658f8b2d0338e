// The driver stretching a running episode: corrections raising the target,
// re-replays (deferred while holding at the tip), the commit clamp, the
// abandon towards a peer's commit and the ownership step following the
// confirmed frontier. The extension syncs travel between two real sessions
// on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_extend_test {

using rb_match_fixture::count_of;
using rb_match_fixture::pad;

struct Sync {
    uint32_t w[4];
    uint8_t subject, op, flags;
};

class RbExtend : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override { setup_match(2, 0); }
    void TearDown() override {
        drop_episode();
        drop_pair();
        RbMatch::TearDown();
    }

    // An episode of ours (epoch 16) at load..target in `phase`, correcting
    // `corrected`; every row the bookkeeping seals is a confirmed pad.
    void episode(uint32_t load, uint32_t target, uint32_t phase, int32_t corrected, uint32_t capacity = 0) {
        drop_episode();
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = 24;
        config.tip_seal_slack = 8;
        config.light_tip_max_depth = 24;
        config.seal_capacity = capacity;
        rnet_rb_episode_desc d = rb_match_fixture::episode_desc(2u << 3, load, target);
        d.corrected_slot = corrected;
        ep_ = rb_match_fixture::begin_sealed(config, rb_match_fixture::released_rows_host(), d);
        ASSERT_NE(ep_, nullptr);
        rnet_rb_set_phase(ep_, phase);
        own_rb_before_ = rb().rb;
        rb().rb = ep_;
    }
    void drop_episode() {
        if (!ep_) return;
        rb().rb = own_rb_before_;
        rnet_rb_destroy(ep_);
        ep_ = nullptr;
    }

    // The RB_SYNC messages the peer received since the last call (repeats
    // of one message arrive once).
    std::vector<Sync> heard_syncs() {
        for (int i = 0; i < 20; ++i) {
            rnet_session_wait_recv(peer_->s, 10);
            rnet_session_pump(peer_->s);
        }
        std::vector<Sync> out;
        Sync m{};
        while (rnet_session_take_rb_sync(peer_->s, &m.w[0], &m.w[1], &m.w[2], &m.w[3], &m.subject, &m.op, &m.flags))
            out.push_back(m);
        return out;
    }
    void sim(uint32_t t) { g_np.session->sim_tick = t; }
    uint32_t sim_now() const { return g_np.session->sim_tick; }
    static uint32_t target() { return rnet_rb_get_target_tick(rb().rb); }
    static uint32_t phase() { return rnet_rb_get_phase(rb().rb); }
    static void snap(uint32_t tick) {
        auto* bytes = static_cast<uint8_t*>(std::malloc(8));
        ASSERT_TRUE(rbe_snap_ring_store(rb().ring, tick, bytes, 8));
    }
    static void pin(uint32_t tick) {
        rb_free_pin();
        rb().pin.pin_bytes = static_cast<uint8_t*>(std::malloc(8));
        rb().pin.pin_size = 8;
        rb().pin.pin_tick = tick;
        rb().pin.pin_valid = true;
    }
    void confirmed(int slot, uint32_t tick) {
        rnet_ih_entry e{};
        const PsxNetPad p = pad(0xFFFF);
        netplay_ih_pad_to_frame(&p, tick, 0, &e);
        rnet_ih_put(&g_np.history, slot, &e);
    }

    rnet_rb* ep_ = nullptr;
    rnet_rb* own_rb_before_ = nullptr;
};

TEST_F(RbExtend, CorrectionsDuringTipHoldDeferTheRereplayAndTheCommitClampsToTheHeldTip) {
    connect();
    heard_syncs();
    enter_tip_hold(480, 500, 8);
    rb().tip.tip_until = 524;
    sim(510);

    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_tip_extend(495, 1), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-extend epoch=8 500→510 mismatch=495 slot=1 (light=0 rereplay=1)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb tip-extend rereplay DEFER epoch=8 mismatch=495 from=500 tip=510 slot=1 "
                       "coalesce_n=1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(target(), 510u);
    EXPECT_EQ(phase(), RNET_RB_TIP_HOLD);
    EXPECT_EQ(rb().tip.tip_until, 534u);
    EXPECT_TRUE(rb().tip.ext_deferred);
    EXPECT_EQ(rb().tip.ext_from, 500u);
    EXPECT_EQ(rb().tip.ext_prior_tip, 500u);
    EXPECT_EQ(rb().tip.ext_min_mismatch, 495u);
    EXPECT_EQ(rb().tip.coalesce_n, 1u);
    EXPECT_FALSE(rb().pending.load_pending) << "a deferred re-replay loads nothing yet";
    std::vector<Sync> syncs = heard_syncs();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].w[0], 8u);
    EXPECT_EQ(syncs[0].w[1], 495u);
    EXPECT_EQ(syncs[0].w[2], 480u);
    EXPECT_EQ(syncs[0].w[3], 510u);
    EXPECT_EQ(syncs[0].subject, 1);
    EXPECT_EQ(syncs[0].op, 1);
    EXPECT_EQ(syncs[0].flags, 2) << "re-replay, no light tip";

    // A further correction inside the raised tip is only counted.
    rb().tip.tip_hold_blocked = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_tip_extend(497, 1), 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("DEFER"), std::string::npos) << log;
    EXPECT_EQ(rb().tip.coalesce_n, 2u);
    EXPECT_EQ(rb().tip.ext_from, 500u);
    EXPECT_EQ(rb().tip.ext_min_mismatch, 495u);
    EXPECT_FALSE(rb().tip.tip_hold_blocked);
    EXPECT_TRUE(heard_syncs().empty()) << "no raise, no re-replay: nothing to announce";

    // The commit drops the deferred extension.
    testing::internal::CaptureStderr();
    finalize_tip_hold();
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-hold commit clamp 510→500 (deferred extension dropped)\n"), std::string::npos)
        << log;
    EXPECT_EQ(rb().commit.agreed, 500u);
    syncs = heard_syncs();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].op, 3);
    EXPECT_EQ(syncs[0].w[2], 500u);
}

TEST_F(RbExtend, TheFirstChangePastAHeldTipExtendsTheHold) {
    np_reconcile_test_reread_env();
    enter_tip_hold(90, 100, 0);
    sim(106);
    rnet_ih_entry tip{};
    const PsxNetPad idle = pad(0xFFFF);
    netplay_ih_pad_to_frame(&idle, 100, 0, &tip);
    rnet_ih_put(&g_np.history, 1, &tip);
    for (uint32_t t = 101; t <= 103; ++t) peer_input(1, t, pad(0xFFFF));
    peer_input(1, 104, pad(0xFFEF));
    rb().tip.tip_hold_blocked = true;
    testing::internal::CaptureStderr();
    np_rollback_reconcile_wire();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-extend rereplay DEFER epoch=8 mismatch=104 from=100 tip=106 slot=1 "
                       "coalesce_n=1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(target(), 106u);
    EXPECT_EQ(phase(), RNET_RB_TIP_HOLD);
    EXPECT_FALSE(rb().tip.tip_hold_blocked);
}

TEST_F(RbExtend, CorrectionsOutsideTheTipHold) {
    struct Case {
        const char* name;
        uint32_t phase;
        int32_t corrected;
        uint32_t sim;
        uint32_t mismatch;
        int slot;
        int result;
        uint32_t target_after;
        uint32_t phase_after;
        uint32_t sim_after;
        bool load_pending;
        int syncs;  // 0 or 1; the one sync's words and flags follow
        uint32_t w0, w2;
        uint8_t flags;
        const char* line;
    };
    // Every episode loads at 280 and targets 300.
    const Case cases[] = {
        {"replaying, correction ahead of the simulation", RNET_RB_REPLAYING, 1, 280, 290, 1, 1, 300,
         RNET_RB_REPLAYING, 280, false, 0, 0, 0, 0, nullptr},
        {"replaying, correction behind the simulation", RNET_RB_REPLAYING, 1, 295, 290, 1, 1, 300,
         RNET_RB_REPLAYING, 295, true, 1, 290, 300, 2,
         "kestrix: rb tip-extend same-target rereplay epoch=16 mismatch=290 tip=300 slot=1\n"},
        {"verifying, correction past the tip", RNET_RB_VERIFYING, 1, 300, 305, 1, 1, 305, RNET_RB_REPLAYING, 301,
         false, 1, 281, 305, 0,
         "kestrix: rb tip-extend Verify→Replay raise-only epoch=16 300→305 first=301 (no snap)\n"},
        {"verifying, correction inside the verified span", RNET_RB_VERIFYING, 1, 300, 295, 1, 1, 300,
         RNET_RB_REPLAYING, 300, true, 1, 295, 300, 2,
         "kestrix: rb tip-extend rereplay load=280 prefer=294 target=300 has_prefer=0\n"},
        {"sealing, correction inside the span", RNET_RB_SEALING, 1, 300, 290, 1, 1, 300, RNET_RB_SEALING, 300,
         false, 0, 0, 0, 0,
         "kestrix: rb tip-extend defer-rereplay epoch=16 mismatch=290 target=300 (handshake phase=1)\n"},
        {"another slot is refused", RNET_RB_REPLAYING, 0, 295, 290, 1, 0, 300, RNET_RB_REPLAYING, 295, false, 0, 0,
         0, 0, nullptr},
        {"below the load tick is refused", RNET_RB_REPLAYING, 1, 295, 279, 1, 0, 300, RNET_RB_REPLAYING, 295,
         false, 0, 0, 0, 0, nullptr},
        {"past the seal span is refused", RNET_RB_REPLAYING, 1, 300, 350, 1, 0, 300, RNET_RB_REPLAYING, 300, false,
         0, 0, 0, 0, nullptr},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard_syncs();
        episode(280, 300, c.phase, c.corrected);
        rbe_snap_ring_clear(rb().ring);
        rb().pending.load_pending = false;
        rb().load.episode_load_applied = false;
        rb().tip.tip_until = 0;
        sim(c.sim);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_tip_extend(c.mismatch, c.slot), c.result);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        if (c.result == 0) {
            EXPECT_EQ(log.find("tip-extend"), std::string::npos) << log;
        }
        EXPECT_EQ(target(), c.target_after);
        EXPECT_EQ(phase(), c.phase_after);
        EXPECT_EQ(sim_now(), c.sim_after);
        EXPECT_EQ(rb().pending.load_pending, c.load_pending);
        if (c.load_pending) {
            EXPECT_EQ(rb().pending.pending_load_tick, 280u) << "nothing in the ring: the load tick";
            EXPECT_TRUE(rb().load.rereplay_load);
            EXPECT_EQ(rb().tip.tip_until, 324u);
        }
        const std::vector<Sync> syncs = heard_syncs();
        ASSERT_EQ(int(syncs.size()), c.syncs);
        if (c.syncs) {
            EXPECT_EQ(syncs[0].w[0], 16u);
            EXPECT_EQ(syncs[0].w[1], c.w0);
            EXPECT_EQ(syncs[0].w[2], 280u);
            EXPECT_EQ(syncs[0].w[3], c.w2);
            EXPECT_EQ(syncs[0].op, 1);
            EXPECT_EQ(syncs[0].subject, 1);
            EXPECT_EQ(syncs[0].flags, c.flags);
        }
    }
}

TEST_F(RbExtend, AVerifyToReplayRaiseArmsTheFirstNewTickWithoutASnapshot) {
    episode(280, 300, RNET_RB_VERIFYING, 1);
    rb().post.post_sent = true;
    rb().post.post_tip = 300;
    rb().post.peer_post_known = true;
    sim(300);
    const uint64_t ticks = rb().pending.replay_ticks_total;
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_rb_tip_extend(305, 1), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb arm sim=301 (target=305)\n"), std::string::npos) << log;
    EXPECT_TRUE(rb().load.replay_armed);
    EXPECT_EQ(rb().pending.replay_ticks_total, ticks + 1);
    EXPECT_TRUE(rb().load.episode_load_applied);
    EXPECT_EQ(rb().tip.ext_prior_tip, 300u);
    EXPECT_FALSE(rb().post.post_sent) << "the POST exchange starts over";
    EXPECT_EQ(rb().post.post_tip, 0u);
    EXPECT_FALSE(rb().post.peer_post_known);
}

TEST_F(RbExtend, TheMediaLockstepRefusesOrCommitsTheHold) {
    episode(280, 300, RNET_RB_REPLAYING, 1);
    rb().media.desync_hold = true;
    sim(290);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_tip_extend(295, 1), 0);
    EXPECT_EQ(psx_netplay_rb_tip_extend(296, 1), 0);
    sim(291);
    EXPECT_EQ(psx_netplay_rb_tip_extend(297, 1), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb tip-extend REFUSED mismatch=295 — FMV lockstep (keep target=300; no raise "
                            "through media)\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "REFUSED"), 2u) << "once per simulation tick\n" << log;
    EXPECT_EQ(target(), 300u);
    drop_episode();

    enter_tip_hold(480, 500, 8);
    sim(505);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_tip_extend(495, 1), 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-extend REFUSED mismatch=495 — FMV lockstep (tip-hold commit)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb episode commit through=500 (tip-hold)\n"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

TEST_F(RbExtend, ASpanCapDuringTipHoldCommitsWhatIsHeld) {
    enter_tip_hold(400, 450, 8);
    sim(470);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_tip_extend(470, 1), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-extend SPAN CAP epoch=8 450→470 (seal span would exceed 64) — tip-hold "
                       "commit\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb episode commit through=450 (tip-hold)\n"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
}

TEST_F(RbExtend, APeerCommitInsideTheHeldTipEndsTheExtension) {
    struct Case {
        const char* name;
        uint32_t phase;
        int result;
        bool still_active;
        const char* line;
    };
    const Case cases[] = {
        {"sealing refuses", RNET_RB_SEALING, 0, true, nullptr},
        {"tip hold abandons to the commit", RNET_RB_TIP_HOLD, 1, false,
         "kestrix: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=8 tick=495 (extend_from=500 tip=500) — "
         "finalize\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.phase == RNET_RB_TIP_HOLD) {
            enter_tip_hold(480, 500, 8);
            rb().tip.peer_commit_epoch = 8;
        } else {
            episode(480, 500, c.phase, 1);
            rb().tip.peer_commit_epoch = 16;
        }
        rb().tip.peer_commit_tick = 495;
        rbe_snap_ring_clear(rb().ring);
        snap(495);
        sim(505);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_rb_tip_extend(498, 1), c.result);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("kestrix: rb tip-extend REFUSED mismatch=498 — peer COMMIT epoch="), std::string::npos)
            << log;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(psx_netplay_rb_active() != 0, c.still_active);
        EXPECT_EQ(rnet_rb_get_target_tick(rb().rb), c.still_active ? 500u : 0u) << "never raised";
        if (!c.still_active) {
            EXPECT_EQ(rb().commit.agreed, 495u);
        }
        leave_tip_hold();
        drop_episode();
    }
}

TEST_F(RbExtend, TheRereplayLoadsTheBestSnapshotAtOrBelowTheMismatch) {
    struct Case {
        const char* name;
        std::vector<uint32_t> ring;
        uint32_t pin;  // 0: none
        uint32_t load_at;
        int has_prefer;
    };
    // The episode loads at 280; the correction at 290 prefers 289.
    const Case cases[] = {
        {"the load tick in the ring", {280, 289}, 0, 280, 1},
        {"the load tick pinned", {}, 280, 280, 0},
        {"the preferred tick", {284, 289}, 0, 289, 1},
        {"the newest tick between", {283, 286}, 0, 286, 0},
        {"nothing: a pin above the load tick", {}, 285, 285, 0},
        {"nothing at all: the load tick", {}, 0, 280, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        episode(280, 300, RNET_RB_VERIFYING, 1);
        rbe_snap_ring_clear(rb().ring);
        for (uint32_t t : c.ring) snap(t);
        if (c.pin)
            pin(c.pin);
        else
            rb_free_pin();
        rb().post.post_sent = true;
        sim(300);
        testing::internal::CaptureStderr();
        schedule_episode_rereplay(290);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "kestrix: rb tip-extend rereplay load=" + std::to_string(c.load_at) +
                                 " prefer=289 target=300 has_prefer=" + std::to_string(c.has_prefer) + "\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_TRUE(rb().pending.load_pending);
        EXPECT_TRUE(rb().load.rereplay_load);
        EXPECT_EQ(rb().pending.pending_load_tick, c.load_at);
        EXPECT_FALSE(rb().post.post_sent);
        EXPECT_EQ(phase(), RNET_RB_REPLAYING);
    }
    rb_free_pin();
}

TEST_F(RbExtend, ARereplayAheadOfTheSimulationOrOfADifferentLiveStateReloads) {
    // Already replaying below the preferred tick: nothing to redo.
    episode(280, 300, RNET_RB_REPLAYING, 1);
    rbe_snap_ring_clear(rb().ring);
    rb().load.episode_load_applied = true;
    rb().pending.load_pending = false;
    sim(285);
    testing::internal::CaptureStderr();
    schedule_episode_rereplay(295);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb tip-extend continue replay at sim=285 (prefer=294 target=300, nothing to "
                       "redo)\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(rb().pending.load_pending);

    // The live machine just finished the preferred tick, but its core differs
    // by one bit from the digest noted then: the ring's state is reloaded.
    sim(290);
    rb().load.fin_valid = true;
    rb().load.fin_tick = 289;
    rb().load.fin_core = netplay_core_digest(g_np.cpu) ^ 1u;
    testing::internal::CaptureStderr();
    schedule_episode_rereplay(290);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("KEEP-LIVE"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb tip-extend rereplay load=280 prefer=289 target=300"), std::string::npos) << log;
    EXPECT_TRUE(rb().pending.load_pending);
}

TEST_F(RbExtend, AbandoningAnExtensionTowardsThePeersCommit) {
    struct Case {
        const char* name;
        uint32_t phase;  // 5 holds at 510 (loaded 480), else an episode 480..510
        bool deferred;
        uint32_t ext_from, ext_prior_tip;
        bool post_sent;
        uint32_t post_tip;
        int64_t commit_epoch;
        uint32_t commit_tick;
        std::vector<uint32_t> ring;
        int result;
        uint32_t agreed;  // when result is 1
        const char* line;
    };
    const Case cases[] = {
        {"held tip without an extension: the peer left", RNET_RB_TIP_HOLD, false, 0, 0, false, 0, 8, 512, {}, 1, 510,
         "kestrix: rb tip-hold peer COMMIT epoch=8 tick=512 — finalize (peer left episode)\n"},
        {"held tip, deferred extension: commit where the peer did", RNET_RB_TIP_HOLD, true, 500, 0, false, 0, 8,
         505, {505}, 1, 505,
         "kestrix: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=8 tick=505 (extend_from=500 tip=510) — "
         "finalize\n"},
        {"held tip, snapshot below the commit", RNET_RB_TIP_HOLD, true, 500, 500, false, 0, 8, 505, {490, 502}, 1,
         502, "kestrix: rb tip-extend abandon snap fallback commit=505 → snap=502\n"},
        {"held tip, no snapshot: nothing changes", RNET_RB_TIP_HOLD, true, 500, 500, false, 0, 8, 505, {}, 0, 0,
         nullptr},
        {"replaying, the commit at the extension start", RNET_RB_REPLAYING, false, 0, 500, false, 0, 16, 500,
         {500}, 1, 500,
         "kestrix: rb tip-extend ABANDON — peer COMMIT epoch=16 tick=500 (extend_from=500 post_target=0) — commit "
         "there\n"},
        {"replaying, the commit below the extension start", RNET_RB_REPLAYING, false, 0, 500, false, 0, 16, 495,
         {495}, 0, 0, nullptr},
        {"replaying, no extension", RNET_RB_REPLAYING, false, 0, 0, false, 0, 16, 500, {500}, 0, 0, nullptr},
        {"verifying, the commit at the POST", RNET_RB_VERIFYING, false, 0, 500, true, 505, 16, 505, {505}, 0, 0,
         nullptr},
        {"verifying, inside the extension", RNET_RB_VERIFYING, false, 0, 500, true, 508, 16, 505, {505}, 1, 505,
         "(extend_from=500 post_target=508) — commit there\n"},
        {"verifying without a POST", RNET_RB_VERIFYING, false, 0, 500, false, 0, 16, 505, {505}, 0, 0, nullptr},
        {"another epoch", RNET_RB_REPLAYING, false, 0, 500, false, 0, 24, 500, {500}, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.phase == RNET_RB_TIP_HOLD)
            enter_tip_hold(480, 510, 8);
        else
            episode(480, 510, c.phase, 1);
        rbe_snap_ring_clear(rb().ring);
        for (uint32_t t : c.ring) snap(t);
        rb_free_pin();
        rb().tip.ext_deferred = c.deferred;
        rb().tip.ext_from = c.ext_from;
        rb().tip.ext_prior_tip = c.ext_prior_tip;
        rb().post.post_sent = c.post_sent;
        rb().post.post_tip = c.post_tip;
        rb().tip.peer_commit_epoch = c.commit_epoch;
        rb().tip.peer_commit_tick = c.commit_tick;
        rb().commit.agreed = 0;
        rb().commit.agreed_valid = false;
        sim(505);
        testing::internal::CaptureStderr();
        EXPECT_EQ(maybe_abandon_tip_extend(), c.result);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        if (c.result == 0) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(psx_netplay_rb_active(), 1);
            EXPECT_FALSE(rb().commit.agreed_valid);
        } else {
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            EXPECT_TRUE(rb().commit.agreed_valid);
            EXPECT_EQ(rb().commit.agreed, c.agreed);
        }
        if (c.result == 1 && c.phase != RNET_RB_TIP_HOLD) {
            EXPECT_NE(log.find("kestrix: rb episode ABORT — tip-extend abandon (peer committed below extension)\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("kestrix: rb realign queued tick=" + std::to_string(c.agreed)), std::string::npos)
                << log;
            EXPECT_NE(log.find("kestrix: rb rewind cooldown cleared (tip-extend abandon)\n"), std::string::npos)
                << log;
            EXPECT_EQ(rb().aborts.abort_class, 1u) << "the abort used class 0 and then reset it";
            rb().pending.realign_load = false;
            rb().pending.load_pending = false;
        }
        leave_tip_hold();
        drop_episode();
    }
}

TEST_F(RbExtend, TheOwnershipStepFollowsTheConfirmedFrontier) {
    struct Case {
        const char* name;
        uint32_t phase;
        uint32_t capacity;
        uint32_t ownership_target;
        uint32_t frontier;
        uint32_t target_after;
        const char* line;
    };
    // An episode 100..110 replaying at 105.
    const Case cases[] = {
        {"up to the seal base + 23", RNET_RB_REPLAYING, 0, 0, 130, 123,
         "kestrix: rb ownership extend sim=105 target 110→123 frontier=130\n"},
        {"up to the frontier", RNET_RB_REPLAYING, 0, 0, 117, 117,
         "kestrix: rb ownership extend sim=105 target 110→117 frontier=117\n"},
        {"up to the ownership end", RNET_RB_REPLAYING, 0, 115, 130, 115,
         "kestrix: rb ownership extend sim=105 target 110→115 frontier=130\n"},
        {"the seal capacity blocks", RNET_RB_REPLAYING, 16, 0, 130, 110,
         "kestrix: rb ownership extend blocked sim=105 target=110 want=123 frontier=130 (chunk Verify will "
         "chain)\n"},
        {"the frontier at the target", RNET_RB_REPLAYING, 0, 0, 110, 110, nullptr},
        {"only while replaying", RNET_RB_VERIFYING, 0, 0, 130, 110, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_ih_reset(&g_np.history, 2);
        for (uint32_t t = 100; t <= c.frontier; ++t) {
            confirmed(0, t);
            confirmed(1, t);
        }
        episode(100, 110, c.phase, 1, c.capacity);
        rb().commit.ownership_target = c.ownership_target;
        sim(105);
        testing::internal::CaptureStderr();
        psx_netplay_rb_ownership_step();
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ownership"), std::string::npos) << log;
        }
        EXPECT_EQ(target(), c.target_after);
        EXPECT_EQ(phase(), c.phase);
        rb().commit.ownership_target = 0;
    }
}

}  // namespace netplay_rb_extend_test
