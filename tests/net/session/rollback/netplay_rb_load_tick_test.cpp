// The load-tick choice over a ring filled by hand: the agreed watermark,
// the grid fallback, the walk's reach, the commit holdoff, the peer's
// RESOLVED gate and the watermark healing when the ring lost it.
#include "net/session/rollback/rb_match_fixture.h"
#include "rb_match_fixture.h"

namespace netplay_rb_load_tick_test {

using rb_match_fixture::has;

class RbLoadTick : public rb_match_fixture::RbMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        own_ring_ = rb().ring;
        ring_ = rbe_snap_ring_create(kRbeSnapRingMaxDepth);
        rb().ring = ring_;
    }
    void TearDown() override {
        rb().ring = own_ring_;
        rbe_snap_ring_destroy(ring_);
        RbMatch::TearDown();
    }
    void hold(uint32_t first, uint32_t last) {
        for (uint32_t t = first; t <= last; ++t) {
            uint8_t* b = static_cast<uint8_t*>(std::malloc(1));
            ASSERT_TRUE(rbe_snap_ring_store(ring_, t, b, 1));
        }
    }
    void agreed(uint32_t tick, uint32_t through) {
        rb().commit.agreed_valid = true;
        rb().commit.agreed = tick;
        rb().commit.last_commit_through = through;
    }
    // {ok, tick, log}
    struct Choice {
        int ok;
        uint32_t tick;
        std::string log;
    };
    Choice choose(uint32_t mismatch) {
        Choice c{0, 0, ""};
        testing::internal::CaptureStderr();
        c.ok = choose_load_tick_inner(mismatch, &c.tick);
        c.log = testing::internal::GetCapturedStderr();
        return c;
    }
    rbe_snap_ring* ring_ = nullptr;
    rbe_snap_ring* own_ring_ = nullptr;
};

TEST_F(RbLoadTick, TheWatermarkTheGridAndTheWalksReach) {
    struct Case {
        const char* name;
        uint32_t first, last;
        int agreed;  // -1 none
        uint32_t through;
        uint32_t confirmed;  // hash confirmation through this tick, 0 unbound
        uint32_t mismatch;
        int want_ok;
        uint32_t want;
    };
    const Case cases[] = {
        {"agreed watermark", 80, 200, 96, 96, 0, 150, 1, 96},
        {"grid below the mismatch", 80, 200, -1, 0, 0, 150, 1, 144},
        {"grid below newest - interval", 80, 200, -1, 0, 0, 300, 1, 176},
        {"mismatch 0 skips the walk", 80, 200, 96, 96, 0, 0, 0, 0},
        {"walk from 1000 stops at 745", 745, 1000, 1000, 1001, 740, 1001, 0, 0},
        {"walk from 990 reaches 736", 745, 1000, 1000, 1001, 740, 991, 1, 736},
    };
    for (const Case& c : cases) {
        rbe_snap_ring_clear(ring_);
        hold(c.first, c.last);
        rb().commit.agreed_valid = false;
        rb().commit.agreed = rb().commit.last_commit_through = 0;
        rnet_hc_reset(&g_np.hc);
        if (c.agreed >= 0) agreed(uint32_t(c.agreed), c.through);
        rb().binding.hc = c.confirmed ? &g_np.hc : nullptr;
        if (c.confirmed) {
            hold(736, 736);
            confirm_through(c.confirmed);
        }
        const Choice got = choose(c.mismatch);
        EXPECT_EQ(got.ok, c.want_ok) << c.name << got.log;
        if (c.want_ok) {
            EXPECT_EQ(got.tick, c.want) << c.name << got.log;
        }
    }
}

TEST_F(RbLoadTick, ARecentCommitHoldsTheRaiseBackAndClampsToTheBookkeeping) {
    hold(80, 200);
    agreed(160, 160);
    rb().resolve.peer_resolved = 192;
    rnet_rb_set_peer_convergence(rb().rb, 128);
    rb().commit.commit_ms = rb_match_fixture::s_clock_ms - 100;
    Choice got = choose(170);
    EXPECT_EQ(got.tick, 128u) << got.log;
    EXPECT_TRUE(has(got.log, "kestrix: rb choose_load clamp 160→128 (commit frontier; tip-hold agreed holdoff)\n"))
        << got.log;
    EXPECT_FALSE(has(got.log, "raise")) << got.log;

    rb().commit.commit_ms = rb_match_fixture::s_clock_ms - 300;
    got = choose(170);
    EXPECT_TRUE(has(got.log, "kestrix: rb choose_load raise 160→192 (agreed=160 hc_iv=0 hc_dense=0 peer_resolved=192)"))
        << got.log;
    EXPECT_EQ(got.tick, 160u) << got.log;
}

TEST_F(RbLoadTick, ALowerPeerResolvedTickClampsFor500MsThenIsForcedOnce) {
    hold(80, 200);
    agreed(176, 176);
    rb().resolve.peer_resolved = 112;
    Choice got = choose(190);
    EXPECT_EQ(got.tick, 112u);
    EXPECT_TRUE(has(got.log, "kestrix: rb choose_load clamp 176→112 (peer RESOLVED; hc_iv=0)\n")) << got.log;
    rb_match_fixture::s_clock_ms += 499;
    EXPECT_EQ(choose(190).tick, 112u);
    rb_match_fixture::s_clock_ms += 1;
    got = choose(190);
    EXPECT_EQ(got.tick, 176u);
    EXPECT_TRUE(has(got.log, "kestrix: rb peer RESOLVED stall force — waited 500 ms want=176 peer=112 (open begin; "
                             "NACK recoverable)\n"))
        << got.log;
    got = choose(190);
    EXPECT_EQ(got.tick, 176u);
    EXPECT_FALSE(has(got.log, "stall force")) << got.log;
}

TEST_F(RbLoadTick, AWatermarkLostFromTheRingIsForcedOrBootstrappedToTheNewestGridSnapshot) {
    hold(80, 200);
    agreed(50, 50);
    testing::internal::CaptureStderr();
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: rb agreed HEAL-FORCE 50→192 (hc=0 oldest=80)\n");
    EXPECT_EQ(rb().commit.agreed, 192u);
    EXPECT_EQ(rb().commit.last_commit_through, 192u);

    rb().commit.agreed_valid = false;
    rb().commit.agreed = 0;
    testing::internal::CaptureStderr();
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: rb agreed BOOTSTRAP 0→192 (hc=0 oldest=80)\n");
    EXPECT_TRUE(rb().commit.agreed_valid);

    testing::internal::CaptureStderr();
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a watermark inside the ring stays";
}

TEST_F(RbLoadTick, AConfirmedTickAboveTheLostWatermarkHealsToIt) {
    hold(80, 200);
    agreed(50, 50);
    confirm_through(150);
    testing::internal::CaptureStderr();
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: rb agreed HEAL 50→144 (aged out of ring; hc=150 oldest=80)\n");
    EXPECT_EQ(rb().commit.agreed, 144u);
}

TEST_F(RbLoadTick, TheForkCapBypassRunsOnlyForAPostMovieHeal) {
    hold(80, 200);
    agreed(96, 96);
    uint32_t tick = 0;
    EXPECT_EQ(choose_load_fork_cap_heal_bypass(150, &tick), 0);
    rb().heal.heal_kf_requested = true;
    rb().commit.fork_cap = 120;
    testing::internal::CaptureStderr();
    ASSERT_EQ(choose_load_fork_cap_heal_bypass(150, &tick), 1);
    choose_load_fork_cap_heal_bypass(150, &tick);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tick, 148u) << out;
    const std::string line = "kestrix: rb choose_load fork cap 120 bypass load=148 (bisect window empty; MEDIA_KF heal "
                             "transfers the pin)\n";
    EXPECT_EQ(out.find(line), out.rfind(line)) << "printed once per cap: " << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

}  // namespace netplay_rb_load_tick_test
