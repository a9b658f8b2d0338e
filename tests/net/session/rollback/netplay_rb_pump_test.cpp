// The rollback pump's intake: a second session on 127.0.0.1 sends the
// RB_* messages a peer would, the driver's session receives them, and one
// pump acts on them — aborts, follow refusals, stashes, POSTs, the host's
// media keyframe — plus the realignment onto a peer's abort tick and the
// wire-hole search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_pump_test {

using rb_match_fixture::count_of;

constexpr uint32_t kEpoch = 4u << 3;

class RbPump : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
        connect();
        rnet_session_set_sim_tick(host_->s, 200);
    }
    void TearDown() override {
        g_np_side.peer_seat_mask = 0;
        g_np_side.content = NetplayContentAgreement{};
        drop_pair();
        for (PsxNetplayRbSealStash& e : g_stash_seal_rows) e = PsxNetplayRbSealStash{};
        RbMatch::TearDown();
    }

    void begin(uint32_t load, uint32_t target, uint32_t phase, bool from_peer = false) {
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(kEpoch, load, target, !from_peer);
        rnet_rb_begin_episode(rb().rb, &d);
        rnet_rb_set_phase(rb().rb, phase);
    }
    void snap(uint32_t tick) {
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, tick, &machine_.cpu, words_[0], words_[1]), 1);
    }
    void sim(uint32_t t) { rnet_session_set_sim_tick(host_->s, t); }
    uint32_t live() { return rnet_session_sim_tick(host_->s); }

    // What the peer sends.
    void sync(uint8_t op, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint8_t slot = 1, uint8_t flags = 0) {
        ASSERT_EQ(rnet_session_send_rb_sync(peer_->s, a1, a2, a3, a4, slot, op, flags), 0);
    }
    void abort_msg(uint32_t epoch, uint32_t cls, uint32_t realign) { sync(2, epoch, cls, realign, 0); }
    void nack(uint32_t epoch, uint32_t floor, uint32_t frontier) { sync(0, epoch, floor + 1, floor, frontier); }

    // The driver's session takes what arrived; one pump acts on it.
    std::string pump() {
        for (int i = 0; i < 10; ++i) {
            rnet_session_wait_recv(host_->s, 5);
            rnet_session_pump(host_->s);
        }
        return rb_match_fixture::stderr_of([&] { psx_netplay_rb_pump(); });
    }
    // The newest RB_SYNC the peer heard from the driver: words and op.
    bool heard_sync(uint32_t* a, uint8_t* op) {
        for (int i = 0; i < 10; ++i) {
            rnet_session_wait_recv(peer_->s, 5);
            rnet_session_pump(peer_->s);
        }
        bool any = false;
        uint8_t subject = 0, flags = 0;
        while (rnet_session_take_rb_sync(peer_->s, &a[0], &a[1], &a[2], &a[3], &subject, op, &flags)) any = true;
        return any;
    }
    // Every RB_SYNC the peer heard from the driver, oldest first.
    struct Heard {
        uint32_t a[4];
        uint8_t op;
    };
    std::vector<Heard> heard_all() {
        for (int i = 0; i < 10; ++i) {
            rnet_session_wait_recv(peer_->s, 5);
            rnet_session_pump(peer_->s);
        }
        std::vector<Heard> out;
        Heard h{};
        uint8_t subject = 0, flags = 0;
        while (rnet_session_take_rb_sync(peer_->s, &h.a[0], &h.a[1], &h.a[2], &h.a[3], &subject, &h.op, &flags))
            out.push_back(h);
        return out;
    }
    // The peer's input at a sim tick, as the driver's session stores it.
    void remote_input(uint32_t n) {
        const rnet_input_frame f = rb_match_fixture::record(np_sched_wire_for_sim(n), rb_match_fixture::pad(0xFFFF));
        rnet_ring_store(&host_->s->rings[2], &f);
    }
};

TEST_F(RbPump, APeerAbortIsActedOnOnceAndItsClassSetsTheCooldown) {
    const struct {
        const char* name;
        bool running;
        uint32_t cls;
        uint32_t cooldown_before;
        uint32_t cooldown_after;
        const char* line;
    } cases[] = {
        {"running class 3", true, 3, 0, 290,
         "kestrix: rb rewind cooldown until sim=290 (peer abort epoch=32 class=3)\n"},
        {"running class 2", true, 2, 0, 248,
         "kestrix: rb rewind cooldown until sim=248 (peer abort epoch=32 class=2)\n"},
        {"running class 1", true, 1, 0, 224,
         "kestrix: rb rewind cooldown until sim=224 (peer abort epoch=32 class=1)\n"},
        {"running class 0", true, 0, 400, 0, "kestrix: rb rewind cooldown cleared (peer abort epoch=32 class=0)\n"},
        {"idle class 3", false, 3, 0, 290, "kestrix: rb rewind cooldown until sim=290 (peer abort (idle) epoch=32 "
                                           "class=3)\n"},
        {"idle class 1", false, 1, 0, 0, nullptr},
        {"a lower raise keeps the cooldown", true, 1, 500, 500, "kestrix: rb rewind cooldown until sim=500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rb().aborts.last_peer_abort_epoch = 0xFFFFFFFFu;
        rb().aborts.cooldown_until = c.cooldown_before;
        rb().aborts.abort_streak = 0;
        sim(200);
        if (c.running) begin(100, 110, RNET_RB_AWAIT_BASELINE);
        // Its three copies arrive over three pump passes.
        std::string log;
        for (int i = 0; i < 3; ++i) {
            abort_msg(kEpoch, c.cls, 0);
            log += pump();
        }
        EXPECT_EQ(rb().aborts.cooldown_until, c.cooldown_after) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        if (c.line) {
            EXPECT_EQ(count_of(log, c.line), 1u) << log;
        } else {
            EXPECT_EQ(log.find("cooldown"), std::string::npos) << log;
        }
        EXPECT_EQ(count_of(log, "kestrix: rb episode ABORT — peer abort"), c.running ? 1u : 0u) << log;
        // The peer's abort is not echoed back.
        uint32_t a[4] = {};
        uint8_t op = 9;
        EXPECT_FALSE(heard_sync(a, &op));
    }
    // Class 2 counts as a second failure at least.
    rb().aborts.last_peer_abort_epoch = 0xFFFFFFFFu;
    rb().aborts.abort_streak = 0;
    begin(100, 110, RNET_RB_AWAIT_BASELINE);
    abort_msg(kEpoch, 2, 0);
    pump();
    EXPECT_EQ(rb().aborts.abort_streak, 2u);
}

TEST_F(RbPump, APeerAbortOfARunningEpisodeRealignsToItsTick) {
    snap(90);
    snap(100);
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 100;
    sim(200);
    begin(100, 110, RNET_RB_REPLAYING);
    rb().load.episode_load_applied = true;
    abort_msg(kEpoch, 1, 95);
    const std::string log = pump();
    EXPECT_NE(log.find("kestrix: rb peer abort realign honor 95 (snap=90, agreed was 100 — unilateral tip rolled "
                       "back)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb realign queued tick=90 → sim=91 pin=0 (peer abort epoch=32 class=1)\n"),
              std::string::npos)
        << log;
    // The honoured tick is withdrawn again down to the snapshot the realignment
    // loads: nothing after 90 stays agreed, and the newer snapshot goes.
    EXPECT_NE(log.find("kestrix: rb realign evidence clamp tick=90 (snaps_dropped=1)\n"), std::string::npos) << log;
    EXPECT_EQ(rb().commit.agreed, 90u) << log;
    EXPECT_EQ(rb().commit.last_commit_through, 90u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(rb().ring), 90u);
    EXPECT_EQ(live(), 91u);
    EXPECT_TRUE(rb().pending.realign_load);
}

// A peer's abort that the frame finish's pump takes rewinds the live
// frame onto the realignment snapshot: the frame's own tick is neither
// snapped nor advanced past, so the tick after the snapshot runs next with
// its own inputs, as on the peer that realigned from its admission. The
// ports hold those inputs at once, not the thrown-away frame's.
TEST_F(RbPump, APeerAbortTakenAtTheFrameFinishResumesRightAfterTheSnapshot) {
    const struct {
        const char* name;
        bool holding;  // the tip hold of an episode whose load was applied
        uint32_t live, realign;
        const char* line;
    } cases[] = {
        {"idle, live far ahead", false, 178, 80, "kestrix: rb peer abort realign live-ahead 80 (snap=80 live=178)\n"},
        {"tip hold, live one past", true, 81, 80, "kestrix: rb peer abort realign follow 80 (snap=80)\n"},
    };
    CPUState at_snap = machine_.cpu;
    at_snap.pc = 0x80010000u;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, c.realign, &at_snap, words_[0], words_[1]), 1);
        rb().aborts.last_peer_abort_epoch = 0xFFFFFFFFu;
        rb().pending.resume_pending = false;
        sim(c.live);
        if (c.holding) {
            begin(c.realign - 10, c.realign, RNET_RB_TIP_HOLD);
            rb().load.episode_load_applied = true;
        }
        abort_msg(kEpoch, c.holding ? 1 : 0, c.realign);
        for (int i = 0; i < 10; ++i) {
            rnet_session_wait_recv(host_->s, 5);
            rnet_session_pump(host_->s);
        }
        rb().binding.publish_hist = np_publish_hist_sio;
        for (int slot : {0, 1}) {
            predicted(slot, c.realign + 1, 0xEF7F);
            sio_set_pad_state_slot(slot, 0x7FDF);
        }
        g_np.admitted = 1;
        const std::string log = rb_match_fixture::stderr_of([] { psx_netplay_finish_frame(); });
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        for (int port : {0, 1}) EXPECT_EQ(sio_get_pad_buttons_slot(port), 0xEF7F) << "port " << port;
        EXPECT_NE(log.find("kestrix: rb realign applied tick=" + std::to_string(c.realign) + " pc=0x80010000 "),
                  std::string::npos)
            << log;
        EXPECT_EQ(live(), c.realign + 1) << log;
        EXPECT_EQ(rbe_snap_ring_newest_tick(rb().ring), c.realign) << "the thrown-away frame left no snapshot";
        EXPECT_TRUE(rb().pending.resume_pending);
    }
}

TEST_F(RbPump, HonoringAPeerAbortTick) {
    const struct {
        const char* name;
        uint32_t tick;
        bool applied;
        uint32_t live;
        uint32_t fork_cap;
        bool result;
        uint32_t realigned;  // 0: none queued
        const char* line;
    } cases[] = {
        {"no tick", 0, true, 200, 0, false, 0, nullptr},
        {"cap of one", 95, true, 200, 1, false, 0, nullptr},
        {"nothing held at or below", 85, true, 200, 0, false, 0, nullptr},
        {"applied follows", 95, true, 200, 0, true, 90, "kestrix: rb peer abort realign follow 95 (snap=90)\n"},
        {"below the fork cap", 120, true, 200, 100, true, 90, "kestrix: rb peer abort realign follow 120 (snap=90)\n"},
        {"live ahead", 95, false, 200, 0, true, 90,
         "kestrix: rb peer abort realign live-ahead 95 (snap=90 live=200)\n"},
        {"live at the snapshot", 95, false, 91, 0, false, 0, nullptr},
    };
    snap(90);
    snap(110);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rb().commit.fork_cap = c.fork_cap;
        rb().pending.realign_load = false;
        rb().pending.load_pending = false;
        sim(c.live);
        testing::internal::CaptureStderr();
        const bool got = honor_peer_abort_realign(c.tick, c.applied, "peer abort epoch=1 class=1");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.result) << log;
        EXPECT_EQ(rb().pending.realign_load, c.realigned != 0);
        if (c.realigned) {
            EXPECT_EQ(rb().pending.pending_load_tick, c.realigned);
        }
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
}

TEST_F(RbPump, ANackWithThePeerAheadRaisesTheFloorAndReopensAtItsFrontier) {
    snap(140);
    sim(130);
    begin(100, 110, RNET_RB_AWAIT_BASELINE);
    rb().aborts.cooldown_until = 400;
    nack(kEpoch, 100, 140);
    const std::string log = pump();
    EXPECT_EQ(rb().episode.nack_floor, 100u);
    EXPECT_TRUE(rb().commit.agreed_valid);
    EXPECT_EQ(rb().commit.agreed, 140u);
    EXPECT_EQ(rb().commit.last_commit_through, 140u);
    EXPECT_EQ(rb().aborts.cooldown_until, 0u);
    EXPECT_NE(log.find("kestrix: rb peer NACK floor=100 (peer frontier=140 ahead — zombie/evicted)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb NACK keep-live peer-ahead load=100 frontier=140 live=130 (no rewind)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kestrix: rb peer-ahead light reopen mismatch=141 load=140 depth≤4\n"), std::string::npos)
        << log;
    // The refused episode is gone; the reopen is a light episode loading at
    // the frontier, at most 4 ticks deep, and it consumed the frontier.
    ASSERT_EQ(psx_netplay_rb_active(), 1) << log;
    EXPECT_NE(rnet_rb_get_epoch_id(rb().rb), kEpoch);
    EXPECT_EQ(rnet_rb_get_load_tick(rb().rb), 140u);
    EXPECT_GT(rnet_rb_get_target_tick(rb().rb), 140u);
    EXPECT_LE(rnet_rb_get_target_tick(rb().rb), 144u);
    EXPECT_TRUE(rb().episode.peer_ahead_light);
    EXPECT_EQ(rb().episode.peer_ahead_tick, 0u);
    // The peer heard the abort (class 1, no realign tick), then the reopen's BEGIN.
    const std::vector<Heard> heard = heard_all();
    size_t abort_at = heard.size(), begin_at = heard.size();
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i].op == 2 && heard[i].a[0] == kEpoch && abort_at == heard.size()) abort_at = i;
        if (heard[i].op == 1 && heard[i].a[0] == rnet_rb_get_epoch_id(rb().rb)) begin_at = i;
    }
    ASSERT_LT(abort_at, heard.size());
    EXPECT_EQ(heard[abort_at].a[1], 1u);
    EXPECT_EQ(heard[abort_at].a[2], 0u);
    ASSERT_LT(begin_at, heard.size());
    EXPECT_GT(begin_at, abort_at);
    EXPECT_EQ(heard[begin_at].a[2], 140u);
    abort_episode("next case");

    // A lower floor later does not lower it.
    rb().aborts.last_peer_abort_epoch = 0xFFFFFFFFu;
    begin(90, 95, RNET_RB_AWAIT_BASELINE);
    nack(kEpoch, 90, 140);
    pump();
    EXPECT_EQ(rb().episode.nack_floor, 100u);
}

TEST_F(RbPump, ANackForAnotherEpochOrFromAFollowerIsDropped) {
    snap(90);
    const struct {
        const char* name;
        uint32_t epoch;
        bool follower;
    } cases[] = {{"another epoch", kEpoch + 8, false}, {"our own follow", kEpoch, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(100, 110, RNET_RB_AWAIT_BASELINE, c.follower);
        nack(c.epoch, 100, 140);
        const std::string log = pump();
        EXPECT_EQ(psx_netplay_rb_active(), 1) << log;
        EXPECT_EQ(rb().episode.nack_floor, 0u);
    }
}

TEST_F(RbPump, ANackDeepBehindALiveTickKeepsTheSimulationLive) {
    snap(80);
    snap(100);
    sim(200);
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 190;
    rb().resolve.peer_resolved = 190;
    rb().resolve.peer_resolved_by_seat[1] = 190;
    rb().resolve.resolved_stall_forced = true;
    begin(190, 195, RNET_RB_AWAIT_BASELINE);
    // The peer refused load 190 with its frontier 20 ticks behind live.
    nack(kEpoch, 190, 180);
    const std::string log = pump();
    EXPECT_NE(log.find("kestrix: rb NACK keep-live deep frontier=180 soft_agreed=100 live=200 load=190 (no demote "
                       "Live; sticky peer gate)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(live(), 200u) << "the simulation stays live";
    EXPECT_FALSE(rb().pending.realign_load);
    EXPECT_EQ(rb().resolve.peer_resolved, 180u);
    EXPECT_EQ(rb().resolve.peer_resolved_by_seat[1], 180u);
    EXPECT_TRUE(rb().resolve.resolved_gate_latched);
    EXPECT_FALSE(rb().resolve.resolved_stall_forced);
    EXPECT_EQ(rb().commit.agreed, 100u) << "the soft agreed tick is the newest snapshot below the refused load";
    EXPECT_EQ(rb().aborts.cooldown_until, 0u);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST_F(RbPump, ANackBehindDemotesAndRealignsPastAWireHole) {
    const struct {
        const char* name;
        bool applied;
        uint32_t live;
        bool hole;
        uint32_t cls;
        uint32_t realign;  // abort tick sent; realigned locally when `local`
        bool local;
        uint32_t cooldown;
    } cases[] = {
        {"never applied, live not past the load", false, 100, false, 0, 95, false, 0},
        {"applied, no hole", true, 200, false, 0, 95, true, 0},
        {"applied, a hole after the demote tick", true, 200, true, 0, 112, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rb().aborts.last_peer_abort_epoch = 0xFFFFFFFFu;
        rbe_snap_ring_clear(rb().ring);
        snap(95);
        snap(112);
        rb().pending.realign_load = false;
        rb().pending.load_pending = false;
        rnet_session_clear_remote_inputs(host_->s);
        for (uint32_t n = 96; n <= c.live; ++n)
            if (!c.hole || n < 101 || n > 108) remote_input(n);
        sim(c.live);
        begin(100, 110, RNET_RB_REPLAYING);
        rb().load.episode_load_applied = c.applied;
        nack(kEpoch, 100, 95);
        const std::string log = pump();
        uint32_t a[4] = {};
        uint8_t op = 9;
        ASSERT_TRUE(heard_sync(a, &op)) << log;
        EXPECT_EQ(op, 2);
        EXPECT_EQ(a[1], c.cls) << log;
        EXPECT_EQ(a[2], c.realign) << log;
        EXPECT_EQ(rb().pending.realign_load, c.local) << log;
        if (c.local) {
            EXPECT_EQ(live(), c.realign + 1);
        }
        EXPECT_EQ(rb().aborts.cooldown_until, c.cooldown);
        if (c.hole) {
            EXPECT_NE(log.find("kestrix: rb wire hole 101..108 after demote=95 — realign there would stall\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("kestrix: rb NACK hole-guard realign_to=112 (demote=95 hole_end=108)\n"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(RbPump, ANackBehindWithoutASnapshotKeepsLiveUnderACooldown) {
    sim(100);
    begin(100, 110, RNET_RB_AWAIT_BASELINE);
    nack(kEpoch, 100, 95);
    const std::string log = pump();
    EXPECT_NE(log.find("kestrix: rb NACK keep-live demote=95 realign_wire=0 live=100 (snap never applied — no local "
                       "rewind)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(rb().aborts.cooldown_until, 124u);
    uint32_t a[4] = {};
    uint8_t op = 9;
    ASSERT_TRUE(heard_sync(a, &op));
    EXPECT_EQ(a[1], 1u);
    EXPECT_EQ(a[2], 0u);
}

TEST_F(RbPump, AWireHoleStillOpenAtLiveIsNoHole) {
    for (uint32_t n = 96; n <= 100; ++n) remote_input(n);
    sim(110);
    testing::internal::CaptureStderr();
    EXPECT_EQ(remote_wire_hole_end_after(95, 110), 0u);
    EXPECT_EQ(remote_wire_hole_end_after(110, 110), 0u);
    remote_input(106);
    EXPECT_EQ(remote_wire_hole_end_after(95, 110), 105u);
    testing::internal::GetCapturedStderr();
}

TEST_F(RbPump, SealRowsAheadOfTheirEpisodeAreStashedAndTheNinthOverwritesTheEighth) {
    rnet_ih_entry rows[3] = {};
    for (uint32_t i = 0; i < 9; ++i)
        ASSERT_EQ(rnet_session_send_rb_seal_rows(peer_->s, kEpoch + 8 * i, 100, 110, 1, 0, rows, 3), 0);
    const std::string log = pump();
    EXPECT_EQ(count_of(log, "kestrix: rb seal_rows stashed "), 1u) << log;
    EXPECT_NE(log.find("kestrix: rb seal_rows stashed epoch=32 slot=1 row_begin=0 n=3 (episode not active yet)\n"),
              std::string::npos)
        << log;
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(g_stash_seal_rows[i].epoch, kEpoch + 8 * i);
    EXPECT_EQ(g_stash_seal_rows[7].epoch, kEpoch + 64);
    // A resend of stashed rows takes their own place.
    ASSERT_EQ(rnet_session_send_rb_seal_rows(peer_->s, kEpoch + 8, 100, 110, 1, 0, rows, 2), 0);
    pump();
    EXPECT_EQ(g_stash_seal_rows[1].count, 2u);
    EXPECT_EQ(g_stash_seal_rows[7].epoch, kEpoch + 64);
}

TEST_F(RbPump, SealRowsOfTheRunningEpisodeAreMerged) {
    begin(100, 102, RNET_RB_SEALING);
    rnet_rb_seal_inputs(rb().rb, 100, 102);
    rnet_ih_entry rows[3] = {};
    for (rnet_ih_entry& e : rows) {
        e.buttons = 0xFFEF;
        e.present = 1;
    }
    ASSERT_EQ(rnet_session_send_rb_seal_rows(peer_->s, kEpoch, 100, 102, 1, 0, rows, 3), 0);
    const std::string log = pump();
    EXPECT_TRUE(rnet_rb_peer_seal_rows_complete(rb().rb, 1)) << log;
    EXPECT_FALSE(g_stash_seal_rows[0].used);
}

TEST_F(RbPump, BaselinesAheadOfTheirEpisodeAreStashedPerSeat) {
    ASSERT_EQ(rnet_session_send_rb_baseline(peer_->s, kEpoch, 100, 0x5EED, 1, 0xA5, 0xE7), 0);
    std::string log = pump();
    ASSERT_EQ(rnet_session_send_rb_baseline(peer_->s, kEpoch, 100, 0x5EEF, 1, 0xA5, 0xE7), 0);
    log += pump();
    EXPECT_EQ(count_of(log, "kestrix: rb baseline stashed "), 1u) << log;
    EXPECT_NE(log.find("kestrix: rb baseline stashed epoch=32 load=100 dig=00005eed (episode not active yet)\n"),
              std::string::npos)
        << log;
    const PsxNetplayRbBaselineStash& b = rb().stash.baseline_stash[1];
    EXPECT_TRUE(b.used);
    EXPECT_EQ(b.core, 0x5EEFu) << "the newest of the seat wins";
    EXPECT_EQ(b.av, 0xA5u);
    EXPECT_EQ(b.ext, 0xE7u);

    // With its episode running the baseline goes to the exchange.
    begin(100, 110, RNET_RB_AWAIT_BASELINE);
    ASSERT_EQ(rnet_session_send_rb_baseline(peer_->s, kEpoch, 100, 0x5EE1, 1, 0xA5, 0xE7), 0);
    log = pump();
    EXPECT_NE(log.find("kestrix: rb peer baseline seat=1 epoch=32 load=100 core=00005ee1"), std::string::npos) << log;
}

TEST_F(RbPump, PostsOfAnotherTipAreLoggedOncePerTargetAndAMatchingPairCommits) {
    begin(100, 110, RNET_RB_VERIFYING);
    rnet_rb_seal_inputs(rb().rb, 100, 110);
    rb().post.post_sent = true;
    rb().post.post_core = 0xC0DE;
    rb().post.post_av = 0xA5;
    rb().post.post_ms = clock_->ms;
    rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rnet_session_send_rb_post(peer_->s, kEpoch, 108, 0xBAD, 0xA5, 1), 0);
    std::string log = pump();
    EXPECT_EQ(count_of(log, "kestrix: rb post ignore stale tip=108 (episode tip=110 dig_m=00000bad)\n"), 1u) << log;
    ASSERT_EQ(rnet_session_send_rb_post(peer_->s, kEpoch, 107, 0xBAD, 0xA5, 1), 0);
    log = pump();
    EXPECT_EQ(log.find("post ignore stale"), std::string::npos) << "once per target";
    EXPECT_EQ(psx_netplay_rb_phase(), int(RNET_RB_VERIFYING));

    // The matching pair goes to the ownership decision: nothing is confirmed
    // past the tip, so it holds there and commits after the quiet wait.
    clock_->ms += 120;
    ASSERT_EQ(rnet_session_send_rb_post(peer_->s, kEpoch, 110, 0xC0DE, 0xA5, 1), 0);
    log = pump();
    EXPECT_EQ(rb().commit.rtt_estimate_ms, 120u);
    EXPECT_NE(log.find("kestrix: rb ownership final tip=110 frontier=110 "), std::string::npos) << log;
    EXPECT_TRUE(rnet_rb_is_tip_holding(rb().rb)) << log;
    EXPECT_EQ(log.find("episode commit"), std::string::npos) << log;
    heard_all();
    clock_->ms += 150;
    log = pump();
    EXPECT_NE(log.find("kestrix: rb episode commit through=110 (tip-hold)\n"), std::string::npos) << log;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    bool committed = false;
    for (const Heard& h : heard_all()) committed |= h.op == 3 && h.a[2] == 110u;
    EXPECT_TRUE(committed) << "the peer hears the COMMIT";
}

TEST_F(RbPump, APostThatDivergesAbortsWithRealignment) {
    const struct {
        const char* name;
        uint32_t core, av;
        const char* reason;
    } cases[] = {
        {"core", 0xBAD, 0xA5, "kestrix: rb episode ABORT — post core diverge local=0000c0de peer=00000bad\n"},
        {"av", 0xC0DE, 0xA6, "kestrix: rb episode ABORT — post av diverge local=000000a5 peer=000000a6\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin(100, 110, RNET_RB_VERIFYING);
        rb().post.post_sent = true;
        rb().post.post_core = 0xC0DE;
        rb().post.post_av = 0xA5;
        rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
        ASSERT_EQ(rnet_session_send_rb_post(peer_->s, kEpoch, 110, c.core, c.av, 1), 0);
        const std::string log = pump();
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
    }
}

TEST_F(RbPump, ThePostRoundTripIsSmoothed) {
    const struct {
        uint32_t before;
        uint64_t elapsed;
        uint32_t after;
    } cases[] = {{0, 300, 300}, {300, 700, 400}, {300, 2001, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        begin(100, 110, RNET_RB_VERIFYING);
        rb().post.post_sent = true;
        rb().post.post_core = 0xC0DE;
        rb().post.post_av = 0xA5;
        rb().post.post_ms = clock_->ms;
        rb().commit.rtt_estimate_ms = c.before;
        rnet_rb_quorum_reset(&rb().post.post_quorum, 0x2, kEpoch);
        clock_->ms += c.elapsed;
        ASSERT_EQ(rnet_session_send_rb_post(peer_->s, kEpoch, 110, 0xC0DE, 0xA5, 1), 0);
        pump();
        EXPECT_EQ(rb().commit.rtt_estimate_ms, c.after);
    }
}

TEST_F(RbPump, AnotherEpochsCommitIsStoredOnceAndStaleOnesAreIgnored) {
    sync(3, kEpoch, 0, 150, 0);
    sync(3, kEpoch, 0, 140, 0);
    sync(3, kEpoch, 0, 0, 0);
    pump();
    EXPECT_EQ(rb().tip.peer_commit_epoch, int64_t(kEpoch));
    EXPECT_EQ(rb().tip.peer_commit_tick, 150u);
    sync(3, kEpoch + 8, 0, 120, 0);
    pump();
    EXPECT_EQ(rb().tip.peer_commit_epoch, int64_t(kEpoch + 8));
    EXPECT_EQ(rb().tip.peer_commit_tick, 120u);
}

TEST_F(RbPump, ContentAnnouncementsStillReachTheContentAgreement) {
    NetplayContentAgreement& ca = g_np_side.content;
    ca = NetplayContentAgreement{};
    ca.on = 1;
    ca.own_seat = 0;
    ca.expected_mask = 0x3;
    for (uint32_t i = 0; i < 8; ++i) ca.own_identity[i] = 0x1000 + i;
    for (uint8_t part = 0; part < 4; ++part)
        sync(uint8_t(kNpContentSubOp), kNpContentTag, ca.own_identity[part * 2], ca.own_identity[part * 2 + 1], 0x3,
             1, part);
    pump();
    EXPECT_EQ(ca.parts_seen[1], 0x0F);
    EXPECT_EQ(ca.agreed_mask & 0x2u, 0x2u);
    EXPECT_EQ(ca.mismatch, 0);
}

TEST_F(RbPump, TheHostsMediaKeyframeChecksItsSnapshotFirst) {
    const struct {
        const char* name;
        bool snap;
        uint32_t bios;
        bool aborted;
        const char* line;
    } cases[] = {
        {"no snapshot", false, 0x1234, false, "kestrix: rb MEDIA-KF host — no snap at load=100\n"},
        {"integrity unset", true, 0, true,
         "kestrix: rb MEDIA-KF host — integrity unset (bios=00000000 entry=80010000)\n"},
        {"probe", true, 0x1234, false, "kestrix: rb MEDIA-KF probe load=100 bytes="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rbe_snap_ring_clear(rb().ring);
        if (c.snap) snap(100);
        words_[0] = c.bios;
        begin(100, 110, RNET_RB_AWAIT_BASELINE);
        rb().kf.media_kf_active = true;
        rb().kf.media_kf_ready = false;
        rb().kf.media_kf_probe_sent = false;
        rb().kf.kf_nosnap_log_load = 0;
        std::string log = pump();
        EXPECT_EQ(count_of(log, c.line), 1u) << log;
        EXPECT_EQ(psx_netplay_rb_active(), c.aborted ? 0 : 1) << log;
        if (!c.snap) {
            log = pump();
            EXPECT_EQ(log.find("no snap"), std::string::npos) << "once per load";
        }
        rnet_session_state_probe_finish(host_->s);
        abort_episode("next case");
    }
    words_[0] = 0x1234;
}

TEST_F(RbPump, ThePlatformModeStreamsKeyframesAtTheForkUntilItGivesUp) {
    const struct {
        const char* name;
        bool fork;  // the digests disagree at 150
        uint32_t platform_until;
        uint32_t platform_pin;
        uint32_t count_before;
        uint32_t count_after;
        uint32_t until_after;
        bool accepted;  // the platform fork at 150 is accepted and the mode left
        const char* line;
    } cases[] = {
        {"no fork in sight", false, 0, 0, 3, 3, 216, false, nullptr},
        {"not yet time", true, 201, 0, 3, 3, 201, false, nullptr},
        {"a fresh fork", true, 0, 0, 3, 0, 216, false,
         "kestrix: rb §114 KF stream begin fork=150 stream_mm=150 sim=200 (platform nondet; stream=0)\n"},
        {"a stale tip rides the host tip", true, 0, 149, 1, 2, 216, false,
         "kestrix: rb §114 KF stream begin fork=150 stream_mm=200 sim=200 (platform nondet; stream=2)\n"},
        // The count reaches 7 (the CAP line says so); accepting resets it.
        {"the seventh stale one accepts", true, 0, 149, 6, 0, 0, true,
         "kestrix: rb §115 KF stream CAP fork=150 count=7 sim=200 — accept platform tip+1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rnet_hc_reset(&g_np.hc);
        rnet_hc_prime_after(&g_np.hc, 149);
        rnet_hc_note_local(&g_np.hc, 150, 1);
        rnet_hc_note_peer(&g_np.hc, 150, c.fork ? 2 : 1);
        sim(200);
        rb().media.platform_nondet = true;
        rb().media.platform_until = c.platform_until;
        rb().media.platform_pin = c.platform_pin;
        rb().media.platform_count = c.count_before;
        rb().media.platform_fork_tick = 0;
        rb().heal.heal_kf_requested = false;
        const std::string log = pump();
        EXPECT_EQ(rb().media.platform_count, c.count_after) << log;
        EXPECT_EQ(rb().media.platform_until, c.until_after) << log;
        EXPECT_EQ(rb().heal.heal_kf_requested, c.line && !c.accepted) << log;
        EXPECT_EQ(rb().media.platform_fork_tick, c.accepted ? 150u : 0u) << log;
        EXPECT_EQ(rb().media.platform_nondet, !c.accepted) << log;
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("KF stream"), std::string::npos) << log;
        }
    }
}

}  // namespace netplay_rb_pump_test
