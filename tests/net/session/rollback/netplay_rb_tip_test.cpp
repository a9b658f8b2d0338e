// The driver at the episode's tip: the tip-hold commit, the local seal rows
// on the wire, arming replayed ticks from the sealed rows and the confirmed
// frontier. The commit and seal messages travel between two real sessions on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_tip_test {

using rb_match_fixture::count_of;
using rb_match_fixture::pad;

struct Applied {
    int slot;
    uint32_t tick;
    uint16_t buttons;
    uint8_t mode;
};
std::vector<Applied> s_applied;
std::vector<uint32_t> s_published;

class RbTip : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        s_applied.clear();
        s_published.clear();
        setup_match(2, 0);
    }
    void TearDown() override {
        if (wire_rb_) {
            rb().rb = own_wire_rb_;
            rnet_rb_destroy(wire_rb_);
            wire_rb_ = nullptr;
        }
        drop_pair();
        RbMatch::TearDown();
    }

    // An episode of our own at load..target in `phase`, whose remote slot's
    // sealed rows are predicted (not authoritative) when `remote_predicted`.
    void own_episode(uint32_t load, uint32_t target, uint32_t phase, bool remote_predicted) {
        rnet_rb_config config{};
        config.num_slots = 2;
        config.tip_runway = 24;
        config.tip_seal_slack = 8;
        config.light_tip_max_depth = 24;
        rnet_rb_host host{};
        host.load_state = [](void*, uint32_t) {};
        host.advance_sim = [](void*) {};
        host.user_data = &remote_predicted_;
        host.get_input_row = [](void* user, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
            *out = rnet_ih_entry{};
            out->tick = tick;
            out->buttons = uint16_t(0xFFF0u | slot);
            out->mode = uint8_t(slot);
            out->present = 1;
            out->predicted = slot == 1 && *static_cast<bool*>(user) ? 1 : 0;
            return true;
        };
        remote_predicted_ = remote_predicted;
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(2u << 3, load, target);
        wire_rb_ = rb_match_fixture::begin_sealed(config, host, d);
        ASSERT_NE(wire_rb_, nullptr);
        rnet_rb_set_phase(wire_rb_, phase);
        own_wire_rb_ = rb().rb;
        rb().rb = wire_rb_;
    }

    void confirmed(int slot, uint32_t tick) {
        rnet_ih_entry e{};
        const PsxNetPad p = pad(0xFFFF);
        netplay_ih_pad_to_frame(&p, tick, 0, &e);
        rnet_ih_put(&g_np.history, slot, &e);
    }

    bool remote_predicted_ = false;
    rnet_rb* wire_rb_ = nullptr;
    rnet_rb* own_wire_rb_ = nullptr;
};

TEST_F(RbTip, ATipHoldCommitSetsTheWatermarkAndReturnsToLive) {
    struct Case {
        const char* name;
        bool deferred;
        uint32_t ext_from;
        uint64_t clock_ms;
        uint32_t through;
        bool clamp_line;
        uint64_t commit_ms;
    };
    const Case cases[] = {
        {"plain", false, 0, 7000, 110, false, 7000},
        {"deferred extension dropped", true, 105, 7000, 105, true, 7000},
        {"deferred from the tip itself", true, 110, 7000, 110, false, 7000},
        {"a clock reading 0 still marks the commit", false, 0, 0, 110, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter_tip_hold(100, 110, 8);
        rb().tip.ext_deferred = c.deferred;
        rb().tip.ext_from = c.ext_from;
        rb().tip.tip_until = 134;
        rb().tip.coalesce_n = 3;
        rb().tip.tip_hold_blocked = true;
        rb().pin.pin_bytes = static_cast<uint8_t*>(std::malloc(16));
        rb().pin.pin_size = 16;
        rb().pin.pin_tick = 100;
        rb().pin.pin_valid = true;
        rb().episode.stash_begin_pending = true;
        rb().episode.stash_begin_epoch = 1u << 3;
        const uint32_t before = rb().commit.commit_count;
        rb_match_fixture::s_clock_ms = c.clock_ms;
        testing::internal::CaptureStderr();
        finalize_tip_hold();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("kestrix: rb episode commit through=" + std::to_string(c.through) + " (tip-hold)\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("kestrix: rb tip-hold commit clamp 110→105 (deferred extension dropped)\n") !=
                      std::string::npos,
                  c.clamp_line)
            << log;
        EXPECT_EQ(rb().commit.commit_count, before + 1);
        EXPECT_TRUE(rb().commit.agreed_valid);
        EXPECT_EQ(rb().commit.agreed, c.through);
        EXPECT_EQ(rb().commit.last_commit_through, c.through);
        EXPECT_EQ(rb().commit.last_commit_epoch, int64_t(1u << 3));
        EXPECT_EQ(rb().commit.commit_ms, c.commit_ms);
        EXPECT_EQ(psx_netplay_rb_tip_holding(), 0);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_FALSE(rb().episode.stash_begin_pending) << "a stashed begin of the committed epoch is dropped";
        EXPECT_EQ(rb().tip.tip_until, 0u);
        EXPECT_EQ(rb().tip.coalesce_n, 0u);
        EXPECT_FALSE(rb().tip.tip_hold_blocked);
        EXPECT_FALSE(rb().tip.ext_deferred);
        EXPECT_EQ(rb().tip.ext_from, 0u);
        EXPECT_FALSE(rb().pin.pin_valid);
        EXPECT_EQ(rb().pin.pin_bytes, nullptr);
        leave_tip_hold();
    }
}

TEST_F(RbTip, OnlyATipHoldCommitsAndAStashedBeginOfAnotherEpochStays) {
    own_episode(100, 110, RNET_RB_VERIFYING, false);
    testing::internal::CaptureStderr();
    finalize_tip_hold();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rb().commit.commit_count, 0u);
    EXPECT_EQ(psx_netplay_rb_active(), 1);

    // Matching POSTs with nothing confirmed past the tip hold there; the
    // commit waits for the hold's release.
    rb().episode.stash_begin_pending = true;
    rb().episode.stash_begin_epoch = 7u << 3;
    testing::internal::CaptureStderr();
    ownership_on_post_match(110);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb ownership final tip=110 frontier=110 min_ahead=6 → tip-hold\n"), std::string::npos)
        << log;
    EXPECT_EQ(psx_netplay_rb_tip_holding(), 1);
    EXPECT_EQ(rb().commit.commit_count, 0u);
    EXPECT_TRUE(rb().episode.stash_begin_pending);
}

TEST_F(RbTip, ACommitSendsThreeCommitSyncsButNoneForTickZero) {
    connect();
    const int before = heard();
    enter_tip_hold(100, 110, 8);
    testing::internal::CaptureStderr();
    finalize_tip_hold();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard() - before, 6) << "three COMMIT syncs and the three RESOLVED of the commit's announcement";
    uint32_t resolved = 0;
    ASSERT_EQ(rnet_session_take_rb_resolved(peer_->s, &resolved), 1);
    EXPECT_EQ(resolved, 110u);
    uint32_t a[4] = {};
    uint8_t subject = 9, op = 0, flags = 9;
    ASSERT_EQ(rnet_session_take_rb_sync(peer_->s, &a[0], &a[1], &a[2], &a[3], &subject, &op, &flags), 1);
    EXPECT_EQ(a[0], 1u << 3);
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a[2], 110u);
    EXPECT_EQ(a[3], 0u);
    EXPECT_EQ(op, 3);
    EXPECT_EQ(subject, 0);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(rnet_session_take_rb_sync(peer_->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    leave_tip_hold();

    const int after = heard();
    enter_tip_hold(0, 0, 8);
    testing::internal::CaptureStderr();
    finalize_tip_hold();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb episode commit through=0 (tip-hold)\n"), std::string::npos) << log;
    EXPECT_EQ(heard() - after, 0);
    EXPECT_EQ(rnet_session_take_rb_sync(peer_->s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(RbTip, TheLocalSealRowsGoOutInChunksOfTwentyFour) {
    connect();
    const int before = heard();
    own_episode(100, 129, RNET_RB_REPLAYING, false);
    testing::internal::CaptureStderr();
    export_local_seals();
    export_local_seals();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb seal export slot=0 rows=30 valid=30 span=30\n"), 1u) << log;
    EXPECT_EQ(heard() - before, 4) << "two exports of two chunks each";
    uint32_t firsts[4] = {};
    uint16_t counts[4] = {};
    int messages = 0;
    for (;;) {
        uint32_t epoch = 0, base = 0, target = 0, first = 0;
        uint8_t seat = 9;
        rnet_ih_entry rows[24];
        uint16_t n = 0;
        if (!rnet_session_take_rb_seal_rows(peer_->s, &epoch, &base, &target, &seat, &first, rows, &n)) break;
        ASSERT_LT(messages, 4);
        EXPECT_EQ(epoch, 2u << 3);
        EXPECT_EQ(base, 100u);
        EXPECT_EQ(target, 129u);
        EXPECT_EQ(seat, 0);
        EXPECT_EQ(rows[0].buttons, 0xFFF0u);
        firsts[messages] = first;
        counts[messages] = n;
        ++messages;
    }
    ASSERT_EQ(messages, 2) << "the repeated export is dropped as a repeat";
    EXPECT_EQ(firsts[0], 0u);
    EXPECT_EQ(counts[0], 24u);
    EXPECT_EQ(firsts[1], 24u);
    EXPECT_EQ(counts[1], 6u);
}

TEST_F(RbTip, RowsWaitForThePeersSealsOncePerTick) {
    EXPECT_TRUE(rb_arm_rows_ready(50)) << "no episode, nothing sealed";
    own_episode(100, 110, RNET_RB_REPLAYING, true);
    EXPECT_TRUE(rb_arm_rows_ready(99)) << "below the sealed span";
    EXPECT_TRUE(rb_arm_rows_ready(111)) << "above the sealed span";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rb_arm_rows_ready(101));
    EXPECT_FALSE(rb_arm_rows_ready(101));
    EXPECT_FALSE(rb_arm_rows_ready(102));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "kestrix: rb arm wait rows sim=101 slot=1 (seat row not authoritative — waiting for "
                            "peer seals)\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "kestrix: rb arm wait rows sim=102 slot=1"), 1u) << log;

    // The peer's own rows make its seat authoritative.
    rnet_ih_entry rows[11];
    for (uint32_t i = 0; i < 11; ++i) {
        rows[i] = rnet_ih_entry{};
        rows[i].tick = i;
        rows[i].buttons = 0xFFEF;
        rows[i].present = 1;
    }
    ASSERT_TRUE(rnet_rb_apply_peer_seal_rows(rb().rb, 2u << 3, 100, 110, 1, 0, rows, 11));
    EXPECT_TRUE(rb_arm_rows_ready(101));
}

TEST_F(RbTip, ArmingAReplayedTickAppliesEverySealedSlot) {
    binding_.apply_frame_slot = [](int slot, uint32_t tick, uint16_t buttons, int8_t, int8_t, uint8_t mode, uint8_t,
                                   uint8_t) { s_applied.push_back({slot, tick, buttons, mode}); };
    binding_.publish_hist = [](uint32_t tick) { s_published.push_back(tick); };
    psx_netplay_rb_bind(&binding_);
    own_episode(100, 110, RNET_RB_REPLAYING, false);
    rb_match_fixture::s_clock_ms = 6123;
    const uint64_t ticks = rb().pending.replay_ticks_total;
    testing::internal::CaptureStderr();
    arm_replay_tick(104);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: rb arm sim=104 (target=110)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb audit arm sim=104 "), std::string::npos) << log;
    ASSERT_EQ(s_published, std::vector<uint32_t>{104});
    ASSERT_EQ(s_applied.size(), 2u);
    EXPECT_EQ(s_applied[0].slot, 0);
    EXPECT_EQ(s_applied[0].buttons, 0xFFF0u);
    EXPECT_EQ(s_applied[1].slot, 1);
    EXPECT_EQ(s_applied[1].buttons, 0xFFF1u);
    EXPECT_EQ(s_applied[1].mode, 1);
    EXPECT_EQ(s_applied[1].tick, 104u);
    EXPECT_TRUE(rb().load.replay_armed);
    EXPECT_EQ(rb().pending.replay_ticks_total, ticks + 1);
    EXPECT_EQ(rb().load.replay_watch_ms, 6123u);

    // Outside the sealed span nothing is applied, but the tick is armed.
    s_applied.clear();
    testing::internal::CaptureStderr();
    arm_replay_tick(120);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s_applied.empty());
    EXPECT_EQ(rb().pending.replay_ticks_total, ticks + 2);
}

TEST_F(RbTip, TheConfirmedFrontier) {
    // Both slots confirmed in the history through 20; slot 1 predicted at 21.
    for (uint32_t t = 10; t <= 20; ++t) {
        confirmed(0, t);
        confirmed(1, t);
    }
    confirmed(0, 21);
    predicted(1, 21, 0xFFFF);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 20u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(21), 20u) << "nothing confirmed: t - 1";
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u);

    // The peer's received inputs are promoted and confirm the slot.
    peer_input(1, 21, pad(0xFFFE));
    peer_input(1, 22, pad(0xFFFE));
    confirmed(0, 22);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 22u);
    EXPECT_EQ(hist(1, 21).predicted, 0);
    EXPECT_EQ(hist(1, 21).buttons, 0xFFFEu);

    // A short record confirms nothing.
    peer_short_input(1, 23);
    confirmed(0, 23);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(10), 22u);

    // A whole history ring of confirmed ticks: the search ends at its end.
    for (uint32_t t = 300; t < 300 + 128; ++t) {
        confirmed(0, t);
        confirmed(1, t);
    }
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(300), 300u + 127u);
}

TEST_F(RbTip, ConfirmedTicksRemainingAreCappedByTheTarget) {
    for (uint32_t t = 100; t <= 130; ++t) {
        confirmed(0, t);
        confirmed(1, t);
    }
    set_sim(104);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u) << "no episode";
    own_episode(100, 110, RNET_RB_REPLAYING, false);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 6u);
    set_sim(112);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u) << "past the target";
    set_sim(0xFFFFFFFFu);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u);
}

}  // namespace netplay_rb_tip_test
