// Failed episodes: the fork cap, realignment, the growing cooldown, the
// baseline and resimulation storms, and the refusal and BEGIN resend on the
// wire between two sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "net/transport/session_harness.h"
#include "rb_match_fixture.h"

namespace netplay_rb_realign_test {

class RbRealign : public rb_match_fixture::RbPairMatch {
protected:
    void SetUp() override {
        setup_match(2, 0);
        g_np_side.peer_seat_mask = 0x2;
    }
    void TearDown() override {
        g_np_side.peer_seat_mask = 0;
        drop_pair();
        RbMatch::TearDown();
    }
    void begin(uint32_t load, uint32_t target) {
        const rnet_rb_episode_desc d = rb_match_fixture::episode_desc(4u << 3, load, target);
        rnet_rb_begin_episode(rb().rb, &d);
        rnet_rb_set_phase(rb().rb, RNET_RB_AWAIT_BASELINE);
    }
    void snap(uint32_t tick) {
        ASSERT_EQ(netplay_snap_ring_save(rb().ring, tick, &machine_.cpu, words_[0], words_[1]), 1);
    }
    void w_clear_load() {
        rb().pending.realign_load = false;
        rb().pending.load_pending = false;
    }
    std::string abort_with(const char* reason) {
        return rb_match_fixture::stderr_of([&] { abort_episode_realign(reason); });
    }
    // The peer's newest RB_SYNC: words and op.
    bool last_sync(uint32_t* a, uint8_t* op) {
        bool any = false;
        uint8_t subject = 0, flags = 0;
        while (rnet_session_take_rb_sync(peer_->s, &a[0], &a[1], &a[2], &a[3], &subject, op, &flags)) any = true;
        return any;
    }
};

TEST_F(RbRealign, RepeatedBaselineMismatchesAtOneForkGrowTheCooldownThenStop) {
    snap(90);
    const struct {
        uint32_t cooldown_until;
        uint32_t repeat;
        bool storm;
    } steps[] = {{224, 1, false}, {248, 2, false}, {248, 3, false}, {800, 4, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.repeat);
        set_sim(200);
        begin(100, 110);
        const std::string log = abort_with("baseline core mismatch local=00000001 peer=00000002");
        EXPECT_EQ(rb().commit.fork_cap, 100u);
        EXPECT_EQ(rb().aborts.baseline_fork_repeat, s.repeat);
        EXPECT_EQ(rb().aborts.cooldown_until, s.cooldown_until) << log;
        EXPECT_EQ(log.find("kestrix: rb DESYNC — unrecoverable fork at tick=90 (4 consecutive baseline mismatches: "
                           "baseline core mismatch local=00000001 peer=00000002) — keep-live, cooldown 600 ticks\n") !=
                      std::string::npos,
                  s.storm)
            << log;
        if (!s.storm) {
            EXPECT_NE(log.find("kestrix: rb realign queued tick=90 → sim=91 pin=0 (baseline core mismatch"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(rb().pending.realign_load);
        }
        w_clear_load();
    }
}

TEST_F(RbRealign, TheSameResimTickTwiceIsAStorm) {
    snap(90);
    set_sim(300);
    begin(100, 110);
    abort_with("resim core diverge sim=500 local=1 peer=2");
    set_sim(300);
    EXPECT_EQ(rb().aborts.resim_diverge_sim, 500u);
    EXPECT_EQ(rb().aborts.resim_diverge_repeat, 1u);
    w_clear_load();
    begin(100, 110);
    const std::string log = abort_with("resim core diverge sim=500 local=1 peer=2");
    EXPECT_NE(log.find("kestrix: rb DESYNC — resim diverge storm sim=500 (2× same tick; matched baseline "
                       "nondeterminism) — §114 keep-live KF stream, cooldown 600 ticks\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(rb().aborts.cooldown_until, 900u);
    EXPECT_EQ(rb().commit.fork_cap, 0u) << "the cap at the storm's load is dropped";

    begin(100, 110);
    abort_with("resim core diverge sim=501 local=1 peer=2");
    EXPECT_EQ(rb().aborts.resim_diverge_repeat, 1u);
    begin(100, 110);
    abort_with("resim core diverge without a tick");
    EXPECT_EQ(rb().aborts.resim_diverge_repeat, 2u) << "no sim= counts as the same tick";
}

TEST_F(RbRealign, TheForkCapOnlyMovesDown) {
    const struct {
        uint32_t before, load, after;
    } cases[] = {{0, 80, 80}, {100, 80, 80}, {100, 120, 100}};
    for (const auto& c : cases) {
        rb().commit.fork_cap = c.before;
        set_sim(200);
        begin(c.load, c.load + 5);
        abort_with("baseline av mismatch local=00000001 peer=00000002");
        EXPECT_EQ(rb().commit.fork_cap, c.after) << c.before << " " << c.load;
    }
    // A media load with no episode takes the cap from the reason.
    rb().commit.fork_cap = 0;
    abort_with("episode load into FMV media (load=70)");
    EXPECT_EQ(rb().commit.fork_cap, 70u);
}

TEST_F(RbRealign, TheAbortClassTellsThePeerHowToRealign) {
    connect();
    rnet_session_set_sim_tick(g_np.session, 200);
    // No realign tick at all: class 3, tick 0, a 90-tick cooldown.
    begin(100, 110);
    std::string log = abort_with("verify timeout (peer POST missing)");
    heard();
    uint32_t a[4] = {};
    uint8_t op = 9;
    ASSERT_TRUE(last_sync(a, &op));
    EXPECT_EQ(op, 2);
    EXPECT_EQ(a[1], 3u);
    EXPECT_EQ(a[2], 0u);
    EXPECT_EQ(rb().aborts.cooldown_until, 290u) << log;

    // A post divergence with the agreed snapshot at hand: class 0, cooldown
    // cleared, and the report names the episode.
    snap(95);
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 95;
    begin(100, 110);
    log = abort_with("post core diverge local=00000001 peer=00000002");
    heard();
    ASSERT_TRUE(last_sync(a, &op));
    EXPECT_EQ(a[1], 0u);
    EXPECT_EQ(a[2], 95u);
    EXPECT_EQ(rb().aborts.cooldown_until, 0u);
    EXPECT_NE(log.find("kestrix: rb POST-DIVERGE diag epoch=32 load=100 tip=110 "), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: rb rewind cooldown cleared (post core diverge"), std::string::npos) << log;
}

TEST_F(RbRealign, TheBeginIsResentAtMostEveryFortyMilliseconds) {
    connect();
    begin(100, 110);
    const int before = heard();
    clock_->ms = 50000;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        maybe_rexmit_begin();
        clock_->ms += 10;
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(heard() - before, 3) << "at 0, 40 and 80 ms";
    size_t lines = 0;
    for (size_t at = log.find("kestrix: rb BEGIN rexmit epoch=32 load=100 target=110\n"); at != std::string::npos;
         at = log.find("kestrix: rb BEGIN rexmit", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;

    // The refusal names the agreed frontier.
    rb().commit.agreed_valid = true;
    rb().commit.agreed = 0;
    testing::internal::CaptureStderr();
    send_follow_nack(9u << 3, 120, 118, 1, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: rb follow NACK epoch=72 load=118 frontier=0\n");
    EXPECT_FALSE(rb_owing_seats_progressed(0));
}

}  // namespace netplay_rb_realign_test
