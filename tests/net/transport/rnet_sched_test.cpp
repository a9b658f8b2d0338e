// The pacing scheduler driven through its gates with hand-built session
// statistics, and through a real session for the delay changes it asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/transport/rnet_sched.h"
#include "net/transport/rnet_sched_internal.h"
#include "net/transport/rnet_session.h"
#include "net/transport/session_harness.h"
#include "support/scoped_env.h"

namespace rnet_sched_test {

// What the gates answer; the test moves these.
struct Gates {
    uint32_t now = 100000;
    uint32_t rtt = 0;
    int episode = 0;
    int tip_hold = 0;
    int no_invent = 0;
    const char* lockstep_tag = nullptr;
    int media = 0;
    int desync = 0;
    int hold = 0;
    const char* hold_reason = nullptr;
    uint32_t episodes = 0;
    uint32_t replay = 0;
};

Gates& of(void* u) { return *static_cast<Gates*>(u); }

rnet_sched_gates all_gates() {
    rnet_sched_gates g{};
    g.now_ms = [](void* u) { return of(u).now; };
    g.rtt_ms = [](void* u) { return of(u).rtt; };
    g.episode_active = [](void* u) { return of(u).episode; };
    g.tip_holding = [](void* u) { return of(u).tip_hold; };
    g.lockstep_no_invent = [](void* u) { return of(u).no_invent; };
    g.lockstep_stall_tag = [](void* u) { return of(u).lockstep_tag; };
    g.media_active = [](void* u) { return of(u).media; };
    g.desync_hold = [](void* u) { return of(u).desync; };
    g.pre_admit_hold = [](void* u, uint32_t, uint32_t, const char** why) {
        *why = of(u).hold_reason;
        return of(u).hold;
    };
    g.episode_count = [](void* u) { return of(u).episodes; };
    g.replay_ticks_total = [](void* u) { return of(u).replay; };
    return g;
}

rnet_session_stats stats(uint32_t sim, uint32_t tip) {
    rnet_session_stats st{};
    st.sim_tick = sim;
    st.remote_tip = tip;
    st.remote_lead = int32_t(tip - sim);
    return st;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RnetSched : public ::testing::Test {
protected:
    kxtest::ScopedEnv env_{{"RBE_RB_ZERO_DELAY", nullptr},        {"PSX_RB_ZERO_DELAY", nullptr},
                           {"RBE_RB_GAP1_INVENT", nullptr},       {"PSX_RB_GAP1_INVENT", nullptr},
                           {"RBE_RB_GAP1_GRACE_MS", nullptr},     {"PSX_RB_GAP1_GRACE_MS", nullptr},
                           {"RBE_RB_INVENT_GRACE_MS", nullptr},   {"PSX_RB_INVENT_GRACE_MS", nullptr},
                           {"RBE_RB_TIMESYNC", nullptr},          {"PSX_RB_TIMESYNC", nullptr},
                           {"RBE_RB_AUTO_DELAY", nullptr},        {"PSX_RB_AUTO_DELAY", nullptr},
                           {"RBE_RB_ADAPT_DELAY", nullptr},       {"PSX_RB_ADAPT_DELAY", nullptr},
                           {"RBE_CROSS_OS_PACING_DIAG", nullptr}, {"PSX_NETPLAY_CROSS_OS_PACING_DIAG", nullptr}};
    Gates gates_;
    int32_t delay_ = 4;
    int32_t window_ = 4;
    int32_t slot_ = 0;
    int32_t rb_min_ = 1;
    rnet_session* session_ = nullptr;

    void SetUp() override {
        rnet_sched_reload_switches();
        bind();
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        rnet_sched_bind(nullptr);
        rnet_sched_reload_switches();
    }

    void bind(bool rollback_min = false) {
        rnet_sched_binding b{};
        b.session = &session_;
        b.input_delay = &delay_;
        b.prediction_window = &window_;
        b.local_slot = &slot_;
        b.rollback_min_delay = rollback_min ? &rb_min_ : nullptr;
        b.user = &gates_;
        b.gates = all_gates();
        rnet_sched_bind(&b);
    }
    // Rereads the switches after the test changed them.
    void switch_to(const char* name, const char* value) {
        env_.set(name, value);
        rnet_sched_reload_switches();
    }
    // What was printed since the last call.
    std::string log() {
        std::string s = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        return s;
    }
    int miss(uint32_t sim, uint32_t wire, uint32_t tip, const char** why, int slot = 1) {
        const rnet_session_stats st = stats(sim, tip);
        return rnet_sched_on_remote_miss(slot, sim, wire, &st, window_, why);
    }
    int pre(uint32_t sim, uint32_t wire, uint32_t tip) {
        const rnet_session_stats st = stats(sim, tip);
        return rnet_sched_pre_admit(sim, wire, &st);
    }
};

TEST_F(RnetSched, TrustedRoundTripTime) {
    struct Case {
        int32_t delay;
        uint32_t measured;
        uint32_t trusted;
    } cases[] = {
        {4, 0, 17}, {0, 0, 17}, {-2, 0, 17}, {7, 0, 24}, {1, 0, 8}, {9, 0, 24}, {2, 10, 10}, {2, 3, 8}, {4, 17, 17},
        {4, 18, 18},
    };
    for (const Case& c : cases) {
        delay_ = c.delay;
        gates_.rtt = c.measured;
        bind();
        log();
        ASSERT_EQ(pre(50, 50, 52), 0);
        const std::string want = " rtt=" + std::to_string(c.trusted) + " rtt_raw=" + std::to_string(c.measured);
        EXPECT_NE(log().find(want), std::string::npos) << c.delay << "/" << c.measured;
    }
}

TEST_F(RnetSched, NeutralWithoutGatesOrStatistics) {
    rnet_sched_bind(nullptr);
    const char* why = nullptr;
    EXPECT_EQ(rnet_sched_pre_admit(10, 10, nullptr), 0);
    EXPECT_EQ(rnet_sched_on_remote_miss(1, 10, 10, nullptr, 4, &why), 1);
    const rnet_session_stats st = stats(10, 40);
    EXPECT_EQ(rnet_sched_pre_admit(10, 10, &st), 0);
    // No delay pointer: the boot threshold is 2, so a tip of 40 is past it;
    // with a clock stuck at 0 the runway grace waits.
    EXPECT_EQ(rnet_sched_on_remote_miss(1, 10, 41, &st, 4, &why), 1);
    rnet_sched_note_mispredict(3);
    rnet_sched_sync_delay_from_session();
    rnet_sched_post_admit(1);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");

    const std::string long_tag(120, 'x');
    rnet_sched_set_admit_stall(long_tag.c_str());
    EXPECT_EQ(std::string(rnet_sched_admit_stall_tag()), long_tag.substr(0, 79));
    rnet_sched_set_admit_stall("");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
    rnet_sched_set_admit_stall("x");
    rnet_sched_set_admit_stall(nullptr);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
    rnet_sched_set_admit_stall("x");
    rnet_sched_clear_admit_stall();
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
}

TEST_F(RnetSched, PreAdmitHoldGate) {
    gates_.hold = 1;
    EXPECT_EQ(pre(5, 5, 9), 1);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "pre_admit_hold");
    gates_.hold_reason = "snap_pending";
    EXPECT_EQ(pre(5, 5, 9), 1);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "snap_pending");
    gates_.hold = 0;
    EXPECT_EQ(pre(5, 5, 9), 0);
    rnet_sched_post_admit(0);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
}

TEST_F(RnetSched, LockstepHoldsNameTheirReason) {
    struct Case {
        const char* tag;
        int media, desync;
        const char* reason;
    } cases[] = {
        {"state_xfer", 1, 1, "state_xfer"},
        {"", 1, 1, "media"},
        {nullptr, 0, 1, "desync_hold"},
        {nullptr, 0, 0, "lockstep_no_invent"},
    };
    gates_.no_invent = 1;
    for (const Case& c : cases) {
        gates_.lockstep_tag = c.tag;
        gates_.media = c.media;
        gates_.desync = c.desync;
        const char* why = nullptr;
        EXPECT_EQ(miss(50, 60, 55, &why), 1) << c.reason;
        EXPECT_STREQ(why, c.reason);
        EXPECT_STREQ(rnet_sched_admit_stall_tag(), c.reason);
    }
}

TEST_F(RnetSched, HoldsBelowTheRemoteTipAreWireHoles) {
    gates_.no_invent = 1;
    const char* why = nullptr;
    EXPECT_EQ(miss(50, 50, 60, &why), 1);
    EXPECT_STREQ(why, "lockstep_no_invent");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "wire_hole");
    EXPECT_NE(log().find("rbe: WIRE_HOLE slot=1 sim=50 need=50 tip=60 hole_end=60 hole_span=11 first_present=-1 "
                         "lead=10 red_win_lo≈56 need_in_red_win=0 stall=lockstep_no_invent (tip-window "
                         "retransmit may no longer cover need)\n"),
              std::string::npos);
    // The same hole again within a second stays quiet; a moved tip prints.
    gates_.now += 500;
    miss(50, 50, 60, &why);
    EXPECT_EQ(log(), "");
    miss(50, 50, 61, &why);
    EXPECT_NE(log().find("tip=61"), std::string::npos);
    gates_.now += 1000;
    miss(50, 50, 61, &why);
    EXPECT_NE(log().find("WIRE_HOLE"), std::string::npos);

    // Runway and cushion holds too; the other holds keep their own tag.
    gates_.no_invent = 0;
    EXPECT_EQ(miss(70, 70, 75, &why), 1);
    EXPECT_STREQ(why, "runway_grace");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "wire_hole");
    rnet_sched_note_episode_boundary();
    EXPECT_EQ(miss(71, 71, 72, &why), 1);
    EXPECT_STREQ(why, "cushion_rebuild");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "wire_hole");
    EXPECT_EQ(miss(71, 75, 72, &why), 1);
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "cushion_rebuild");
    switch_to("RBE_RB_GAP1_INVENT", "0");
    rnet_sched_reset_session();
    EXPECT_EQ(miss(80, 80, 85, &why), 1);
    EXPECT_STREQ(why, "tip_stale_wait");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "wire_hole");
    // A prediction-cap hold keeps its own tag.
    EXPECT_EQ(miss(80, 90, 85, &why), 1);
    EXPECT_STREQ(why, "pcap_freeze");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "pcap_freeze");
}

TEST_F(RnetSched, BootTipWaitsHoweverLong) {
    delay_ = 2;
    const char* why = nullptr;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(miss(1, 3, 2, &why), 1);
        EXPECT_STREQ(why, "boot_tip_wait");
        EXPECT_STREQ(rnet_sched_admit_stall_tag(), "boot_tip_wait");
        gates_.now += 10000;
    }
    const std::string out = log();
    EXPECT_EQ(count_of(out, "rbe: boot tip wait sim=1 wire=3 remote_tip=2 D=2 (no invent until peer past "
                            "delay-prefix — rematch dig asymmetry)\n"),
              1u);
    // A tip past the threshold moves on; the threshold follows a larger D.
    EXPECT_EQ(miss(1, 3, 3, &why), 1);
    EXPECT_STRNE(why, "boot_tip_wait");
    delay_ = 5;
    EXPECT_EQ(miss(1, 3, 5, &why), 1);
    EXPECT_STREQ(why, "boot_tip_wait");
}

TEST_F(RnetSched, PredictionCapFreezesUntilTheNextAdmittedTick) {
    const char* why = nullptr;
    EXPECT_EQ(miss(100, 104, 100, &why), 1) << "gap 4 is within P";
    EXPECT_STRNE(why, "pcap_freeze");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(miss(100, 105, 100, &why), 1);
        EXPECT_STREQ(why, "pcap_freeze");
        EXPECT_STREQ(rnet_sched_admit_stall_tag(), "pcap_freeze");
    }
    std::string out = log();
    EXPECT_EQ(count_of(out, "rbe: pcap FREEZE enter wire=105 remote=100 P=4 gap=5 D=4\n"), 1u);
    rnet_sched_post_admit(0);
    out = log();
    EXPECT_NE(out.find("rbe: pcap FREEZE exit (remote caught up / invent ok) D=4 enters=1\n"), std::string::npos);
    rnet_sched_post_admit(0);
    EXPECT_EQ(log().find("FREEZE exit"), std::string::npos);
}

TEST_F(RnetSched, GapOneGraceFromTheMeasuredRoundTrip) {
    delay_ = 2;
    gates_.rtt = 10;
    const char* why = nullptr;
    EXPECT_EQ(miss(100, 101, 100, &why), 1);
    EXPECT_STREQ(why, "gap1_grace");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "gap1_grace");
    gates_.now += 8;
    EXPECT_EQ(miss(100, 101, 100, &why), 1);
    EXPECT_NE(log().find("rbe: invent grace budget=9 ms (floor=8 rtt=10 rtt_raw=10 tick_ema=0 delay_ms=17 cap=9) "
                         "slot=1 wire=101\n"),
              std::string::npos);
    gates_.now += 1;
    EXPECT_EQ(miss(100, 101, 100, &why), 0);
    EXPECT_STREQ(why, "GAP1_LEGACY") << "no pre-admission has tracked the tip";
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "");
    EXPECT_NE(log().find("rbe: invent sim=100 wire=101 remote_tip=100 D=2 pred_depth=1 remote_lead=0 "
                         "reason=GAP1_LEGACY\n"),
              std::string::npos);

    // A tip that just advanced on pace is the phase case; media invents at once.
    gates_.now += 100;
    ASSERT_EQ(pre(101, 102, 102), 0);
    gates_.now += 16;
    ASSERT_EQ(pre(101, 102, 103), 0);
    gates_.now += 5;
    ASSERT_EQ(pre(102, 104, 103), 0);
    gates_.media = 1;
    EXPECT_EQ(miss(102, 104, 103, &why), 0);
    EXPECT_STREQ(why, "GAP1_PHASE");
    gates_.now += 30;
    EXPECT_EQ(miss(102, 105, 104, &why), 0);
    EXPECT_STREQ(why, "GAP1_LEGACY") << "the tip went stale";
}

TEST_F(RnetSched, FlatGapOneCapAndItsShrink) {
    switch_to("RBE_RB_GAP1_GRACE_MS", "90");
    gates_.rtt = 30;
    const char* why = nullptr;
    miss(100, 101, 100, &why);
    gates_.now += 40;
    EXPECT_EQ(miss(100, 101, 100, &why), 0) << "the cap is clamped to 40";
    EXPECT_NE(log().find("rbe: gap1 invent grace cap=40 ms"), std::string::npos);
    // Ten expiries in a row shrink the cap to 6 ms for a second.
    for (uint32_t w = 102; w < 111; ++w) {
        miss(w - 1, w, w - 1, &why);
        gates_.now += 40;
        ASSERT_EQ(miss(w - 1, w, w - 1, &why), 0) << w;
    }
    EXPECT_NE(log().find("rbe: gap1 invent grace SHRINK 6ms for 1000ms (stall expired into invent repeatedly; "
                         "trusted RTT only)\n"),
              std::string::npos);
    miss(120, 121, 120, &why);
    gates_.now += 6;
    EXPECT_EQ(miss(120, 121, 120, &why), 0);
    gates_.now += 1000;
    miss(121, 122, 121, &why);
    gates_.now += 6;
    EXPECT_EQ(miss(121, 122, 121, &why), 1) << "the shrink ended";

    switch_to("RBE_RB_GAP1_GRACE_MS", "0");
    EXPECT_EQ(miss(130, 131, 130, &why), 0);
    EXPECT_STREQ(why, "GAP1_LEGACY");
}

TEST_F(RnetSched, RunwayGraceAndItsSwitchOff) {
    const char* why = nullptr;
    // Fifteen misses each unanswered for 12 ms.
    for (uint32_t w = 100; w < 115; ++w) {
        EXPECT_EQ(miss(w, w, w, &why), 1) << w;
        EXPECT_STREQ(why, "runway_grace");
        gates_.now += 11;
        EXPECT_EQ(miss(w, w, w, &why), 1) << w;
        gates_.now += 1;
        EXPECT_EQ(miss(w, w, w, &why), 0) << w;
        EXPECT_STREQ(why, "RUNWAY_EMPTY");
    }
    EXPECT_NE(log().find("rbe: invent grace OFF 5s (remote input consistently later than 12 ms)\n"),
              std::string::npos);
    for (uint32_t w = 115; w < 120; ++w) {
        EXPECT_EQ(miss(w, w, w, &why), 0) << "grace off";
        gates_.now += 900;
    }
    gates_.now += 600;
    EXPECT_EQ(miss(130, 130, 130, &why), 1) << "back after 5 s";

    // A stall answered in time breaks the run.
    for (uint32_t w = 140; w < 154; ++w) {
        miss(w, w, w, &why);
        gates_.now += 12;
        miss(w, w, w, &why);
    }
    miss(160, 160, 160, &why);
    rnet_sched_note_remote_hit();
    for (uint32_t w = 161; w < 163; ++w) {
        miss(w, w, w, &why);
        gates_.now += 12;
        miss(w, w, w, &why);
    }
    EXPECT_EQ(log().find("grace OFF"), std::string::npos);

    // A deeper gap first waits the trusted RTT (at least 40 ms).
    EXPECT_EQ(miss(200, 203, 201, &why), 1);
    EXPECT_STREQ(why, "depth_stale_wait");
    gates_.now += 39;
    EXPECT_EQ(miss(200, 203, 201, &why), 1);
    EXPECT_STREQ(why, "depth_stale_wait");
    gates_.now += 1;
    EXPECT_EQ(miss(200, 203, 201, &why), 1);
    EXPECT_STREQ(why, "runway_grace");
}

TEST_F(RnetSched, GraceFloorZeroInventsAtOnce) {
    struct Case {
        const char* rbe;
        const char* psx;
        int invents;
    } cases[] = {
        {"0", "50", 1},   // the RBE_ name wins
        {"", "0", 1},     // an empty RBE_ name falls to the PSX_ one
        {nullptr, nullptr, 0},
        {"500", nullptr, 0},  // clamped to 200
    };
    for (const Case& c : cases) {
        env_.set("RBE_RB_INVENT_GRACE_MS", c.rbe);
        env_.set("PSX_RB_INVENT_GRACE_MS", c.psx);
        rnet_sched_reload_switches();
        bind();
        const char* why = nullptr;
        EXPECT_EQ(miss(100, 101, 100, &why), c.invents ? 0 : 1) << "gap 1, " << (c.rbe ? c.rbe : "-");
        EXPECT_EQ(miss(110, 110, 110, &why), c.invents ? 0 : 1) << "runway, " << (c.rbe ? c.rbe : "-");
    }
    const std::string out = log();
    EXPECT_EQ(count_of(out, "rbe: invent grace floor=0 ms (minimum stall"), 2u);
    EXPECT_EQ(count_of(out, "rbe: invent grace floor=200 ms"), 1u);
}

TEST_F(RnetSched, GapOneInventionOffWaitsForAStaleTip) {
    switch_to("PSX_RB_GAP1_INVENT", "0");
    const char* why = nullptr;
    EXPECT_EQ(miss(100, 102, 101, &why), 1);
    EXPECT_STREQ(why, "tip_stale_wait");
    EXPECT_NE(log().find("rbe: gap1 invent OFF (short grace then invent while remote_lead healthy; "
                         "RBE_RB_GAP1_INVENT=0)\n"),
              std::string::npos);
    gates_.now += 149;
    EXPECT_EQ(miss(100, 102, 101, &why), 1);
    gates_.now += 1;
    EXPECT_EQ(miss(100, 102, 101, &why), 0);
    EXPECT_STREQ(why, "TIP_STALE");
    // Without a lead it goes the runway way.
    EXPECT_EQ(miss(100, 101, 100, &why), 1);
    EXPECT_STREQ(why, "runway_grace");
}

TEST_F(RnetSched, CushionAfterAnEpisode) {
    delay_ = 3;
    window_ = 4;
    const char* why = nullptr;
    rnet_sched_note_episode_boundary();
    EXPECT_EQ(miss(100, 102, 101, &why), 1);
    EXPECT_STREQ(why, "cushion_rebuild");
    EXPECT_STREQ(rnet_sched_admit_stall_tag(), "cushion_rebuild");

    struct Case {
        int32_t lead;
        uint32_t waited;
        const char* line;  // null: still rebuilding
    } cases[] = {
        {1, 1000, nullptr},
        {3, 0, "rbe: cushion rebuilt FULL remote_lead=3 D=3\n"},
        {7, 0, "rbe: cushion rebuilt FULL remote_lead=7 D=3\n"},
        {2, 399, nullptr},
        {2, 400, "rbe: cushion rebuilt ACH remote_lead=2 achievable=2 D=3 transit_est=0.00 held=400ms\n"},
        {8, 5000, "rbe: cushion KEEP (absurd lead=8 > 7 — not a rebuilt cushion; refuse invent)\n"},
    };
    for (const Case& c : cases) {
        rnet_sched_reset_session();
        log();
        rnet_sched_note_episode_boundary();
        gates_.now += c.waited;
        ASSERT_EQ(pre(100, 100, 100 + uint32_t(c.lead)), 0);
        const std::string out = log();
        if (c.line) EXPECT_NE(out.find(c.line), std::string::npos) << c.lead << "\n" << out;
        else EXPECT_EQ(out.find("rbe: cushion"), std::string::npos) << c.lead;
        EXPECT_EQ(miss(100, 101 + uint32_t(c.lead), 100 + uint32_t(c.lead), &why), 1);
        if (c.line && c.lead <= 7) EXPECT_STRNE(why, "cushion_rebuild") << c.lead;
        else EXPECT_STREQ(why, "cushion_rebuild") << c.lead;
    }

    // The absurd-lead catch-up lets invention through for 2.5 s.
    rnet_sched_reset_session();
    rnet_sched_note_episode_boundary();
    rnet_sched_arm_absurd_invent_catchup();
    EXPECT_NE(log().find("rbe: absurd invent catchup armed 2500 ms (baseline-abort realign — invent allowed "
                         "despite absurd lead)\n"),
              std::string::npos);
    ASSERT_EQ(pre(100, 100, 108), 0);
    EXPECT_NE(log().find("rbe: cushion CATCHUP (absurd lead=8 > 7 — invent allowed until catchup expires)\n"),
              std::string::npos);
    EXPECT_EQ(miss(100, 100, 108, &why), 1);
    EXPECT_STREQ(why, "runway_grace") << "past the cushion";
    gates_.now += 2499;
    EXPECT_EQ(miss(100, 101, 108, &why), 1);
    EXPECT_STREQ(why, "runway_grace");
    gates_.now += 1;
    EXPECT_EQ(miss(100, 102, 108, &why), 1);
    EXPECT_STREQ(why, "cushion_rebuild");
    // An episode in progress leaves the cushion to the driver.
    gates_.episode = 1;
    EXPECT_EQ(miss(100, 103, 108, &why), 1);
    EXPECT_STRNE(why, "cushion_rebuild");
}

TEST_F(RnetSched, ConsumptionAndWireTicks) {
    EXPECT_EQ(rnet_sched_real_delay_enabled(), 1);
    EXPECT_EQ(rnet_sched_wire_for_sim(40), 40u);
    EXPECT_EQ(count_of(log(), "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at "
                              "T+D — D is a real cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n"),
              1u);
    switch_to("RBE_RB_ZERO_DELAY", "1");
    struct Case {
        int32_t delay;
        uint32_t wire;
    } cases[] = {{4, 44}, {-3, 40}, {300, 295}};
    for (const Case& c : cases) {
        delay_ = c.delay;
        EXPECT_EQ(rnet_sched_wire_for_sim(40), c.wire) << c.delay;
    }
    EXPECT_EQ(rnet_sched_real_delay_enabled(), 0);
    EXPECT_EQ(count_of(log(), "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same "
                              "admit — no cushion, permanent pred_depth 1)\n"),
              1u);
}

TEST_F(RnetSched, CommittedDelayFollowsTheSession) {
    sessiontest::Clock clock;
    sessiontest::Node node(clock, 2, 1, 3);
    session_ = node.s;
    struct Case {
        uint8_t committed;
        bool floor_bound;
        int32_t floor_flag;
        int32_t delay;
    } cases[] = {
        {1, false, 0, 3}, {2, false, 0, 2}, {2, true, 0, 2}, {2, true, 1, 3}, {5, true, 1, 5}, {5, false, 0, 5},
    };
    for (const Case& c : cases) {
        delay_ = 3;
        rb_min_ = c.floor_flag;
        bind(c.floor_bound);
        node.s->committed_delay = c.committed;
        rnet_sched_sync_delay_from_session();
        EXPECT_EQ(delay_, c.delay) << int(c.committed) << " " << c.floor_bound << c.floor_flag;
    }
    const std::string out = log();
    EXPECT_EQ(count_of(out, "rbe: delay floor 2 → 3 (rollback min D; lobby seed was undersized)\n"), 1u);
    EXPECT_EQ(count_of(out, "rbe: delay committed 3 → 5 (session)\n"), 2u);
    EXPECT_EQ(count_of(out, "rbe: delay committed 3 → 2 (session)\n"), 2u);
}

TEST_F(RnetSched, TimesyncPaysADebtSixMillisecondsATick) {
    rnet_sched_impl::g_sched.debt = 14;
    const uint32_t holds[] = {6, 6, 2, 0};
    uint32_t wire = 10;
    for (uint32_t want : holds) {
        ++wire;
        uint32_t held = 0;
        while (pre(wire, wire, wire + 4) == 1) {
            EXPECT_STREQ(rnet_sched_admit_stall_tag(), "timesync_pace");
            ++held;
            ++gates_.now;
            ASSERT_LT(held, 100u);
        }
        EXPECT_EQ(held, want) << wire;
        gates_.now += 10;
    }
    const std::string out = log();
    EXPECT_NE(out.find("rbe: timesync pacing (debt=14 ms tick=0 ms — shaving <=6 ms/tick)\n"), std::string::npos);
    EXPECT_EQ(out.find("debt=8 ms"), std::string::npos) << "a big debt prints once";
    EXPECT_NE(out.find("rbe: timesync pacing (debt=2 ms"), std::string::npos);

    // Across the wrap of the 32-bit clock.
    gates_.now = 0xFFFFFFFEu;
    rnet_sched_impl::g_sched.debt = 6;
    EXPECT_EQ(pre(20, 20, 24), 1);
    gates_.now += 5;
    EXPECT_EQ(pre(20, 20, 24), 1);
    gates_.now += 1;
    EXPECT_EQ(pre(20, 20, 24), 0);

    // An episode or media skips the pacing; media drops the debt.
    rnet_sched_impl::g_sched.debt = 6;
    gates_.episode = 1;
    EXPECT_EQ(pre(21, 21, 25), 0);
    gates_.episode = 0;
    gates_.media = 1;
    EXPECT_EQ(pre(22, 22, 26), 0);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 0u);
}

TEST_F(RnetSched, NegativeLeadAddsDebt) {
    struct Case {
        uint32_t ema;
        uint32_t steps;
        uint32_t debt;
    } cases[] = {
        {16, 7, 0}, {16, 8, 8}, {16, 11, 8}, {16, 12, 16}, {16, 100, 48}, {0, 8, 8}, {0, 100, 50}, {40, 8, 12},
        {4, 8, 4},
    };
    for (const Case& c : cases) {
        rnet_sched_reset_session();
        rnet_sched_impl::g_sched.tick_ema = c.ema;
        // One wire tick throughout: nothing is shaved.
        rnet_sched_impl::g_sched.last_wire = 30;
        for (uint32_t i = 0; i < c.steps; ++i) ASSERT_EQ(pre(31, 30, 30), 0);
        EXPECT_EQ(rnet_sched_impl::g_sched.debt, c.debt) << c.ema << "/" << c.steps;
    }
    // A lead of zero or an episode breaks the streak.
    rnet_sched_reset_session();
    rnet_sched_impl::g_sched.last_wire = 30;
    for (int i = 0; i < 7; ++i) pre(31, 30, 30);
    pre(30, 30, 30);
    pre(31, 30, 30);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 0u);
}

TEST_F(RnetSched, MispredictsAddDebtUntilTimesyncGivesUp) {
    delay_ = 2;
    rnet_sched_impl::g_sched.tick_ema = 16;
    rnet_sched_note_mispredict(6);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 40u) << "20 + 20 x 4 / 4";
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 48u) << "held at the cap";
    for (int i = 0; i < 17; ++i) rnet_sched_note_mispredict(2);
    EXPECT_EQ(log().find("timesync OFF"), std::string::npos);
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(count_of(log(), "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit "
                              "latency, not phase skew)\n"),
              1u);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 0u);
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(rnet_sched_impl::g_sched.supp_off, 1u);
    gates_.now += 10000;
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 20u);
    gates_.episode = 1;
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(rnet_sched_impl::g_sched.supp_rb, 1u);
    EXPECT_EQ(rnet_sched_impl::g_sched.mp_count, 23u);
    EXPECT_EQ(rnet_sched_impl::g_sched.mp_age_max, 6u);

    // An episode boundary restarts the cap streak.
    gates_.episode = 0;
    rnet_sched_reset_session();
    rnet_sched_impl::g_sched.tick_ema = 16;
    rnet_sched_impl::g_sched.debt = 48;
    for (int i = 0; i < 17; ++i) rnet_sched_note_mispredict(2);
    rnet_sched_timesync_on_episode_boundary();
    rnet_sched_note_mispredict(2);
    EXPECT_EQ(log().find("timesync OFF"), std::string::npos);

    switch_to("RBE_RB_TIMESYNC", "0");
    rnet_sched_reset_session();
    rnet_sched_note_mispredict(9);
    EXPECT_EQ(rnet_sched_impl::g_sched.debt, 0u);
}

// The host's automatic delay, asking a real session for its changes.
class RnetSchedAutoDelay : public RnetSched {
protected:
    sessiontest::Clock clock_;
    sessiontest::Node node_{clock_, 2, 0, 4};
    uint32_t sim_ = 1000;

    void SetUp() override {
        RnetSched::SetUp();
        switch_to("RBE_RB_TIMESYNC", "0");
        node_.s->link_state = RNET_LINK_RUNNING;
        node_.s->sim_tick = sim_;
        session_ = node_.s;
        // The first evaluation finds an empty window.
        pre(sim_, sim_, sim_ + 2);
    }
    // One 5-second window: samples pre-admissions at the given lead, of which
    // misses were answered after late_ms (0: invented), then the evaluation.
    void window(uint32_t samples, uint32_t misses, uint32_t late_ms, int32_t lead) {
        for (uint32_t i = 0; i + 1 < samples; ++i) {
            ++sim_;
            ASSERT_EQ(pre(sim_, sim_, sim_ + uint32_t(lead)), 0);
            if (i < misses) {
                const char* why = nullptr;
                miss(sim_, sim_ + 1, sim_ + 1 + uint32_t(lead), &why);
                gates_.now += late_ms;
                rnet_sched_note_remote_hit();
            }
        }
        gates_.now = evaluated_at_ + 5000;
        evaluated_at_ = gates_.now;
        rnet_sched_impl::g_sched.tick_ema = 17;
        ++sim_;
        ASSERT_EQ(pre(sim_, sim_, sim_ + uint32_t(lead)), 0);
    }
    uint32_t evaluated_at_ = 100000;
};

TEST_F(RnetSchedAutoDelay, TooFewSamplesDoNothing) {
    window(119, 10, 30, 0);
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    EXPECT_EQ(log().find("rbe: auto delay 4"), std::string::npos);
}

TEST_F(RnetSchedAutoDelay, LateArrivalsRaiseTheDelay) {
    window(200, 10, 30, 0);
    ASSERT_EQ(node_.s->delay_change.pending, 1) << "applied at once: nothing applied before";
    EXPECT_EQ(node_.s->delay_change.delay, 6u);
    EXPECT_NE(log().find("rbe: auto delay 4 → 6 (arrival: miss=10/200 (50‰) late avg=30ms max=30ms n=10 "
                         "lead_avg=0.00 lead_min=0 transit_est=3.00 ticks)\n"),
              std::string::npos);

    // Once a change was applied, a new target needs two agreeing windows.
    delay_ = 6;
    node_.s->delay_change = {};
    node_.s->committed_delay = 6;
    window(200, 10, 30, -1);
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    window(200, 10, 30, -1);
    ASSERT_EQ(node_.s->delay_change.pending, 1);
    EXPECT_EQ(node_.s->delay_change.delay, 8u);
}

TEST_F(RnetSchedAutoDelay, LoweringWaitsForTheCapToCalm) {
    delay_ = 8;
    node_.s->committed_delay = 8;
    // A prediction-cap stall, a window whose target is D, then windows asking
    // for less delay.
    const char* why = nullptr;
    miss(sim_, sim_ + 10, sim_ + 5, &why);
    ASSERT_STREQ(why, "pcap_freeze");
    rnet_sched_post_admit(0);
    window(200, 0, 0, 2);
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    for (int i = 0; i < 4; ++i) {
        window(200, 0, 0, 5);
        EXPECT_EQ(node_.s->delay_change.pending, 0) << "within 30 s of a cap stall, window " << i;
    }
    window(200, 0, 0, 5);
    ASSERT_EQ(node_.s->delay_change.pending, 1);
    EXPECT_EQ(node_.s->delay_change.delay, 5u) << "D - lead_min + 2";
}

TEST_F(RnetSchedAutoDelay, OnlyTheHostAsks) {
    slot_ = 1;
    window(200, 10, 30, 0);
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    slot_ = 0;
    switch_to("RBE_RB_AUTO_DELAY", "0");
    window(200, 10, 30, 0);
    EXPECT_EQ(node_.s->delay_change.pending, 0);
}

TEST_F(RnetSchedAutoDelay, RepeatedFreezesBumpTheDelay) {
    const char* why = nullptr;
    auto freeze = [&] {
        ++sim_;
        ASSERT_EQ(miss(sim_, sim_ + 10, sim_ + 5, &why), 1);
        ASSERT_STREQ(why, "pcap_freeze");
        rnet_sched_post_admit(0);
        gates_.now += 1000;
    };
    freeze();
    freeze();
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    freeze();
    ASSERT_EQ(node_.s->delay_change.pending, 1);
    EXPECT_EQ(node_.s->delay_change.delay, 5u);
    EXPECT_EQ(count_of(log(), "rbe: adaptive delay bump 4 → 5 (pcap freezes in window; P stays 4)\n"), 1u);
    // At most once per 10 s.
    for (int i = 0; i < 6; ++i) freeze();
    EXPECT_EQ(log().find("adaptive delay bump"), std::string::npos);
    gates_.now += 3000;
    for (int i = 0; i < 3; ++i) freeze();
    EXPECT_EQ(count_of(log(), "adaptive delay bump"), 1u);

    // Never past 16, and a guest never asks.
    node_.s->delay_change = {};
    delay_ = 16;
    gates_.now += 20000;
    for (int i = 0; i < 3; ++i) freeze();
    EXPECT_EQ(node_.s->delay_change.pending, 0);
    delay_ = 4;
    slot_ = 1;
    gates_.now += 20000;
    for (int i = 0; i < 3; ++i) freeze();
    EXPECT_EQ(node_.s->delay_change.pending, 0);
}

TEST_F(RnetSched, PeriodicLines) {
    struct Case {
        const char* prefix;
        uint32_t period_ms;
    } cases[] = {
        {"rbe: runway sim=", 1000},
        {"rbe: phase ctrl slot=0 ", 1000},
        {"rbe: scorecard dt=", 30000},
    };
    for (const Case& c : cases) {
        bind();
        log();
        pre(10, 10, 12);
        gates_.now += 1;
        std::string out = log();
        const size_t first = count_of(out, c.prefix);
        // The scorecard's window starts at the first pre-admission.
        EXPECT_EQ(first, c.period_ms == 30000 ? 0u : 1u) << c.prefix;
        gates_.now += c.period_ms - 2;
        pre(11, 11, 12);
        EXPECT_EQ(count_of(log(), c.prefix), 0u) << c.prefix;
        gates_.now += c.period_ms;
        pre(12, 12, 13);
        EXPECT_EQ(count_of(log(), c.prefix), 1u) << c.prefix;
    }

    bind();
    gates_.now += 1000;
    pre(10, 10, 12);
    log();
    const char* why = nullptr;
    miss(10, 11, 10, &why);  // pcap is asked for the statistics line
    delay_ = 4;
    std::string out = log();
    EXPECT_NE(out.find("rbe: admit stats invent_gap1=0 gap2=0 gap3+=0 gap1_grace=1 "), std::string::npos) << out;
    gates_.now += 4999;
    rnet_sched_post_admit(1);
    EXPECT_EQ(log().find("admit stats"), std::string::npos);
    gates_.now += 1;
    rnet_sched_post_admit(1);
    EXPECT_EQ(count_of(log(), "rbe: admit stats"), 1u);
}

TEST_F(RnetSched, ScorecardCountsTheWindow) {
    gates_.episodes = 3;
    gates_.replay = 100;
    pre(10, 10, 12);
    const char* why = nullptr;
    miss(11, 12, 11, &why);
    gates_.now += 100;
    miss(11, 12, 11, &why);  // gap-1 expiry: invented
    pre(11, 11, 14);
    gates_.episodes = 5;
    gates_.replay = 130;
    gates_.now += 30000;
    log();
    pre(12, 12, 13);
    EXPECT_NE(log().find("rbe: scorecard dt=30.1s ep=+2 depth_avg=15.0 gap1=+1 tip_stale=+0 miss_need=1 lead "
                         "avg=2.00 min=1 max=3 slack avg=0ms min=0 max=0 n=0 transit_est=-1.00 D=4 cushion=0\n"),
              std::string::npos);
}

TEST_F(RnetSched, CrossOsLineOnlyWithTheExactSwitch) {
    struct Case {
        const char* rbe;
        const char* psx;
        bool on;
    } cases[] = {{"1", nullptr, true}, {nullptr, "1", true}, {"yes", nullptr, false}, {"1 ", nullptr, false},
                 {"2", "1", false},    {nullptr, nullptr, false}};
    for (const Case& c : cases) {
        env_.set("RBE_CROSS_OS_PACING_DIAG", c.rbe);
        env_.set("PSX_NETPLAY_CROSS_OS_PACING_DIAG", c.psx);
        rnet_sched_reload_switches();
        bind();
        log();
        pre(10, 10, 12);
        const std::string out = log();
        EXPECT_EQ(out.find("rbe: cross_os_pacing platform=linux slot=0 sim=10 hr=12 remote_lead=2 D=4 P=4 ") !=
                      std::string::npos,
                  c.on)
            << (c.rbe ? c.rbe : "-") << " " << (c.psx ? c.psx : "-");
    }
}

TEST_F(RnetSched, SwitchesAreReadOncePerProcess) {
    pre(10, 10, 12);
    env_.set("RBE_RB_INVENT_GRACE_MS", "0");
    const char* why = nullptr;
    EXPECT_EQ(miss(10, 11, 10, &why), 1) << "the cached floor still holds";
    rnet_sched_bind(nullptr);
    bind();
    EXPECT_EQ(miss(10, 11, 10, &why), 1) << "a bind keeps the switches";
    const std::string out = log();
    EXPECT_EQ(count_of(out, "rbe: invent grace floor=8 ms"), 1u);
    EXPECT_EQ(count_of(out, "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, "
                            "host-proposed; RBE_RB_AUTO_DELAY=0 off)\n"),
              1u);
}

// A linked pair on 127.0.0.1: the host's bump reaches the guest as a delay
// change, comes back as the committed delay, and received inputs give the
// scorecard its slack.
TEST_F(RnetSched, LinkedPairCarriesTheBumpAndTheSlack) {
    kxtest::ScopedEnv sim{{"RNET_SIM_LATENCY_MS", nullptr}, {"RNET_SIM_LOSS_PCT", nullptr}};
    sessiontest::Clock clock;
    sessiontest::Node host(clock, 2, 0, 4), guest(clock, 2, 1, 4);
    ASSERT_EQ(rnet_session_start_lan(host.s, "127.0.0.1:0", ""), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, "127.0.0.1:0", sessiontest::loopback(host.port()).c_str()), 0);
    ASSERT_TRUE(sessiontest::pump_until(clock, {&guest, &host}, [&] {
        return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s) &&
               rnet_session_peek_remote_input(host.s, 1, 0, nullptr);
    }));
    session_ = host.s;

    // Slack: how long the guest's input for wire tick 0 has been waiting.
    clock.ms += 7;
    const uint32_t age = rnet_session_remote_arrival_age_ms(host.s, 1, 0);
    ASSERT_GE(age, 7u);
    ASSERT_LT(age, 1000u);
    rnet_session_stats st{};
    rnet_session_get_stats(host.s, &st);
    ASSERT_EQ(rnet_sched_pre_admit(0, 0, &st), 0);
    gates_.now += 30000;
    ASSERT_EQ(rnet_sched_pre_admit(0, 0, &st), 0);
    const std::string slack = " slack avg=" + std::to_string(age) + "ms min=" + std::to_string(age) +
                              " max=" + std::to_string(age) + " n=1 ";
    EXPECT_NE(log().find(slack), std::string::npos) << slack;

    // Three freezes within 5 s.
    const char* why = nullptr;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(miss(10 + i, 20 + i, 10 + i, &why), 1);
        ASSERT_STREQ(why, "pcap_freeze");
        rnet_sched_post_admit(0);
        gates_.now += 1000;
    }
    ASSERT_EQ(host.s->delay_change.pending, 1);
    const uint32_t at = host.s->delay_change.effective_tick;
    ASSERT_TRUE(sessiontest::pump_until(clock, {&guest, &host}, [&] { return guest.s->delay_change.pending != 0; }));
    EXPECT_EQ(guest.s->delay_change.delay, 5u);
    EXPECT_EQ(guest.s->delay_change.effective_tick, at);

    rnet_sched_sync_delay_from_session();
    EXPECT_EQ(delay_, 4) << "not yet in force";
    rnet_session_set_sim_tick(host.s, at);
    rnet_session_set_sim_tick(guest.s, at);
    EXPECT_EQ(rnet_session_committed_delay(guest.s), 5u);
    rnet_sched_sync_delay_from_session();
    EXPECT_EQ(delay_, 5);
    EXPECT_NE(log().find("rbe: delay committed 4 → 5 (session)\n"), std::string::npos);
}

}  // namespace rnet_sched_test
