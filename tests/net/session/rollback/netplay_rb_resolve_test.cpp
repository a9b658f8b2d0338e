// How far the peers agree and what follows a matching POST: the peers'
// RESOLVED ticks per seat, the gate they put on rewinds with its 500 ms
// escape, our own announcements, the agreed watermark moved up by hash
// confirmation, and the choice between live play, tip hold and the next
// chained span. Announcements travel between two real sessions on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_resolve_test {

using rb_match_fixture::count_of;
using rb_match_fixture::has;

const char* const kChainEnv[] = {"PSX_RB_CHAIN_MIN_AHEAD", "PSX_RB_CHAIN_MAX_HOPS", "PSX_RB_CHAIN_MAX_TICKS"};

class RbResolve : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        for (const char* name : kChainEnv) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
    }
    void TearDown() override {
        for (const char* name : kChainEnv) unsetenv(name);
        psx_netplay_rb_test_reread_env();
        drop_episode();
        drop_pair();
        g_np_side.peer_seat_mask = 0;
        RbMatch::TearDown();
    }

    // An episode of our own at load..target, verifying; the driver's own
    // bookkeeping comes back at TearDown.
    void verifying_episode(uint32_t load, uint32_t target, uint32_t epoch = 3u << 3) {
        drop_episode();
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = 24;
        config.light_tip_max_depth = 24;
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(epoch, load, target);
        episode_ = rb_match_fixture::begin_sealed(config, rb_match_fixture::released_rows_host(), d);
        ASSERT_NE(episode_, nullptr);
        rnet_rb_set_phase(episode_, RNET_RB_VERIFYING);
        own_rb_ = rb().rb;
        rb().rb = episode_;
    }
    void drop_episode() {
        if (!episode_) return;
        rb().rb = own_rb_;
        rnet_rb_destroy(episode_);
        episode_ = nullptr;
    }

    // Every slot's input confirmed for ticks first..last.
    void confirm_inputs(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t)
            for (int slot = 0; slot < 2; ++slot) {
                rnet_ih_entry e{};
                const PsxNetPad p = rb_match_fixture::pad(0xFFFF);
                netplay_ih_pad_to_frame(&p, t, 0, &e);
                rnet_ih_put(&g_np.history, slot, &e);
            }
    }
    void hold_snaps(std::initializer_list<uint32_t> ticks) {
        for (uint32_t t : ticks) ASSERT_TRUE(rbe_snap_ring_store(rb().ring, t, static_cast<uint8_t*>(std::malloc(1)), 1));
    }

    rnet_rb* episode_ = nullptr;
    rnet_rb* own_rb_ = nullptr;
};

TEST_F(RbResolve, PeerResolvedIsTheLowestOverThePeerSeats) {
    struct Announce {
        int seat;
        uint32_t tick;
    };
    struct Case {
        const char* name;
        uint32_t mask;
        std::vector<Announce> announces;
        uint32_t want;
    };
    const Case cases[] = {
        {"two seats announcing 100 and 90", 0x6, {{1, 100}, {2, 90}}, 90},
        {"a seat not heard from keeps it unknown", 0x6, {{1, 100}}, 0},
        {"a seat outside the mask among two peers is dropped", 0x6, {{1, 100}, {2, 90}, {5, 200}, {2, 95}}, 95},
        {"the only peer takes a sender it does not know", 0x2, {{7, 80}}, 80},
        {"the only peer takes a sender of no seat", 0x2, {{-1, 50}}, 50},
        {"a single peer seat above the table is ignored", 1u << 20, {{3, 70}}, 0},
        {"without peer seats the tick stands as given", 0x0, {{3, 70}}, 70},
        {"a lower announcement never lowers it", 0x2, {{1, 100}, {1, 60}}, 100},
        {"a tick of 0 is nothing", 0x2, {{1, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rb().resolve.peer_resolved = 0;
        for (uint32_t& v : rb().resolve.peer_resolved_by_seat) v = 0;
        g_np_side.peer_seat_mask = c.mask;
        for (const Announce& a : c.announces) apply_peer_resolved(a.seat, a.tick);
        EXPECT_EQ(rb().resolve.peer_resolved, c.want);
    }
}

TEST_F(RbResolve, ARiseFeedsTheBookkeepingAndReopensTheGate) {
    rb().resolve.resolved_stall_forced = true;
    rb().resolve.resolved_stall_since_ms = 77;
    rb().resolve.resolved_gate_latched = true;
    apply_peer_resolved(1, 100);
    EXPECT_EQ(rnet_rb_resolved_through(rb().rb), 100u);
    EXPECT_FALSE(rb().resolve.resolved_stall_forced);
    EXPECT_EQ(rb().resolve.resolved_stall_since_ms, 0u);
    EXPECT_FALSE(rb().resolve.resolved_gate_latched);

    // No rise: the gate's state stays.
    rb().resolve.resolved_stall_forced = true;
    apply_peer_resolved(1, 100);
    EXPECT_TRUE(rb().resolve.resolved_stall_forced);
}

TEST_F(RbResolve, APeerResolvedPastOurPostedTipEntersTipHold) {
    struct Case {
        const char* name;
        bool post_sent;
        uint32_t post_tip;
        uint32_t resolved;
        bool holds;
    };
    const Case cases[] = {
        {"resolved at the posted tip", true, 110, 110, true},
        {"resolved beyond it", true, 110, 130, true},
        {"resolved short of it", true, 110, 109, false},
        {"no POST sent", false, 110, 130, false},
        {"no POST tip", true, 0, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        verifying_episode(100, 110);
        rb().resolve.peer_resolved = 0;
        rb().resolve.peer_resolved_by_seat[1] = 0;
        rb().post.post_sent = c.post_sent;
        rb().post.post_tip = c.post_tip;
        testing::internal::CaptureStderr();
        apply_peer_resolved(1, c.resolved);
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string line = "kestrix: rb verify accept peer RESOLVED tip=" + std::to_string(c.resolved) +
                                 " (local_post=110 — POST may have been lost)\n";
        EXPECT_EQ(has(log, line), c.holds) << log;
        EXPECT_EQ(psx_netplay_rb_tip_holding(), c.holds ? 1 : 0);
    }
}

TEST_F(RbResolve, TheGateWaitsFiveHundredMillisecondsThenGivesWayOnce) {
    rb().resolve.peer_resolved = 100;
    rb_match_fixture::s_clock_ms = 10000;
    std::string log;
    auto blocks = [&](uint32_t load) {
        testing::internal::CaptureStderr();
        const bool b = peer_resolved_gate_blocks(load);
        log += testing::internal::GetCapturedStderr();
        return b;
    };
    EXPECT_FALSE(blocks(100)) << "the peers resolved the load";
    EXPECT_TRUE(blocks(120));
    EXPECT_EQ(rb().resolve.resolved_stall_since_ms, 10000u);
    rb_match_fixture::s_clock_ms = 10499;
    EXPECT_TRUE(blocks(120));
    rb_match_fixture::s_clock_ms = 10500;
    EXPECT_FALSE(blocks(120));
    rb_match_fixture::s_clock_ms = 12000;
    EXPECT_FALSE(blocks(120));
    EXPECT_FALSE(blocks(130));
    EXPECT_EQ(count_of(log,
                       "kestrix: rb peer RESOLVED stall force — waited 500 ms want=120 peer=100 (open begin; NACK "
                       "recoverable)\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "stall force"), 1u) << log;

    // A rise below the load starts a fresh wait.
    apply_peer_resolved(1, 110);
    EXPECT_TRUE(blocks(120));
    EXPECT_EQ(rb().resolve.resolved_stall_since_ms, 12000u);
}

TEST_F(RbResolve, ALatchedGateHoldsUntilThePeersReachTheLoad) {
    rb().resolve.peer_resolved = 100;
    rb().resolve.resolved_gate_latched = true;
    rb_match_fixture::s_clock_ms = 10000;
    EXPECT_TRUE(peer_resolved_gate_blocks(120));
    rb_match_fixture::s_clock_ms = 60000;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(peer_resolved_gate_blocks(120));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(peer_resolved_gate_blocks(90));
    EXPECT_FALSE(rb().resolve.resolved_gate_latched);

    // Nothing announced yet: nothing to wait for; a clock at 0 still marks
    // the wait as running.
    rb().resolve.peer_resolved = 0;
    EXPECT_FALSE(peer_resolved_gate_blocks(120));
    rb().resolve.peer_resolved = 100;
    rb_match_fixture::s_clock_ms = 0;
    EXPECT_TRUE(peer_resolved_gate_blocks(120));
    EXPECT_EQ(rb().resolve.resolved_stall_since_ms, 1u);
}

TEST_F(RbResolve, TheHashConfirmedTickIsProvableOnlyWhenConfirmed) {
    EXPECT_EQ(hc_provable_through(), 0u) << "nothing confirmed yet";
    confirm_through(70);
    EXPECT_EQ(hc_provable_through(), 70u);
    rb().binding.hc = nullptr;
    EXPECT_EQ(hc_provable_through(), 0u);
}

TEST_F(RbResolve, AnAnnouncementGoesOutThreeTimes) {
    connect();
    const int before = heard();
    clock_->ms = 9000;
    rb().resolve.peer_resolved = 50;
    rb().resolve.resolved_stall_forced = true;
    rb().resolve.resolved_stall_since_ms = 8000;
    advertise_agreed_resolved(64);
    EXPECT_EQ(heard() - before, 3);
    uint32_t got = 0;
    ASSERT_EQ(rnet_session_take_rb_resolved(peer_->s, &got), 1);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(rb().resolve.advertised_resolved, 64u);
    EXPECT_EQ(rb().resolve.advertise_ms, 9000u);
    EXPECT_EQ(rnet_rb_resolved_through(rb().rb), 64u);
    EXPECT_FALSE(rb().resolve.resolved_stall_forced) << "our rise above the peers reopens the gate's wait";
    EXPECT_EQ(rb().resolve.resolved_stall_since_ms, 0u);

    // Repeating the same tick leaves the gate alone; 0 announces nothing.
    rb().resolve.resolved_stall_forced = true;
    const int mid = heard();
    advertise_agreed_resolved(64);
    advertise_agreed_resolved(0);
    EXPECT_EQ(heard() - mid, 3);
    EXPECT_TRUE(rb().resolve.resolved_stall_forced);
}

TEST_F(RbResolve, WithoutASessionOnlyTheBookkeepingHearsIt) {
    g_np.session = nullptr;
    advertise_agreed_resolved(40);
    EXPECT_EQ(rnet_rb_resolved_through(rb().rb), 40u);
    EXPECT_EQ(rb().resolve.advertised_resolved, 0u);
    EXPECT_EQ(rb().resolve.advertise_ms, 0u);
    g_np.session = session_;
}

TEST_F(RbResolve, HashConfirmationAdvancesTheAgreedWatermarkToASharedSnapshot) {
    connect();
    rbe_snap_ring_clear(rb().ring);
    hold_snaps({48, 64});
    confirm_through(70);
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 32;
    rb().commit.last_commit_through = 32;
    rb().commit.fork_cap = 60;
    clock_->ms = 20000;
    const int before = heard();
    testing::internal::CaptureStderr();
    EXPECT_EQ(advance_agreed_watermark_from_hc(0), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb agreed ADVANCE 32→64 (hc=70 live confirm)\n")) << log;
    EXPECT_TRUE(has(log, "kestrix: rb fork cap 60 retired (agreed 64 live confirm)\n")) << log;
    EXPECT_EQ(rb().commit.agreed, 64u);
    EXPECT_EQ(rb().commit.last_commit_through, 64u);
    EXPECT_EQ(rb().commit.fork_cap, 0u);
    EXPECT_EQ(heard() - before, 3) << "RB_RESOLVED (64) three times";
    uint32_t got = 0;
    ASSERT_EQ(rnet_session_take_rb_resolved(peer_->s, &got), 1);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(advance_agreed_watermark_from_hc(0), 0) << "nothing newer to reach";
}

// An episode that fails before anything was agreed caps later loads below
// its load; the first hash-confirmed snapshot becomes the watermark and
// lifts that cap, or every later episode would find no confirmed snapshot.
TEST_F(RbResolve, WithNothingAgreedYetHashConfirmationSetsTheFirstWatermarkAndLiftsTheForkCap) {
    connect();
    rbe_snap_ring_clear(rb().ring);
    hold_snaps({48, 64});
    confirm_through(70);
    rb().commit.agreed_valid = false;
    rb().commit.agreed = 0;
    rb().commit.last_commit_through = 0;
    rb().commit.fork_cap = 32;
    clock_->ms = 20000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(advance_agreed_watermark_from_hc(0), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "kestrix: rb agreed ADVANCE 0→64 (hc=70 live confirm)\n")) << log;
    EXPECT_TRUE(has(log, "kestrix: rb fork cap 32 retired (agreed 64 live confirm)\n")) << log;
    EXPECT_TRUE(rb().commit.agreed_valid);
    EXPECT_EQ(rb().commit.agreed, 64u);
    EXPECT_EQ(rb().commit.fork_cap, 0u);

    // Nothing confirmed yet: no watermark.
    rb().commit.agreed_valid = false;
    rb().commit.agreed = 0;
    rnet_hc_reset(&g_np.hc);
    EXPECT_EQ(advance_agreed_watermark_from_hc(0), 0);
    EXPECT_FALSE(rb().commit.agreed_valid);
}

TEST_F(RbResolve, TheWatermarkMovesOnlyBetweenEpisodesAndOntoTheGrid) {
    struct Case {
        const char* name;
        std::vector<uint32_t> snaps;
        uint32_t confirmed;  // 0: no confirmation
        uint32_t agreed;
        int state;  // 0 plain, 1 episode, 2 load pending, 3 resume pending, 4 realign, 5 recent commit,
                    // 6 commit in the future, 7 agreed not valid, 8 no hash confirmation bound
        uint32_t want;
    };
    const Case cases[] = {
        {"plain", {48, 64}, 70, 32, 0, 64},
        {"confirmation short of the newest snapshot", {48, 64}, 60, 32, 0, 48},
        {"off-grid snapshots only", {50, 66}, 70, 32, 0, 32},
        {"confirmation not past the watermark", {48, 64}, 40, 48, 0, 48},
        {"nothing newer than the watermark held", {16, 32}, 70, 32, 0, 32},
        {"an episode runs", {48, 64}, 70, 32, 1, 32},
        {"a load waits", {48, 64}, 70, 32, 2, 32},
        {"a resume waits", {48, 64}, 70, 32, 3, 32},
        {"a realignment waits", {48, 64}, 70, 32, 4, 32},
        {"a tip-hold commit 299 ms ago", {48, 64}, 70, 32, 5, 32},
        {"a commit stamped in the future", {48, 64}, 70, 32, 6, 32},
        {"no agreed watermark yet", {48, 64}, 70, 32, 7, 64},
        {"no hash confirmation", {48, 64}, 70, 32, 8, 32},
        {"an empty ring", {}, 70, 32, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drop_episode();
        rbe_snap_ring_clear(rb().ring);
        for (uint32_t t : c.snaps) hold_snaps({t});
        rnet_hc_reset(&g_np.hc);
        if (c.confirmed) confirm_through(c.confirmed);
        rb().binding.hc = c.state == 8 ? nullptr : &g_np.hc;
        rb().commit.agreed_valid = c.state != 7;
        rb().commit.agreed = c.agreed;
        rb().commit.last_commit_through = c.agreed;
        rb().pending.load_pending = c.state == 2;
        rb().pending.resume_pending = c.state == 3;
        rb().pending.realign_load = c.state == 4;
        rb_match_fixture::s_clock_ms = 20000;
        rb().commit.commit_ms = c.state == 5 ? 19701 : c.state == 6 ? 20001 : 0;
        if (c.state == 1) verifying_episode(16, 24);
        testing::internal::CaptureStderr();
        advance_agreed_watermark_from_hc(0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rb().commit.agreed, c.want);
    }
    rb().binding.hc = &g_np.hc;
    rb().pending.load_pending = rb().pending.resume_pending = rb().pending.realign_load = false;
    rb().commit.commit_ms = 0;
}

TEST_F(RbResolve, DenseSnapshotsAdvanceToAnyConfirmedTick) {
    setenv("PSX_NET_SNAP_INTERVAL", "1", 1);
    psx_netplay_rb_test_reread_env();
    rbe_snap_ring_clear(rb().ring);
    hold_snaps({50, 66, 75});
    confirm_through(70);
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 32;
    testing::internal::CaptureStderr();
    EXPECT_EQ(advance_agreed_watermark_from_hc(0), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rb().commit.agreed, 66u);
    unsetenv("PSX_NET_SNAP_INTERVAL");
}

// After matching POSTs at tip 200: what the confirmed frontier, the lead,
// the chain budgets and the suppression decide.
TEST_F(RbResolve, AfterMatchingPostsTheFrontierDecidesWhoCarriesOn) {
    enum Outcome { kChain, kHold, kLive, kBudget, kSuppress, kLight, kHeal };
    struct Case {
        const char* name;
        uint32_t frontier;
        const char* min_ahead_env;
        const char* max_hops_env;
        const char* max_ticks_env;
        int32_t input_delay;
        uint32_t hops, origin;
        uint32_t suppress_tick;
        uint64_t suppress_ms;
        bool light, heal;
        Outcome want;
        const char* line;  // the decision's line, "" for a chained span
    };
    const Case cases[] = {
        {"frontier 210 chains", 210, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kChain, ""},
        {"frontier 204 goes live", 204, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kLive,
         "kestrix: rb ownership final tip=200 frontier=204 min_ahead=6 → Live (confirmed ahead)\n"},
        {"frontier 206 is not far enough", 206, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kLive,
         "kestrix: rb ownership final tip=200 frontier=206 min_ahead=6 → Live (confirmed ahead)\n"},
        {"frontier 207 chains", 207, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kChain, ""},
        {"frontier 200 holds at the tip", 200, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kHold,
         "kestrix: rb ownership final tip=200 frontier=200 min_ahead=6 → tip-hold\n"},
        {"a lead of 2 chains at 204", 204, "2", nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kChain, ""},
        {"a lead of 0 is out of range", 204, "0", nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kLive,
         "kestrix: rb ownership final tip=200 frontier=204 min_ahead=6 → Live (confirmed ahead)\n"},
        {"a lead of 65 is out of range", 210, "65", nullptr, nullptr, 0, 0, 0, 0, 0, false, false, kChain, ""},
        {"an input delay of 10 wants 9 ahead", 208, nullptr, nullptr, nullptr, 10, 0, 0, 0, 0, false, false, kLive,
         "kestrix: rb ownership final tip=200 frontier=208 min_ahead=9 → Live (confirmed ahead)\n"},
        {"an input delay of 7 keeps 6", 207, nullptr, nullptr, nullptr, 7, 0, 0, 0, 0, false, false, kChain, ""},
        {"one hop allowed, one taken", 210, nullptr, "1", nullptr, 0, 1, 190, 0, 0, false, false, kBudget,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=1 span=10 (max_hops=1 max_ticks=48) → Live\n"},
        {"one hop allowed, none taken", 210, nullptr, "1", nullptr, 0, 0, 0, 0, 0, false, false, kChain, ""},
        {"hops without limit", 210, nullptr, "0", nullptr, 0, 9, 190, 0, 0, false, false, kChain, ""},
        {"two hops by default", 210, nullptr, nullptr, nullptr, 0, 2, 190, 0, 0, false, false, kBudget,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=2 span=10 (max_hops=2 max_ticks=48) → Live\n"},
        {"48 ticks spent", 210, nullptr, nullptr, nullptr, 0, 1, 152, 0, 0, false, false, kBudget,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=1 span=48 (max_hops=2 max_ticks=48) → Live\n"},
        {"47 ticks spent", 210, nullptr, nullptr, nullptr, 0, 1, 153, 0, 0, false, false, kChain, ""},
        {"a tick budget of 5", 210, nullptr, nullptr, "5", 0, 1, 195, 0, 0, false, false, kBudget,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=1 span=5 (max_hops=2 max_ticks=5) → Live\n"},
        {"suppressed until tip 248", 210, nullptr, nullptr, nullptr, 0, 0, 0, 248, 0, false, false, kSuppress,
         "kestrix: rb ownership chain SUPPRESS tip=200 frontier=210 min_ahead=6 (until_tip=248) → Live\n"},
        {"the suppressed tip reached", 210, nullptr, nullptr, nullptr, 0, 0, 0, 200, 0, false, false, kChain, ""},
        {"suppressed for 1 ms more", 210, nullptr, nullptr, nullptr, 0, 0, 0, 0, 30001, false, false, kSuppress,
         "kestrix: rb ownership chain SUPPRESS tip=200 frontier=210 min_ahead=6 (until_tip=0) → Live\n"},
        {"the suppression time reached", 210, nullptr, nullptr, nullptr, 0, 0, 0, 0, 30000, false, false, kChain,
         ""},
        {"a peer-ahead light episode", 210, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, true, false, kLight,
         "kestrix: rb peer-ahead light tip=200 frontier=210 → Live (no ownership chain)\n"},
        {"a heal episode", 200, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, false, true, kHeal,
         "kestrix: rb post-FMV heal KF tip=200 frontier=200 → Live (no ownership chain)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        verifying_episode(190, 200);
        rnet_ih_reset(&g_np.history, 2);
        if (c.frontier > 200) confirm_inputs(201, c.frontier);
        const std::pair<const char*, const char*> env[] = {{kChainEnv[0], c.min_ahead_env},
                                                           {kChainEnv[1], c.max_hops_env},
                                                           {kChainEnv[2], c.max_ticks_env}};
        for (const auto& e : env) {
            if (e.second)
                setenv(e.first, e.second, 1);
            else
                unsetenv(e.first);
        }
        psx_netplay_rb_test_reread_env();
        g_np.input_delay = c.input_delay;
        rb().chain.chain_hops = c.hops;
        rb().chain.chain_origin = c.origin;
        rb().chain.chain_suppress_until_tick = c.suppress_tick;
        rb().chain.chain_suppress_until_ms = c.suppress_ms;
        rb().episode.peer_ahead_light = c.light;
        rb().heal.heal_episode = c.heal;
        rb().commit.ownership_target = 230;
        rb_match_fixture::s_clock_ms = 30000;

        testing::internal::CaptureStderr();
        ownership_on_post_match(200);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.want == kChain) {
            EXPECT_FALSE(has(log, "ownership final")) << log;
            EXPECT_FALSE(has(log, "BUDGET")) << log;
            EXPECT_FALSE(has(log, "SUPPRESS")) << log;
            EXPECT_FALSE(has(log, "kestrix: rb ownership Live")) << log;
        } else {
            EXPECT_TRUE(has(log, c.line)) << log;
        }
        EXPECT_EQ(psx_netplay_rb_tip_holding(), c.want == kHold ? 1 : 0);
        if (c.want == kHold) {
            EXPECT_EQ(rb().commit.ownership_target, 0u);
            EXPECT_EQ(rb().chain.chain_hops, 0u);
            EXPECT_EQ(rb().chain.chain_origin, 0u);
        }
        if (c.want == kLight) {
            EXPECT_FALSE(rb().episode.peer_ahead_light);
        }
        // A reached suppression is forgotten; a running one stays.
        if (c.suppress_tick) {
            EXPECT_EQ(rb().chain.chain_suppress_until_tick, c.want == kSuppress ? c.suppress_tick : 0u);
        }
        if (c.suppress_ms) {
            EXPECT_EQ(rb().chain.chain_suppress_until_ms, c.want == kSuppress ? c.suppress_ms : 0u);
        }
    }
    g_np.input_delay = 0;
    rb().heal.heal_episode = false;
}

TEST_F(RbResolve, HoldingAtTheTipDropsAStashedBeginOfThisEpochOnly) {
    struct Case {
        const char* name;
        uint32_t stash_epoch;
        bool kept;
    };
    const Case cases[] = {
        {"this epoch", 3u << 3, false},
        {"another epoch", 4u << 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        verifying_episode(190, 200, 3u << 3);
        rnet_ih_reset(&g_np.history, 2);
        rb().episode.stash_begin_pending = true;
        rb().episode.stash_begin_logged = true;
        rb().episode.stash_begin_epoch = c.stash_epoch;
        testing::internal::CaptureStderr();
        ownership_on_post_match(200);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rb().episode.stash_begin_pending, c.kept);
        EXPECT_EQ(rb().episode.stash_begin_logged, c.kept);
    }
}

TEST_F(RbResolve, OneHopThenTheBudgetLine) {
    setenv("PSX_RB_CHAIN_MAX_HOPS", "1", 1);
    psx_netplay_rb_test_reread_env();
    verifying_episode(190, 200);
    rnet_ih_reset(&g_np.history, 2);
    confirm_inputs(201, 230);
    testing::internal::CaptureStderr();
    ownership_on_post_match(200);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(has(log, "BUDGET")) << log;
    // The span the hop opened has been verified at 210.
    rb().chain.chain_hops = 1;
    rb().chain.chain_origin = 200;
    verifying_episode(200, 210);
    testing::internal::CaptureStderr();
    ownership_on_post_match(210);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log,
                    "kestrix: rb ownership chain BUDGET tip=210 frontier=230 hops=1 span=10 (max_hops=1 max_ticks=48) "
                    "→ Live\n"))
        << log;
}

TEST_F(RbResolve, WhileMediaPlaysTheChainBudgetsShrink) {
    struct Case {
        const char* name;
        const char* max_hops_env;
        uint32_t hops, origin;
        const char* line;  // "" for a chained span
    };
    const Case cases[] = {
        {"a first hop", nullptr, 0, 0, ""},
        {"one hop is the budget", nullptr, 1, 190,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=1 span=10 (max_hops=1 max_ticks=8) → Live\n"},
        {"eight ticks are the budget", nullptr, 0, 192,
         "kestrix: rb ownership chain BUDGET tip=200 frontier=210 hops=0 span=8 (max_hops=1 max_ticks=8) → Live\n"},
        {"a hop budget set outright", "3", 1, 195, ""},
    };
    gpu_write_gp1(0x08000010u);  // 24-bit display
    ASSERT_TRUE(rb_fmv_media_active());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        verifying_episode(190, 200);
        rnet_ih_reset(&g_np.history, 2);
        confirm_inputs(201, 210);
        if (c.max_hops_env)
            setenv("PSX_RB_CHAIN_MAX_HOPS", c.max_hops_env, 1);
        else
            unsetenv("PSX_RB_CHAIN_MAX_HOPS");
        psx_netplay_rb_test_reread_env();
        rb().chain.chain_hops = c.hops;
        rb().chain.chain_origin = c.origin;
        // A budget exit suppresses the next chain; each case starts without.
        rb().chain.chain_suppress_until_tick = 0;
        rb().chain.chain_suppress_until_ms = 0;
        testing::internal::CaptureStderr();
        ownership_on_post_match(200);
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.line[0])
            EXPECT_TRUE(has(log, c.line)) << log;
        else
            EXPECT_FALSE(has(log, "BUDGET")) << log;
    }
    gpu_write_gp1(0x08000000u);
}

}  // namespace netplay_rb_resolve_test
