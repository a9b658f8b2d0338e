// Following a peer's episode: the tie-break between two episodes begun at
// once, the refusals and what the initiator hears of them, the deferred and
// stashed BEGIN, seal rows that arrived early, and the running episode's
// target extension. Our side is the driver bound to a session on 127.0.0.1;
// a second session plays the initiating peer and reads what we send.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_follow_test {

using rb_match_fixture::count_of;

constexpr uint8_t kOpNack = 0;
constexpr uint8_t kOpAbort = 2;
constexpr uint32_t kOurEpoch = (2u << 3) | 0;  // counter 2, slot 0
constexpr uint32_t kPeerEpoch = (3u << 3) | 1;  // counter 3, slot 1

struct Sync {
    uint32_t a[4];
    uint8_t op;
};
struct SealRows {
    uint32_t epoch, base, target, first;
    uint8_t seat;
    uint16_t count;
};
// What the peer received from us.
struct Heard {
    std::vector<Sync> syncs;
    std::vector<SealRows> seals;
    size_t ops(uint8_t op) const {
        size_t n = 0;
        for (const Sync& s : syncs) n += s.op == op ? 1 : 0;
        return n;
    }
};

class RbFollow : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
        connect();
        heard();
    }
    void TearDown() override {
        g_np_side.peer_seat_mask = 0;
        setenv_kf(nullptr);
        drop_pair();
        for (PsxNetplayRbSealStash& st : g_stash_seal_rows) st = PsxNetplayRbSealStash{};
        RbMatch::TearDown();
    }
    static void setenv_kf(const char* v) {
        if (v)
            setenv("PSX_NET_FMV_MEDIA_KF", v, 1);
        else
            unsetenv("PSX_NET_FMV_MEDIA_KF");
        psx_netplay_rb_test_reread_env();
    }

    void sim(uint32_t t) { rnet_session_set_sim_tick(g_np.session, t); }
    void snap(uint32_t tick) {
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, tick, &machine_.cpu, words_[0], words_[1]), 1);
    }
    // Both slots' inputs known for the ticks, as confirmed history.
    void known_inputs(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t)
            for (int slot = 0; slot < 2; ++slot) {
                rnet_ih_entry e{};
                const PsxNetPad p = rb_match_fixture::pad(uint16_t(0xFFFF - t));
                netplay_ih_pad_to_frame(&p, t, 0, &e);
                rnet_ih_put(&g_np.history, slot, &e);
            }
    }
    // An episode already running on our side, in the given phase.
    void running(uint32_t epoch, uint32_t load, uint32_t target, uint32_t phase, bool follower = false) {
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(epoch, load, target, !follower);
        rnet_rb_begin_episode(rb().rb, &d);
        rnet_rb_seal_inputs(rb().rb, load, target);
        if (phase == RNET_RB_TIP_HOLD) {
            rnet_rb_set_phase(rb().rb, RNET_RB_VERIFYING);
            ASSERT_TRUE(rnet_rb_enter_tip_hold(rb().rb));
        } else {
            rnet_rb_set_phase(rb().rb, phase);
        }
    }
    std::string follow(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot,
                       uint8_t flags = 0) {
        return rb_match_fixture::stderr_of([&] { begin_follower(epoch, mismatch, load, target, slot, flags); });
    }
    Heard heard() {
        Heard h;
        for (int i = 0; i < 20; ++i) {
            rnet_session_wait_recv(peer_->s, 5);
            rnet_session_pump(peer_->s);
        }
        Sync s{};
        uint8_t subject = 0, flags = 0;
        while (rnet_session_take_rb_sync(peer_->s, &s.a[0], &s.a[1], &s.a[2], &s.a[3], &subject, &s.op, &flags))
            h.syncs.push_back(s);
        SealRows rows{};
        rnet_ih_entry got[24];
        while (rnet_session_take_rb_seal_rows(peer_->s, &rows.epoch, &rows.base, &rows.target, &rows.seat, &rows.first,
                                              got, &rows.count))
            h.seals.push_back(rows);
        return h;
    }
    bool active() const { return rnet_rb_is_active(rb().rb); }
    uint32_t epoch() const { return rnet_rb_get_epoch_id(rb().rb); }
};

TEST_F(RbFollow, TheLowerInitiatingSlotKeepsItsEpisode) {
    // Our own slot in the epoch is what the rule reads; "ours" here names
    // slot 1 where it should lose.
    const uint32_t ours_slot1 = (2u << 3) | 1;
    const uint32_t peer_slot0 = 3u << 3;
    const struct {
        const char* name;
        uint32_t ours;
        uint32_t phase;
        bool load_applied;
        uint32_t peer;
        const char* line;
        uint32_t epoch_after;  // the episode running afterwards
        bool aborted_to_peer;
    } cases[] = {
        {"sealing loser yields and follows", ours_slot1, RNET_RB_SEALING, false, peer_slot0,
         "kestrix: rb tie-break YIELD our epoch=17 to peer epoch=24 (slot 0 beats 1)\n", peer_slot0, true},
        {"loser past its load says so", ours_slot1, RNET_RB_AWAIT_BASELINE, true, peer_slot0,
         "kestrix: rb tie-break YIELD our epoch=17 to peer epoch=24 (slot 0 beats 1; post-snap)\n", peer_slot0, true},
        {"winner drops the peer's BEGIN", kOurEpoch, RNET_RB_SEALING, false, kPeerEpoch,
         "kestrix: rb tie-break WIN our epoch=16 over peer epoch=25 (slot 0 beats 1) — drop\n", kOurEpoch, false},
        {"a loser that already resimulates keeps its episode", ours_slot1, RNET_RB_REPLAYING, false, peer_slot0,
         "kestrix: rb BEGIN stashed epoch=24 load=100 target=110 (local episode still active — apply when idle)\n",
         ours_slot1, false},
    };
    snap(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_rb_session_reset(rb().rb);
        rb().episode.stash_begin_pending = false;
        rb().episode.stash_begin_logged = false;
        rb().episode.tiebreak_win_epoch = rb().episode.tiebreak_win_peer_epoch = 0;
        sim(112);
        running(c.ours, 100, 110, c.phase);
        rb().load.episode_load_applied = c.load_applied;
        rb().aborts.cooldown_until = 500;
        heard();

        const std::string log = follow(c.peer, 101, 100, 110, 1);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        ASSERT_TRUE(active());
        EXPECT_EQ(epoch(), c.epoch_after);
        const Heard h = heard();
        if (c.aborted_to_peer) {
            EXPECT_NE(log.find("kestrix: rb episode ABORT — tie-break yield (dual initiation)\n"), std::string::npos);
            EXPECT_NE(log.find("kestrix: rb rewind cooldown cleared (tie-break yield)\n"), std::string::npos) << log;
            EXPECT_EQ(rb().aborts.cooldown_until, 0u);
            EXPECT_NE(log.find("kestrix: rb follow epoch=24 mismatch=101 load=100 target=110 media_kf=0 (snaps=1 "
                               "local_slot=0)\n"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(rnet_rb_is_from_peer_notify(rb().rb));
            ASSERT_GE(h.ops(kOpAbort), 1u);
            for (const Sync& s : h.syncs)
                if (s.op == kOpAbort) {
                    EXPECT_EQ(s.a[0], c.ours);
                    EXPECT_EQ(s.a[1], 0u) << "a yield asks no cooldown of the peer";
                }
        } else {
            EXPECT_EQ(rb().aborts.cooldown_until, 500u);
            EXPECT_EQ(h.ops(kOpAbort), 0u);
        }
        EXPECT_EQ(h.ops(kOpNack), 0u);
    }
}

TEST_F(RbFollow, TheSameLosingBeginPrintsOneWinLine) {
    sim(112);
    running(kOurEpoch, 100, 110, RNET_RB_SEALING);
    std::string log;
    for (int i = 0; i < 10; ++i) log += follow(kPeerEpoch, 101, 100, 110, 1);
    EXPECT_EQ(log, "kestrix: rb tie-break WIN our epoch=16 over peer epoch=25 (slot 0 beats 1) — drop\n");
    const uint32_t next = (4u << 3) | 1;
    log = follow(next, 101, 100, 110, 1);
    EXPECT_EQ(log,
              "kestrix: rb tie-break WIN (suppressed 9 repeats)\n"
              "kestrix: rb tie-break WIN our epoch=16 over peer epoch=33 (slot 0 beats 1) — drop\n");
    EXPECT_EQ(epoch(), kOurEpoch);
    EXPECT_EQ(rnet_rb_get_phase(rb().rb), RNET_RB_SEALING);
    EXPECT_EQ(heard().syncs.size(), 0u);
}

TEST_F(RbFollow, RefusalsTellTheInitiator) {
    const struct {
        const char* name;
        std::function<void(PsxNetplayRb&)> setup;
        uint8_t flags;
        const char* line;
        bool resent_by_pump;  // the zombies go through the de-duplicated refusal
    } cases[] = {
        {"snapshot gone behind the simulation", [](PsxNetplayRb&) {}, 0,
         "kestrix: rb follow REFUSED epoch=25 load=100 — snap missing (ring count=1 newest=90)\n", true},
        {"an epoch already committed", [](PsxNetplayRb& r) { r.commit.last_commit_epoch = kPeerEpoch; }, 0,
         "kestrix: rb follow REFUSED epoch=25 load=100 — already committed (zombie epoch)\n", false},
        {"a load behind the agreed tip",
         [](PsxNetplayRb& r) {
             r.commit.agreed_valid = true;
             r.commit.agreed = 105;
         },
         0, "kestrix: rb follow REFUSED epoch=25 load=100 — behind agreed tip=105 (zombie load)\n", false},
        // A desync hold counts as media playing, so with keyframes on the
        // follow would carry one; the lockstep refuses only without them.
        {"the movie lockstep",
         [](PsxNetplayRb& r) {
             setenv_kf("0");
             r.media.desync_hold = true;
         },
         0, "kestrix: rb follow REFUSED epoch=25 load=100 — FMV lockstep [DESYNC hold]\n", true},
        {"a media episode with keyframes off", [](PsxNetplayRb&) { setenv_kf("0"); }, kRbBeginMediaKf,
         "kestrix: rb follow REFUSED epoch=25 — MEDIA-KF disabled but peer requested media episode\n", true},
        {"a load past our confirmed frontier",
         [](PsxNetplayRb& r) {
             r.commit.agreed_valid = true;
             r.commit.agreed = 95;
         },
         0, "kestrix: rb follow REFUSED epoch=25 load=100 — past frontier=95 (unconfirmed tip)\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rbe_snap_ring_clear(rb().ring);
        snap(90);
        if (std::string(c.name).find("snapshot gone") == std::string::npos) snap(100);
        rb().commit.last_commit_epoch = -1;
        rb().commit.agreed_valid = false;
        rb().commit.agreed = 0;
        rb().media.desync_hold = false;
        rb().media.desync_hold_since = 0;
        rb().follow.nack_pending = false;
        rb().follow.nack_sends = 0;
        // Each case is a first refusal: the zombie ones share an (epoch,
        // load) that would otherwise count as a repeat of the last.
        rb().episode.refuse_log_epoch = 0xFFFFFFFFu;
        rb().episode.refuse_log_load = 0;
        rb().episode.refuse_similar = 0;
        setenv_kf(nullptr);
        sim(120);
        c.setup(rb());
        if (rb().media.desync_hold) rb().media.desync_hold_since = 120;

        const std::string log = follow(kPeerEpoch, 101, 100, 110, 1, c.flags);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_NE(log.find("kestrix: rb follow NACK epoch=25 load=100 frontier="), std::string::npos) << log;
        EXPECT_FALSE(active());
        const Heard h = heard();
        ASSERT_EQ(h.ops(kOpNack), 1u);
        EXPECT_EQ(h.syncs[0].a[0], kPeerEpoch);
        EXPECT_EQ(h.syncs[0].a[1], 101u);
        EXPECT_EQ(h.syncs[0].a[2], 100u);
        if (c.resent_by_pump) {
            EXPECT_TRUE(rb().follow.nack_pending);
            EXPECT_EQ(rb().follow.nack_epoch, kPeerEpoch);
            EXPECT_EQ(rb().follow.nack_load, 100u);
            EXPECT_EQ(rb().follow.nack_mismatch, 101u);
            EXPECT_EQ(rb().follow.nack_slot, 1);
            EXPECT_EQ(rb().follow.nack_sends, 1u);
        }
    }
}

TEST_F(RbFollow, ABeginLoadingAheadWaitsUntilTheSimulationGetsThere) {
    sim(95);
    std::string log = follow(kPeerEpoch, 101, 100, 110, 1, kRbBeginLightTip);
    EXPECT_EQ(log, "kestrix: rb follow DEFER epoch=25 load=100 — not reached yet (sim=95); joining when it arrives\n");
    EXPECT_TRUE(rb().follow.follow_join_pending);
    EXPECT_EQ(rb().follow.follow_join_epoch, kPeerEpoch);
    EXPECT_EQ(rb().follow.follow_join_mismatch, 101u);
    EXPECT_EQ(rb().follow.follow_join_load, 100u);
    EXPECT_EQ(rb().follow.follow_join_target, 110u);
    EXPECT_EQ(int32_t(rb().follow.follow_join_slot), 1);
    EXPECT_EQ(rb().follow.follow_join_flags, kRbBeginLightTip);
    sim(100);
    EXPECT_EQ(follow(kPeerEpoch, 101, 100, 110, 1, kRbBeginLightTip), "") << "the same epoch waits quietly";
    EXPECT_FALSE(active());
    EXPECT_EQ(heard().syncs.size(), 0u) << "a deferral is no refusal";

    // The pump joins once the simulation passed the load; by then our
    // watermark may have moved past it without making it a zombie.
    sim(101);
    snap(100);
    rb().follow.follow_join_pending = false;
    rb().follow.follow_join_replaying = true;
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 104;
    const PsxNetplayRb& r = rb();
    log = follow(r.follow.follow_join_epoch, r.follow.follow_join_mismatch, r.follow.follow_join_load, r.follow.follow_join_target,
                 int32_t(r.follow.follow_join_slot), r.follow.follow_join_flags);
    rb().follow.follow_join_replaying = false;
    EXPECT_NE(log.find("kestrix: rb follow epoch=25 mismatch=101 load=100 target=110 media_kf=0"), std::string::npos)
        << log;
    EXPECT_TRUE(active());
    EXPECT_TRUE(rnet_rb_recommend_light_tip(rb().rb));
}

TEST_F(RbFollow, FollowingSealsTheSpanAndReplaysRowsThatCameEarly) {
    snap(100);
    sim(111);
    known_inputs(100, 110);
    // Rows of this episode and of another one arrived before the BEGIN.
    PsxNetplayRbSealStash& early = g_stash_seal_rows[0];
    early.used = true;
    early.epoch = kPeerEpoch;
    early.seal_base = 100;
    early.target = 110;
    early.slot = 1;
    early.first_row = 0;
    early.count = 11;
    for (uint32_t i = 0; i < 11; ++i) {
        const PsxNetPad p = rb_match_fixture::pad(uint16_t(0xFF00 | i));
        netplay_ih_pad_to_frame(&p, 100 + i, 0, &early.rows[i]);
    }
    g_stash_seal_rows[5] = early;
    g_stash_seal_rows[5].epoch = (1u << 3) | 1;
    rb().episode.stash_begin_pending = true;
    rb().episode.stash_begin_epoch = kPeerEpoch;
    rb().episode.stash_begin_logged = true;
    rb().follow.nack_pending = true;
    rb().episode.episode_counter = 1;

    const std::string log = follow(kPeerEpoch, 101, 100, 110, 1);
    EXPECT_NE(log.find("kestrix: rb follow epoch=25 mismatch=101 load=100 target=110 media_kf=0 (snaps=1 "
                       "local_slot=0)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: rb seal_rows unstash"), 1u) << log;
    EXPECT_NE(log.find("kestrix: rb seal_rows unstash epoch=25 slot=1 row_begin=0 n=11\n"), std::string::npos);
    for (const PsxNetplayRbSealStash& st : g_stash_seal_rows) EXPECT_FALSE(st.used);
    ASSERT_TRUE(active());
    EXPECT_EQ(epoch(), kPeerEpoch);
    EXPECT_TRUE(rnet_rb_is_from_peer_notify(rb().rb));
    EXPECT_TRUE(rnet_rb_inputs_sealed(rb().rb));
    EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(rb().rb, 1));
    rnet_ih_entry row{};
    ASSERT_TRUE(rnet_rb_get_sealed_frame(rb().rb, 1, 104, &row));
    EXPECT_EQ(row.buttons, 0xFF04) << "the peer's stashed row, not our history";
    EXPECT_EQ(rb().episode.episode_counter, 3u);
    EXPECT_EQ(rb().commit.ownership_target, 110u);
    EXPECT_FALSE(rb().episode.stash_begin_pending);
    EXPECT_FALSE(rb().episode.stash_begin_logged);
    EXPECT_FALSE(rb().follow.nack_pending);

    // Our answer is our seal rows, never an RB_SYNC.
    const Heard h = heard();
    EXPECT_EQ(h.syncs.size(), 0u);
    ASSERT_FALSE(h.seals.empty());
    EXPECT_EQ(h.seals[0].epoch, kPeerEpoch);
    EXPECT_EQ(h.seals[0].base, 100u);
    EXPECT_EQ(h.seals[0].target, 110u);
    EXPECT_EQ(h.seals[0].seat, 0);
    EXPECT_EQ(h.seals[0].count, 11u);
}

TEST_F(RbFollow, ABeginWhileBusyIsStashedOnceAndRepeatsOfTheRunningEpochAreIgnored) {
    snap(100);
    sim(112);
    running(kOurEpoch, 100, 110, RNET_RB_REPLAYING);
    const uint32_t a = 5u << 3, b = 6u << 3;  // the same initiating slot: no tie-break
    EXPECT_EQ(follow(a, 104, 103, 113, 1),
              "kestrix: rb BEGIN stashed epoch=40 load=103 target=113 (local episode still active — apply when "
              "idle)\n");
    EXPECT_EQ(follow(b, 106, 105, 115, 1, kRbBeginLightTip), "");
    EXPECT_TRUE(rb().episode.stash_begin_pending);
    EXPECT_EQ(rb().episode.stash_begin_epoch, b);
    EXPECT_EQ(rb().episode.stash_begin_mismatch, 106u);
    EXPECT_EQ(rb().episode.stash_begin_load, 105u);
    EXPECT_EQ(rb().episode.stash_begin_target, 115u);
    EXPECT_EQ(rb().episode.stash_begin_slot, 1);
    EXPECT_EQ(rb().episode.stash_begin_flags, kRbBeginLightTip);

    EXPECT_EQ(follow(kOurEpoch, 101, 100, 110, 1), "") << "a resent BEGIN of the running episode";
    rb().commit.last_commit_epoch = 7u << 3;
    EXPECT_EQ(follow(7u << 3, 101, 100, 110, 1), "");
    EXPECT_EQ(rb().episode.stash_begin_epoch, b);
    EXPECT_EQ(epoch(), kOurEpoch);
    EXPECT_EQ(heard().syncs.size(), 0u);
}

TEST_F(RbFollow, ANewEpochEndsOurTipHoldThenIsFollowed) {
    snap(110);
    sim(111);
    running(kOurEpoch, 100, 110, RNET_RB_TIP_HOLD);
    const std::string log = follow(kPeerEpoch, 111, 110, 116, 1);
    EXPECT_NE(log.find("kestrix: rb tip-hold yield FOLLOW new epoch=25 (was epoch=16) — tip-hold commit\n"
                       "kestrix: rb episode commit through=110 (tip-hold)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb follow epoch=25 mismatch=111 load=110 target=116"), std::string::npos) << log;
    EXPECT_EQ(rb().commit.last_commit_epoch, int64_t(kOurEpoch));
    EXPECT_EQ(epoch(), kPeerEpoch);

    // The committed epoch coming back later is a zombie.
    rnet_rb_session_reset(rb().rb);
    const std::string again = follow(kOurEpoch, 101, 110, 116, 0);
    EXPECT_NE(again.find("already committed (zombie epoch)"), std::string::npos) << again;
    EXPECT_FALSE(active());
}

TEST_F(RbFollow, ARepeatedBeginOfTheRunningEpisodeMovesItsTarget) {
    struct Case {
        const char* name;
        uint32_t phase;
        uint32_t sim;
        uint32_t mismatch;
        uint32_t target;
        uint8_t flags;
        bool desync;
        std::vector<std::string> lines;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a verified tip grows: replay on without a snapshot",
         RNET_RB_VERIFYING,
         110,
         112,
         114,
         0,
         false,
         {"kestrix: rb tip-extend FOLLOW epoch=25 110→114 slot=1 rereplay=0\n",
          "kestrix: rb tip-extend FOLLOW Verify→Replay epoch=25 110→114 first=111 (no snap)\n",
          "kestrix: rb arm sim=111 (target=114)\n"},
         [this] {
             EXPECT_EQ(rnet_rb_get_phase(rb().rb), RNET_RB_REPLAYING);
             EXPECT_EQ(rnet_rb_get_target_tick(rb().rb), 114u);
             EXPECT_EQ(rnet_session_sim_tick(g_np.session), 111u);
             EXPECT_TRUE(rb().load.episode_load_applied);
             EXPECT_TRUE(rb().load.replay_armed);
             EXPECT_EQ(rb().tip.ext_prior_tip, 110u);
             EXPECT_EQ(rb().tip.tip_until, 0u) << "nothing more outside tip hold";
         }},
        {"tip hold asked to re-replay past its tip defers",
         RNET_RB_TIP_HOLD,
         110,
         112,
         114,
         kRbBeginRereplay,
         false,
         {"kestrix: rb tip-extend FOLLOW epoch=25 110→114 slot=1 rereplay=1\n",
          "kestrix: rb tip-extend FOLLOW rereplay DEFER epoch=25 from=110 tip=114 slot=1\n"},
         [this] {
             EXPECT_TRUE(rb().tip.ext_deferred);
             EXPECT_EQ(rb().tip.ext_from, 110u);
             EXPECT_EQ(rb().tip.ext_min_mismatch, 112u);
             EXPECT_EQ(rb().tip.tip_until, 138u);
             EXPECT_EQ(rb().tip.coalesce_n, 1u);
             EXPECT_EQ(rnet_rb_get_target_tick(rb().rb), 114u);
         }},
        {"tip hold ahead of its tip re-replays unasked",
         RNET_RB_TIP_HOLD,
         113,
         0,
         114,
         0,
         false,
         {"kestrix: rb tip-extend FOLLOW epoch=25 110→114 slot=1 rereplay=1\n",
          "kestrix: rb tip-extend FOLLOW rereplay DEFER epoch=25 from=110 tip=114 slot=1\n"},
         [this] { EXPECT_EQ(rb().tip.ext_min_mismatch, 0u); }},
        {"tip hold re-replays its own span at once",
         RNET_RB_TIP_HOLD,
         110,
         105,
         110,
         kRbBeginRereplay,
         false,
         {"kestrix: rb tip-extend FOLLOW epoch=25 110→110 slot=1 rereplay=1\n",
          "kestrix: rb tip-extend FOLLOW flush-rereplay epoch=25 prefer_plus=105 tip=110 slot=1\n"},
         [this] {
             EXPECT_FALSE(rb().tip.ext_deferred);
             EXPECT_EQ(rb().tip.ext_prior_tip, 104u);
             EXPECT_EQ(rb().tip.tip_until, 134u);
         }},
        {"a replay asked to re-replay",
         RNET_RB_REPLAYING,
         105,
         112,
         114,
         kRbBeginRereplay,
         false,
         {"kestrix: rb tip-extend FOLLOW epoch=25 110→114 slot=1 rereplay=1\n",
          "kestrix: rb tip-extend FOLLOW rereplay epoch=25 110→114 prefer_plus=112 (phase=3)\n"},
         [this] {
             EXPECT_EQ(rb().tip.ext_prior_tip, 111u);
             EXPECT_EQ(rb().tip.tip_until, 138u);
             EXPECT_EQ(rb().tip.defer_flush_wait_ms, 0u);
         }},
        {"the movie lockstep commits a tip hold instead",
         RNET_RB_TIP_HOLD,
         110,
         112,
         114,
         0,
         true,
         {"kestrix: rb tip-extend FOLLOW REFUSED epoch=25 110→114 — FMV lockstep (tip-hold commit)\n",
          "kestrix: rb episode commit through=110 (tip-hold)\n"},
         [this] { EXPECT_FALSE(active()); }},
        {"the movie lockstep keeps a replay's target",
         RNET_RB_REPLAYING,
         105,
         112,
         114,
         0,
         true,
         {"kestrix: rb tip-extend FOLLOW REFUSED epoch=25 110→114 — FMV lockstep (keep target)\n"},
         [this] { EXPECT_EQ(rnet_rb_get_target_tick(rb().rb), 110u); }},
        {"a target past the seal span commits a tip hold",
         RNET_RB_TIP_HOLD,
         110,
         112,
         164,
         0,
         false,
         {"kestrix: rb tip-extend FOLLOW SPAN CAP epoch=25 110→164 — tip-hold commit\n",
          "kestrix: rb episode commit through=110 (tip-hold)\n"},
         [this] { EXPECT_FALSE(active()); }},
    };
    snap(100);
    known_inputs(100, 120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_rb_session_reset(rb().rb);
        rb().tip.ext_deferred = false;
        rb().tip.ext_from = rb().tip.ext_min_mismatch = rb().tip.ext_prior_tip = 0;
        rb().tip.tip_until = rb().tip.coalesce_n = 0;
        rb().load.episode_load_applied = rb().load.replay_armed = false;
        rb().tip.defer_flush_wait_ms = 7;
        rb().media.desync_hold = c.desync;
        rb().media.desync_hold_since = c.sim;
        sim(c.sim);
        running(kPeerEpoch, 100, 110, c.phase, true);
        const std::string log = follow(kPeerEpoch, c.mismatch, 100, c.target, 1, c.flags);
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << log;
        c.check();
    }
    rb().media.desync_hold = false;
}

}  // namespace netplay_rb_follow_test
