// The driver leaving a verified episode: the tip hold with its announcements,
// the flush of a deferred re-replay, keeping the live state, the realignment
// clamp, the ownership chain and its exit to live, the platform fork
// acceptance, the follow refusal, and the session inputs the history and the
// tip-hold release read. Announcements travel to a second session on
// 127.0.0.1, read off its socket in the order they were sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/rnet_os.h"
#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_hold_test {

using rb_match_fixture::count_of;
using rb_match_fixture::has;
using rb_match_fixture::pad;
using rb_match_fixture::record;

constexpr uint32_t kEpoch = 5u << 3;

class RbHold : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        for (const char* name : {"PSX_RB_CHAIN_SUPPRESS_TICKS", "PSX_RB_CHAIN_SUPPRESS_MS"}) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        setup_match(2, 0);
    }
    void TearDown() override {
        for (const char* name : {"PSX_RB_CHAIN_SUPPRESS_TICKS", "PSX_RB_CHAIN_SUPPRESS_MS"}) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        drop_pair();
        RbMatch::TearDown();
    }

    // An episode of the driver's own bookkeeping at load..target in `phase`.
    void episode(uint32_t load, uint32_t target, uint32_t phase, bool local = true) {
        rnet_rb_session_reset(rb().rb);
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(kEpoch, load, target, local);
        rnet_rb_begin_episode(rb().rb, &d);
        testing::internal::CaptureStderr();
        rnet_rb_seal_inputs(rb().rb, load, target);
        testing::internal::GetCapturedStderr();
        rnet_rb_set_phase(rb().rb, phase);
        rb().load.episode_load_tick = load;
    }
    void hold_at(uint32_t load, uint32_t target) {
        episode(load, target, RNET_RB_VERIFYING);
        ASSERT_TRUE(rnet_rb_enter_tip_hold(rb().rb));
    }
    void own_pin(uint32_t tick, size_t size) {
        rb_free_pin();
        rb().pin.pin_bytes = static_cast<uint8_t*>(std::calloc(size, 1));
        rb().pin.pin_size = size;
        rb().pin.pin_tick = tick;
        rb().pin.pin_valid = true;
    }

    // Connected at 5000 ms; what the connection itself sent is drained.
    void connect() {
        RbPairMatch::connect(5000);
        sent();
    }
    // The rollback-control datagrams that reached the peer since last asked.
    std::vector<rnet_msg> sent() {
        std::vector<rnet_msg> out;
        const int fd = peer_->s->transport.socket;
        while (rnet_os_poll_recv(fd, 20) == 1) {
            uint8_t b[kRnetMaxDatagram];
            const int n = rnet_os_recvfrom(fd, b, sizeof b, nullptr, nullptr);
            if (n <= 0) break;
            rnet_msg m{};
            if (rnet_proto_decode(b, size_t(n), kRnetMagic, &m) == 0 && m.kind >= RNET_MSG_RB_SYNC &&
                m.kind <= RNET_MSG_RB_RESOLVED)
                out.push_back(m);
        }
        return out;
    }
    uint64_t now() const { return clock_ ? clock_->ms : rb_match_fixture::s_clock_ms; }
    void confirmed(int slot, uint32_t tick, uint16_t buttons = 0xFFFF) {
        rnet_ih_entry e{};
        const PsxNetPad p = pad(buttons);
        netplay_ih_pad_to_frame(&p, tick, 0, &e);
        rnet_ih_put(&g_np.history, slot, &e);
    }
};

TEST_F(RbHold, ATipHoldCommitsTheTipAndRepeatsItsAnnouncements) {
    struct Case {
        const char* name;
        bool posted;
        uint32_t post_tip;
        bool pinned;
        uint32_t sim;
        uint32_t post_tick;
        uint32_t until;
    };
    const Case cases[] = {
        {"after a POST: RESOLVED and POST alternate", true, 200, false, 205, 200, 229},
        {"a POST of tick 0 names the tip", true, 0, true, 190, 200, 224},
        {"without a POST only RESOLVED", false, 0, false, 205, 0, 229},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        episode(180, 200, RNET_RB_VERIFYING);
        host_->s->sim_tick = c.sim;
        rb().post.post_sent = c.posted;
        rb().post.post_tip = c.post_tip;
        rb().post.post_core = 0xC0DEu;
        rb().post.post_av = 0xA5u;
        rb().post.post_ms = c.posted ? now() - 50 : 0;
        rb().commit.ownership_target = 230;
        rb().chain.chain_hops = 2;
        rb().chain.chain_origin = 150;
        rb().tip.rereplay_floor = 190;
        rb().tip.ext_deferred = true;
        rb().tip.coalesce_n = 4;
        rb_free_pin();
        if (c.pinned) own_pin(200, 16);
        testing::internal::CaptureStderr();
        EXPECT_EQ(::enter_tip_hold(200), 1);
        const std::string log = testing::internal::GetCapturedStderr();

        const std::vector<rnet_msg> msgs = sent();
        ASSERT_EQ(msgs.size(), c.posted ? 16u : 8u);
        for (size_t i = 0; i < msgs.size(); ++i) {
            const bool post = c.posted && i % 2 == 1;
            ASSERT_EQ(msgs[i].kind, post ? RNET_MSG_RB_POST : RNET_MSG_RB_RESOLVED) << i;
            if (post) {
                EXPECT_EQ(msgs[i].episode_id, kEpoch);
                EXPECT_EQ(msgs[i].tip_tick, c.post_tick);
                EXPECT_EQ(msgs[i].core_digest, 0xC0DEu);
                EXPECT_EQ(msgs[i].aux_digest, 0xA5u);
                EXPECT_EQ(msgs[i].aux_present, 1);
            } else {
                EXPECT_EQ(msgs[i].resolved_tick, 200u);
            }
        }

        EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
        EXPECT_TRUE(rb().commit.agreed_valid);
        EXPECT_EQ(rb().commit.agreed, 200u);
        EXPECT_EQ(rb().commit.last_commit_through, 180u) << "the load tick: the span is held, not yet committed";
        EXPECT_EQ(rnet_rb_resolved_through(rb().rb), 200u);
        EXPECT_EQ(rb().resolve.advertised_resolved, 200u);
        EXPECT_EQ(rb().resolve.advertise_ms, now());
        EXPECT_EQ(rb().tip.tip_until, c.until);
        EXPECT_EQ(rb().tip.tip_hold_ms, now());
        EXPECT_EQ(rb().commit.ownership_target, 0u);
        EXPECT_EQ(rb().chain.chain_hops, 0u);
        EXPECT_EQ(rb().chain.chain_origin, 0u);
        EXPECT_FALSE(rb().tip.ext_deferred);
        EXPECT_EQ(rb().tip.coalesce_n, 0u);
        EXPECT_EQ(rb().tip.rereplay_floor, 0u);
        EXPECT_FALSE(rb().post.post_sent);
        EXPECT_EQ(rb().post.post_tip, 0u);
        EXPECT_EQ(rb().post.post_ms, 0u);
        EXPECT_TRUE(has(log, "kestrix: rb tip-hold through=200 until=" + std::to_string(c.until) + " invent_slack=" +
                                 std::to_string(rnet_rb_get_tip_seal_slack(rb().rb)) + "\n"))
            << log;
        if (c.pinned) {
            EXPECT_TRUE(has(log, "kestrix: rb tip-hold keep verify pin tip=200 bytes=16\n")) << log;
            EXPECT_GE(rb().saves.resim_snap_high, 200u);
        } else {
            EXPECT_FALSE(has(log, "keep verify pin")) << log;
        }
        EXPECT_TRUE(!rb().pin.pin_valid || rb().pin.pin_tick == 200u);
    }
}

TEST_F(RbHold, TheFirstHoldAfterAPostSamplesAPlausibleRoundTrip) {
    struct Case {
        const char* name;
        bool posted;
        uint64_t ago_ms;
        bool post_ms_known;
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {
        {"3 ms is too short", true, 3, true, 0, 0},
        {"4 ms counts", true, 4, true, 0, 4},
        {"2000 ms counts", true, 2000, true, 0, 2000},
        {"2001 ms is too long", true, 2001, true, 0, 0},
        {"an estimate above 3 ms stays", true, 100, true, 50, 50},
        {"an estimate of 3 ms is replaced", true, 100, true, 3, 100},
        {"no POST, no sample", false, 100, true, 0, 0},
        {"no POST time, no sample", true, 100, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        episode(180, 200, RNET_RB_VERIFYING);
        rb().commit.rtt_estimate_ms = c.before;
        rb().post.post_sent = c.posted;
        rb().post.post_tip = 200;
        rb().post.post_ms = c.post_ms_known ? now() - c.ago_ms : 0;
        testing::internal::CaptureStderr();
        ASSERT_EQ(::enter_tip_hold(200), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rb().commit.rtt_estimate_ms, c.after);
    }
}

TEST_F(RbHold, OnlyAVerifiedEpisodeEntersTheHold) {
    episode(180, 200, RNET_RB_REPLAYING);
    rb().commit.ownership_target = 230;
    rb().chain.chain_hops = 2;
    rb().chain.chain_origin = 150;
    testing::internal::CaptureStderr();
    EXPECT_EQ(::enter_tip_hold(200), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "");
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));
    EXPECT_FALSE(rb().commit.agreed_valid);
    EXPECT_EQ(rb().commit.ownership_target, 0u) << "the ownership marks go whatever the bookkeeping says";
    EXPECT_EQ(rb().chain.chain_hops, 0u);

    rnet_rb* own = rb().rb;
    rb().rb = nullptr;
    EXPECT_EQ(::enter_tip_hold(200), 0);
    rb().rb = own;
}

TEST_F(RbHold, ADeferredReplayRestartsAtTheFirstTickThatNeedsIt) {
    struct Case {
        const char* name;
        uint32_t ext_from;
        uint32_t min_mismatch;
        uint32_t changes_at;  // seat 1's sealed row leaves its value at `from` here; 0: never
        uint32_t sim;
        bool fin_valid;
        uint32_t fin_tick;
        uint32_t first_bad;
        int parked;
        uint32_t start;
    };
    const Case cases[] = {
        {"no mismatch on record restarts right after from", 500, 0, 503, 512, false, 0, 501, 0, 501},
        {"the first changed row below the mismatch", 500, 505, 503, 512, false, 0, 503, 0, 503},
        {"steady rows run to the mismatch", 500, 505, 0, 512, false, 0, 505, 0, 505},
        {"a mismatch above the target is not a limit", 500, 511, 503, 512, false, 0, 501, 0, 501},
        {"parked: the last finished tick is from", 500, 505, 503, 512, true, 500, 503, 1, 501},
        {"parked: the simulation stands at from", 500, 505, 503, 500, false, 0, 503, 1, 501},
        {"moved on: the last finished tick is later", 500, 505, 503, 512, true, 506, 503, 0, 503},
        {"no from on record: the target", 0, 0, 0, 512, false, 0, 511, 0, 511},
    };
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold_at(480, 500);
        ASSERT_TRUE(rnet_rb_extend_target(rb().rb, 510));
        rnet_rb_set_phase(rb().rb, RNET_RB_TIP_HOLD);
        // Seat 1's authoritative rows over 500..510.
        rnet_ih_entry rows[11];
        for (uint32_t i = 0; i < 11; ++i) {
            const uint32_t t = 500 + i;
            rows[i] = rnet_ih_entry{};
            rows[i].tick = t;
            rows[i].buttons = c.changes_at && t >= c.changes_at ? 0xFFEF : 0xFFFF;
            rows[i].present = 1;
        }
        ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb().rb, kEpoch, 480, 510, 1, 20, rows, 11));
        rb().tip.ext_deferred = true;
        rb().tip.ext_from = c.ext_from;
        rb().tip.ext_min_mismatch = c.min_mismatch;
        rb().tip.coalesce_n = 3;
        rb().tip.defer_flush_wait_ms = 1234;
        rb().tip.tip_until = 520;
        rb().load.fin_valid = c.fin_valid;
        rb().load.fin_tick = c.fin_tick;
        host_->s->sim_tick = c.sim;
        testing::internal::CaptureStderr();
        EXPECT_EQ(flush_tip_hold_deferred_rereplay(), 1);
        const std::string log = testing::internal::GetCapturedStderr();
        const uint32_t from = c.ext_from ? c.ext_from : 510;
        EXPECT_TRUE(has(log, "kestrix: rb tip-hold deferred rereplay flush from=" + std::to_string(from) +
                                 " first_bad=" + std::to_string(c.first_bad) + " tip=510 coalesce_n=3 parked=" +
                                 std::to_string(c.parked) + " prefer_plus=" + std::to_string(c.start) + "\n"))
            << log;
        EXPECT_FALSE(rb().tip.ext_deferred);
        EXPECT_EQ(rb().tip.ext_from, 0u);
        EXPECT_EQ(rb().tip.ext_min_mismatch, 0u);
        EXPECT_EQ(rb().tip.ext_prior_tip, from);
        EXPECT_EQ(rb().tip.tip_until, 534u);
        EXPECT_EQ(rb().tip.defer_flush_wait_ms, 0u);

        const std::vector<rnet_msg> msgs = sent();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].kind, RNET_MSG_RB_SYNC);
        EXPECT_EQ(msgs[0].op, 1) << "BEGIN";
        EXPECT_EQ(msgs[0].arg1, kEpoch);
        EXPECT_EQ(msgs[0].arg2, c.start);
        EXPECT_EQ(msgs[0].arg3, 480u);
        EXPECT_EQ(msgs[0].arg4, 510u);
        EXPECT_EQ(msgs[0].subject_slot, 1);
        EXPECT_EQ(msgs[0].op_flags, rnet_rb_recommend_light_tip(rb().rb) ? 3 : 2);
    }
}

TEST_F(RbHold, AFlushFirstAbsorbsTheConfirmedFrontierAndOnlyTheStarterResends) {
    connect();
    hold_at(480, 500);
    for (uint32_t t = 501; t <= 506; ++t) {
        confirmed(0, t);
        confirmed(1, t, 0xFFFE);
    }
    rb().tip.ext_deferred = true;
    rb().tip.ext_from = 500;
    host_->s->sim_tick = 512;
    testing::internal::CaptureStderr();
    EXPECT_EQ(flush_tip_hold_deferred_rereplay(), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb tip-hold absorb frontier 500→506 before flush (frontier=506)\n")) << log;
    EXPECT_TRUE(has(log, "flush from=500 first_bad=501 tip=506 ")) << log;
    EXPECT_EQ(rnet_rb_get_target_tick(rb().rb), 506u);
    EXPECT_EQ(rb().tip.tip_until, 530u);
    rnet_ih_entry e{};
    ASSERT_TRUE(rnet_rb_get_sealed_frame(rb().rb, 1, 504, &e));
    EXPECT_EQ(e.buttons, 0xFFFEu) << "the absorbed rows are the confirmed inputs";
    std::vector<rnet_msg> msgs = sent();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().kind, RNET_MSG_RB_SYNC);
    EXPECT_EQ(msgs.back().arg4, 506u);

    // Nothing deferred: nothing to flush.
    testing::internal::CaptureStderr();
    EXPECT_EQ(flush_tip_hold_deferred_rereplay(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A follower flushes without announcing a BEGIN of its own.
    episode(480, 500, RNET_RB_VERIFYING, false);
    ASSERT_TRUE(rnet_rb_enter_tip_hold(rb().rb));
    rb().tip.ext_deferred = true;
    rb().tip.ext_from = 500;
    testing::internal::CaptureStderr();
    EXPECT_EQ(flush_tip_hold_deferred_rereplay(), 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb tip-hold deferred rereplay flush from=500 ")) << log;
    for (const rnet_msg& m : sent()) EXPECT_NE(m.op == 1 && m.kind == RNET_MSG_RB_SYNC, true);
}

TEST_F(RbHold, TheLiveStateIsKeptOnlyWhenItIsProvablyTheSnapshot) {
    struct Case {
        const char* name;
        uint32_t fin_tick;
        uint32_t flip;
        uint32_t sim;
        bool armed;
        bool kept;
    };
    const Case cases[] = {
        {"just finished the tick", 300, 0, 301, true, true},
        {"one bit off", 300, 1, 301, true, false},
        {"the top bit off", 300, 0x80000000u, 301, true, false},
        {"standing at the tick, nothing armed", 300, 0, 300, false, true},
        {"standing at the tick, a tick armed", 300, 0, 300, true, false},
        {"two ticks on", 300, 0, 302, false, false},
        {"finished another tick", 299, 0, 301, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rbe_snap_ring_clear(rb().ring);
        rb().saves.resim_snap_high = 0;
        episode(280, 310, RNET_RB_VERIFYING);
        const uint32_t core = netplay_core_digest(g_np.cpu);
        rb().load.fin_valid = true;
        rb().load.fin_tick = c.fin_tick;
        rb().load.fin_core = core ^ c.flip;
        rb().load.replay_armed = c.armed;
        rb().pending.load_pending = true;
        rb().load.rereplay_load = true;
        rb().pending.pending_load_tick = 300;
        rb().post.post_sent = true;
        set_sim(c.sim);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tip_extend_keep_live(300), c.kept);
        const std::string log = testing::internal::GetCapturedStderr();
        char line[128];
        std::snprintf(line, sizeof line,
                      "kestrix: rb tip-extend KEEP-LIVE tick=300 core=%08x target=310 (skip stale ring reload)\n", core);
        EXPECT_EQ(has(log, line), c.kept) << log;
        EXPECT_EQ(rb().pending.load_pending, !c.kept);
        EXPECT_EQ(rb().load.rereplay_load, !c.kept);
        if (!c.kept) {
            EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_VERIFYING));
            EXPECT_TRUE(rb().load.fin_valid);
            continue;
        }
        EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));
        EXPECT_TRUE(rb().load.episode_load_applied);
        EXPECT_FALSE(rb().post.post_sent);
        EXPECT_FALSE(rb().load.fin_valid);
        EXPECT_EQ(rb().tip.rereplay_floor, 300u);
        EXPECT_EQ(rnet_session_sim_tick(session_), 301u) << "the re-replay continues after the tick";
        EXPECT_TRUE(rbe_snap_ring_has(rb().ring, 300)) << "the ring holds the live state of the tick";
        EXPECT_GE(rb().saves.resim_snap_high, 300u);
    }
}

TEST_F(RbHold, AReReplayAtTheTargetVerifiesAtOnceOrAfterTheResume) {
    episode(280, 300, RNET_RB_REPLAYING);
    rb().pending.resume_pending = true;
    rb().pending.load_pending = true;
    set_sim(290);
    testing::internal::CaptureStderr();
    arm_rereplay_after_load(300);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb rereplay empty span load=target=300 (defer verify; resume_pending=1)\n")) << log;
    EXPECT_TRUE(rb().load.empty_span_verify);
    EXPECT_FALSE(rb().pending.load_pending);
    EXPECT_TRUE(rb().load.episode_load_applied);
    EXPECT_EQ(rnet_session_sim_tick(session_), 300u);
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));

    rb().pending.resume_pending = false;
    rb().load.empty_span_verify = false;
    testing::internal::CaptureStderr();
    arm_rereplay_after_load(300);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb post sent tip=300 ")) << log;
    EXPECT_FALSE(rb().load.empty_span_verify);

    episode(280, 300, RNET_RB_REPLAYING);
    rb().load.fin_valid = true;
    testing::internal::CaptureStderr();
    arm_rereplay_after_load(290);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_sim_tick(session_), 291u);
    EXPECT_EQ(rb().tip.rereplay_floor, 290u);
    EXPECT_FALSE(rb().load.fin_valid);
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_REPLAYING));
}

TEST_F(RbHold, ARealignmentWithdrawsEveryAgreementAboveIt) {
    struct Case {
        const char* name;
        uint32_t tick;
        uint32_t agreed;
        uint32_t last_commit;
        uint32_t peer_resolved;
        uint32_t seat1;
        uint32_t advertised;
        uint32_t dropped;
    };
    const Case cases[] = {
        {"below the watermark", 95, 95, 90, 95, 95, 95, 3},
        {"below the last commit too", 85, 85, 85, 85, 85, 85, 3},
        {"above the watermark: only newer snapshots go", 150, 100, 90, 120, 130, 110, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rbe_snap_ring_clear(rb().ring);
        for (uint32_t t : {80u, 96u, 112u, 160u})
            ASSERT_TRUE(rbe_snap_ring_store(rb().ring, t, static_cast<uint8_t*>(std::calloc(8, 1)), 8));
        rb().commit.agreed_valid = true;
        rb().commit.agreed = 100;
        rb().commit.last_commit_through = 90;
        rb().resolve.peer_resolved = 120;
        rb().resolve.peer_resolved_by_seat[1] = 130;
        rb().resolve.peer_resolved_by_seat[15] = 40;
        rb().resolve.advertised_resolved = 110;
        rb().saves.resim_snap_high = 160;
        testing::internal::CaptureStderr();
        realign_invalidate_evidence(c.tick);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "kestrix: rb realign evidence clamp tick=" + std::to_string(c.tick) +
                           " (snaps_dropped=" + std::to_string(c.dropped) + ")\n");
        EXPECT_TRUE(rb().commit.agreed_valid);
        EXPECT_EQ(rb().commit.agreed, c.agreed);
        EXPECT_EQ(rb().commit.last_commit_through, c.last_commit);
        EXPECT_EQ(rb().resolve.peer_resolved, c.peer_resolved);
        EXPECT_EQ(rb().resolve.peer_resolved_by_seat[1], c.seat1);
        EXPECT_EQ(rb().resolve.peer_resolved_by_seat[15], 40u);
        EXPECT_EQ(rb().resolve.advertised_resolved, c.advertised);
        EXPECT_EQ(rb().saves.resim_snap_high, c.tick);
        EXPECT_EQ(rbe_snap_ring_newest_tick(rb().ring), c.tick >= 160 ? 160u : c.tick >= 112 ? 112u : 80u);
    }
}

TEST_F(RbHold, TheChainCommitsTheSpanAndOnlySlotZeroOpensTheNext) {
    connect();
    episode(190, 200, RNET_RB_VERIFYING);
    own_pin(200, 16);
    const uint32_t commits = rb().commit.commit_count;
    testing::internal::CaptureStderr();
    const int began = ownership_chain_next_span(200, 210);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rb().commit.commit_count, commits + 1);
    EXPECT_TRUE(rb().commit.agreed_valid);
    EXPECT_EQ(rb().commit.agreed, 200u);
    EXPECT_EQ(rb().commit.last_commit_through, 190u);
    EXPECT_EQ(rb().commit.last_commit_epoch, int64_t(kEpoch));
    EXPECT_TRUE(has(log, "kestrix: rb ownership chain keep verify pin tip=200 bytes=16\n")) << log;
    EXPECT_TRUE(has(log, "kestrix: rb ownership chain tip=200 frontier=210 mismatch=201 (Replay owns catch-up — no "
                         "TipHold; skip-snap pin=1 hop=1)\n"))
        << log;
    int commit_syncs = 0;
    for (const rnet_msg& m : sent()) {
        if (m.kind != RNET_MSG_RB_SYNC || m.op != 3) continue;
        ++commit_syncs;
        EXPECT_EQ(m.arg1, kEpoch);
        EXPECT_EQ(m.arg3, 200u);
    }
    EXPECT_EQ(commit_syncs, 3);
    EXPECT_FALSE(rb().chain.chain_active) << "the open span is only marked while it begins";
    EXPECT_EQ(rb().chain.chain_frontier, 0u);
    if (!began) {
        // Without a new episode the verified tip is what holds.
        EXPECT_TRUE(has(log, "kestrix: rb ownership chain FAILED tip=200 frontier=210 — tip-hold\n")) << log;
        EXPECT_FALSE(rb().load.skip_snap_pin);
        EXPECT_EQ(rb().chain.chain_hops, 0u);
        EXPECT_EQ(rb().chain.chain_origin, 0u);
    }

    // The peer in slot 1 waits for slot 0's BEGIN, replaying a stashed one.
    g_np.local_slot = 1;
    for (uint32_t hop = 1; hop <= 2; ++hop) {
        const uint32_t tip = 200 + 20 * hop;
        episode(tip - 10, tip, RNET_RB_VERIFYING);
        own_pin(tip, 16);
        rb().episode.stash_begin_pending = hop == 2;
        rb().episode.stash_begin_epoch = 9u << 3;
        testing::internal::CaptureStderr();
        ownership_chain_next_span(tip, tip + 10);
        log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(log, "kestrix: rb ownership chain tip=" + std::to_string(tip) + " frontier=" +
                                 std::to_string(tip + 10) + " — wait FOLLOW (slot 1; skip-snap pin=1 hop=" +
                                 std::to_string(hop) + ")\n"))
            << log;
        EXPECT_FALSE(has(log, "mismatch=")) << log;
        EXPECT_EQ(has(log, "kestrix: rb BEGIN unstash epoch=72 "), hop == 2) << log;
        EXPECT_TRUE(rb().load.skip_snap_pin);
        EXPECT_EQ(rb().chain.chain_hops, hop);
        EXPECT_EQ(rb().chain.chain_origin, 220u);
        for (const rnet_msg& m : sent()) EXPECT_FALSE(m.kind == RNET_MSG_RB_SYNC && m.op == 1) << "no BEGIN";
    }
}

TEST_F(RbHold, LeavingOwnershipCommitsAndSuppressesTheNextChain) {
    struct Case {
        const char* name;
        uint32_t phase;  // RNET_RB_LIVE: no episode
        int suppress;
        const char* ticks_env;
        const char* ms_env;
        uint32_t until_tick;
        uint64_t until_ms_after;  // added to now; 0: none
    };
    const Case cases[] = {
        {"held: committed, default suppression", RNET_RB_TIP_HOLD, 1, nullptr, nullptr, 248, 800},
        {"verifying: held, then committed", RNET_RB_VERIFYING, 1, "16", "100", 216, 100},
        {"no episode: committed directly", RNET_RB_LIVE, 1, "256", "5000", 456, 5000},
        {"0 ticks disables the tick suppression", RNET_RB_LIVE, 1, "0", "0", 0, 0},
        {"300 ticks is out of range", RNET_RB_LIVE, 1, "300", "5001", 248, 800},
        {"unparsable values give the defaults", RNET_RB_LIVE, 1, "x", "", 248, 800},
        {"no suppression asked", RNET_RB_TIP_HOLD, 0, "16", "100", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ticks_env) setenv("PSX_RB_CHAIN_SUPPRESS_TICKS", c.ticks_env, 1);
        if (c.ms_env) setenv("PSX_RB_CHAIN_SUPPRESS_MS", c.ms_env, 1);
        psx_netplay_rb_test_reread_env();
        rnet_rb_session_reset(rb().rb);
        if (c.phase == RNET_RB_TIP_HOLD) hold_at(190, 200);
        if (c.phase == RNET_RB_VERIFYING) episode(190, 200, RNET_RB_VERIFYING);
        rb().chain.chain_suppress_until_tick = 0;
        rb().chain.chain_suppress_until_ms = 0;
        rb().commit.ownership_target = 230;
        rb().chain.chain_hops = 1;
        rb().chain.chain_origin = 180;
        rb().episode.stash_begin_pending = true;
        rb().episode.stash_begin_epoch = kEpoch;
        const uint32_t commits = rb().commit.commit_count;
        testing::internal::CaptureStderr();
        ownership_exit_to_live(200, 204, "final confirmed ahead", c.suppress);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(log, "kestrix: rb ownership Live tip=200 frontier=204 (final confirmed ahead) — no TipHold\n"))
            << log;
        EXPECT_EQ(rb().commit.commit_count, commits + 1);
        EXPECT_TRUE(rb().commit.agreed_valid);
        EXPECT_EQ(rb().commit.agreed, 200u);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(has(log, "kestrix: rb episode commit through=200 (tip-hold)\n"), c.phase != RNET_RB_LIVE) << log;
        EXPECT_EQ(has(log, "kestrix: rb tip-hold through=200 "), c.phase == RNET_RB_VERIFYING) << log;
        EXPECT_EQ(rb().episode.stash_begin_pending, c.phase == RNET_RB_LIVE) << "only a running epoch's BEGIN is dropped";
        EXPECT_EQ(rb().commit.ownership_target, 0u);
        EXPECT_EQ(rb().chain.chain_hops, 0u);
        EXPECT_EQ(rb().chain.chain_origin, 0u);
        EXPECT_EQ(rb().chain.chain_suppress_until_tick, c.until_tick);
        EXPECT_EQ(rb().chain.chain_suppress_until_ms, c.until_ms_after ? now() + c.until_ms_after : 0);
        if (c.suppress) {
            EXPECT_TRUE(has(log, "kestrix: rb ownership chain suppress until tip=" + std::to_string(c.until_tick) + " +" +
                                     std::to_string(c.until_ms_after) + "ms (from tip=200)\n"))
                << log;
        } else {
            EXPECT_FALSE(has(log, "chain suppress")) << log;
        }
        unsetenv("PSX_RB_CHAIN_SUPPRESS_TICKS");
        unsetenv("PSX_RB_CHAIN_SUPPRESS_MS");
        psx_netplay_rb_test_reread_env();
    }
}

TEST_F(RbHold, LeavingAHealEpisodeAcceptsAPlatformForkBelowTheTip) {
    struct Case {
        const char* name;
        uint32_t episode_mismatch;
        uint32_t heal_fork;
        uint32_t platform_pin;
        bool accepted;
        uint32_t fork;
    };
    const Case cases[] = {
        {"pinned below the tip", 190, 185, 150, true, 190},
        {"no episode begun: the heal's fork", 0xFFFFFFFFu, 185, 150, true, 185},
        {"pinned at the tip: no accept", 190, 185, 200, false, 0},
        {"nothing pinned: no accept", 190, 185, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rb().heal.heal_episode = true;
        rb().media.confirm_streak = 5;
        rb().episode.episode_mismatch = c.episode_mismatch;
        rb().heal.heal_fork = c.heal_fork;
        rb().media.platform_nondet = true;
        rb().media.platform_pin = c.platform_pin;
        testing::internal::CaptureStderr();
        ownership_exit_to_live(200, 200, "post-FMV heal KF", 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(rb().heal.heal_episode);
        EXPECT_EQ(rb().media.confirm_streak, 0u);
        EXPECT_EQ(has(log, "kestrix: rb §115 platform fork accepted through=200 fork=" + std::to_string(c.fork) +
                               " (heal Live past platform keep) — invent unlocked; no re-heal for this tip+1\n"),
                  c.accepted)
            << log;
        if (c.accepted) {
            EXPECT_FALSE(rb().media.platform_nondet);
            EXPECT_EQ(rb().media.platform_fork_tick, c.fork);
        }
        rb().media.platform_fork_tick = 0;
    }
}

TEST_F(RbHold, AcceptingAPlatformForkEndsEveryHealMeasure) {
    struct Case {
        const char* name;
        uint32_t through;
        uint32_t fork;
        const char* reason;
        bool platform_set;
        bool heal_set;
        uint32_t fork_tick;
        const char* text;
    };
    const Case cases[] = {
        {"everything set", 300, 290, "KF stream limit at stale tip+1", true, true, 290,
         "KF stream limit at stale tip+1"},
        {"no fork: the through tick", 300, 0, nullptr, false, true, 300, "§115 platform accept"},
        {"nothing at all: the fork tick stays", 0, 0, "r", true, false, 77, "r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rb().media.platform_fork_tick = 77;
        rb().heal.heal_kf_requested = true;
        rb().heal.heal_episode = true;
        rb().media.platform_count = 6;
        rb().media.platform_nondet = c.platform_set;
        rb().media.platform_pin = c.platform_set ? 280 : 0;
        rb().media.platform_until = c.platform_set ? 400 : 0;
        rb().heal.heal_sticky_until = c.heal_set ? 600 : 0;
        rb().heal.heal_fork = c.heal_set ? 281 : 0;
        rb().heal.heal_mismatch = 282;
        rb().heal.heal_loop = 2;
        testing::internal::CaptureStderr();
        rb_post_fmv_platform_accept(c.through, c.fork, c.reason);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string text = c.text;
        EXPECT_EQ(has(log, "kestrix: rb §114 platform nondet cleared (" + text + ")\n"), c.platform_set) << log;
        EXPECT_EQ(has(log, "kestrix: rb post-FMV heal sticky cleared (" + text + ")\n"), c.heal_set) << log;
        EXPECT_TRUE(has(log, "kestrix: rb §115 platform fork accepted through=" + std::to_string(c.through) +
                                 " fork=" + std::to_string(c.fork) + " (" + (c.reason ? c.reason : "?") +
                                 ") — invent unlocked; no re-heal for this tip+1\n"))
            << log;
        EXPECT_EQ(rb().media.platform_fork_tick, c.fork_tick);
        EXPECT_TRUE(psx_netplay_rb_platform_fork_accepted(c.fork_tick));
        EXPECT_FALSE(rb().heal.heal_kf_requested);
        EXPECT_FALSE(rb().heal.heal_episode);
        EXPECT_EQ(rb().media.platform_count, 0u);
        EXPECT_FALSE(rb().media.platform_nondet);
        EXPECT_EQ(rb().media.platform_pin, 0u);
        EXPECT_EQ(rb().media.platform_until, 0u);
        EXPECT_EQ(rb().heal.heal_sticky_until, 0u);
        EXPECT_EQ(rb().heal.heal_fork, 0u);
        EXPECT_EQ(rb().heal.heal_loop, c.heal_set ? 0u : 2u);
    }
}

TEST_F(RbHold, ARepeatedFollowRefusalIsLoggedAndSentOnce) {
    connect();
    const uint32_t epoch = (9u << 3) | 1u;
    const char* why = "behind agreed tip=160 (zombie load)";
    testing::internal::CaptureStderr();
    for (int i = 0; i < 65; ++i) follow_refuse_nack(epoch, 150, 140, 1, why);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb follow REFUSED epoch=73 load=140 — behind agreed tip=160 (zombie load)\n"), 1u)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: rb follow REFUSED (+32 similar epoch=73 load=140) — " + std::string(why) + "\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: rb follow REFUSED (+64 similar epoch=73 load=140) — " + std::string(why) + "\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "similar"), 2u) << log;
    EXPECT_EQ(count_of(log, "kestrix: rb follow NACK epoch=73 load=140 frontier="), 1u) << log;
    std::vector<rnet_msg> msgs = sent();
    ASSERT_EQ(msgs.size(), 1u) << "a pending refusal is not sent again";
    EXPECT_EQ(msgs[0].op, 0);
    EXPECT_EQ(msgs[0].arg1, epoch);
    EXPECT_EQ(msgs[0].arg2, 150u);
    EXPECT_EQ(msgs[0].arg3, 140u);
    EXPECT_EQ(msgs[0].subject_slot, 1);
    EXPECT_TRUE(rb().follow.nack_pending);
    EXPECT_EQ(rb().follow.nack_sends, 1u);
    EXPECT_EQ(rb().follow.nack_mismatch, 150u);

    // Once the resends are done, the same refusal goes out again, unlogged.
    rb().follow.nack_pending = false;
    testing::internal::CaptureStderr();
    follow_refuse_nack(epoch, 150, 140, 1, why);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "");
    EXPECT_EQ(sent().size(), 1u);

    // Another refusal reports the count still pending, and is sent and logged.
    testing::internal::CaptureStderr();
    follow_refuse_nack(epoch, 151, 141, 1, "");
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb follow REFUSED (+65 similar epoch=73 load=140)\n")) << log;
    EXPECT_FALSE(has(log, "load=141 —")) << "no reason, no line of its own: " << log;
    EXPECT_TRUE(has(log, "kestrix: rb follow NACK epoch=73 load=141 frontier=")) << log;
    msgs = sent();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].arg3, 141u);
    EXPECT_EQ(rb().follow.nack_load, 141u);
    EXPECT_EQ(rb().follow.nack_sends, 1u);
}

TEST_F(RbHold, SessionInputsReachTheHistoryAndTheBookkeepingRows) {
    PsxNetPad analog = pad(0xFFEF, 1);
    analog.a0 = 0x10;
    analog.a3 = 0xF0;
    peer_input(1, 40, analog);
    rnet_ih_entry out{};
    EXPECT_EQ(host_promote_from_session(1, 40, &out), 1);
    const rnet_ih_entry h = hist(1, 40);
    EXPECT_EQ(h.buttons, 0xFFEFu);
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.predicted, 0);
    EXPECT_EQ(h.present, 1);
    EXPECT_EQ(h.axis0, int8_t(0x10 - 128));
    EXPECT_EQ(h.axis3, 0xF0);
    EXPECT_EQ(out.tick, 40u);
    EXPECT_EQ(out.buttons, 0xFFEFu);
    peer_input(1, 39, pad(0xFFEF, 5));
    EXPECT_EQ(host_promote_from_session(1, 39, nullptr), 1);
    EXPECT_EQ(hist(1, 39).mode, 0) << "a mode above 3 reads as digital";

    const rnet_input_frame own = record(41, pad(0xFFDF, 2));
    rnet_ring_store(&session_->rings[0], &own);
    EXPECT_EQ(host_promote_from_session(0, 41, nullptr), 1) << "the local slot reads its own input";
    EXPECT_EQ(hist(0, 41).buttons, 0xFFDFu);
    EXPECT_EQ(hist(0, 41).mode, 2);

    peer_short_input(1, 42);
    EXPECT_EQ(host_promote_from_session(1, 42, nullptr), 0) << "a short record";
    EXPECT_EQ(host_promote_from_session(1, 43, nullptr), 0) << "nothing received";
    EXPECT_EQ(host_promote_from_session(-1, 40, nullptr), 0);

    EXPECT_EQ(tip_hold_peek_buttons(1, 40), 0xFFEFu);
    EXPECT_EQ(tip_hold_peek_buttons(0, 41), 0xFFDFu);
    EXPECT_EQ(tip_hold_peek_buttons(1, 42), 0x0000u) << "two bytes are enough for the buttons";
    EXPECT_EQ(tip_hold_peek_buttons(1, 43), 0xFFFFu);
    EXPECT_EQ(tip_hold_peek_buttons(-1, 40), 0xFFFFu);

    // Sealing an episode takes the received input over the history's guess.
    predicted(1, 45, 0xFFFF);
    peer_input(1, 45, pad(0xFFFB));
    episode(44, 46, RNET_RB_REPLAYING);
    rnet_ih_entry sealed{};
    ASSERT_TRUE(rnet_rb_get_sealed_frame(rb().rb, 1, 45, &sealed));
    EXPECT_EQ(sealed.buttons, 0xFFFBu);
    EXPECT_EQ(sealed.predicted, 0);
}

TEST_F(RbHold, APendingReleaseNeedsAPressedTipAndADifferentLaterInput) {
    struct Case {
        const char* name;
        bool history_at_tip;
        uint16_t at_tip;
        uint32_t differs_at;  // ticks after the tip; 0: never
        bool gap_before;      // no record the tick before the difference
        int pending;
    };
    const Case cases[] = {
        {"a later input differs", true, 0xFFEF, 2, false, 1},
        {"the reference from the wire", false, 0xFFEF, 1, false, 1},
        {"the same through the runway", true, 0xFFEF, 25, false, 0},
        {"the last runway tick differs", true, 0xFFEF, 24, false, 1},
        {"nothing pressed at the tip", true, 0xFFFF, 1, false, 0},
        {"nothing pressed on the wire at the tip", false, 0xFFFF, 1, false, 0},
        {"a gap ends the look", true, 0xFFEF, 3, true, 0},
    };
    uint32_t tip = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tip += 200;
        if (c.history_at_tip)
            confirmed(1, tip, c.at_tip);
        else
            peer_input(1, tip, pad(c.at_tip));
        for (uint32_t k = 1; k <= 26; ++k) {
            if (c.gap_before && k == c.differs_at - 1) continue;
            const bool differ = c.differs_at != 0 && k >= c.differs_at;
            peer_input(1, tip + k, pad(differ ? uint16_t(c.at_tip ^ 0x0100) : c.at_tip));
        }
        EXPECT_EQ(tip_hold_wire_pending_release(tip), c.pending);
    }
    EXPECT_EQ(tip_hold_wire_pending_release(0), 0);
    rnet_rb* own = rb().rb;
    rb().rb = nullptr;
    EXPECT_EQ(tip_hold_wire_pending_release(tip), 0);
    rb().rb = own;
}

}  // namespace netplay_rb_hold_test
