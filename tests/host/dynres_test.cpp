// Dynamic resolution: both controllers driven by samples and times the test
// gives, the set-up, the steering's holds and the reports.
#include "host/dynres.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host_settings.h"
#include "host/internal_resolution.h"
#include "host/present.h"
#include "host/scale_renderer.h"
#include "support/config_fixtures.h"

namespace {

constexpr double kP = 1.0 / 60.0;

// Feeds `seconds` of frames at a busy load, `late` of them late; returns the
// level after (at once when it changes and `stop` is set).
int feed(DynresState* s, double* now, double load, double seconds, int late = 0, bool stop = false) {
    const int start = s->level;
    int level = start;
    const int n = int(seconds / kP + 0.5);
    for (int i = 0; i < n && !(stop && level != start); ++i) {
        const double interval = i < late ? kP * 1.2 : kP;
        *now += interval;
        const DynresSample x{kP, interval, load * kP, 0};
        level = dynres_sample(s, &x, *now);
    }
    return level;
}

TEST(Dynres, GapHoldsForOneSecondAndDropsTheWindow) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 4, 4);
    double now = 0;
    feed(&s, &now, 0.5, 0.3);
    const DynresSample pause{kP, 0.4, 0.0, 0};
    now += 0.4;
    dynres_sample(&s, &pause, now);
    EXPECT_STREQ(s.reason, "gap");
    EXPECT_EQ(s.samples, 0u);
    EXPECT_EQ(s.held, 1u);
    feed(&s, &now, 0.99, 0.9, 30);  // held: nothing counts
    EXPECT_EQ(s.samples, 0u);
    EXPECT_EQ(s.windows, 0u);
    feed(&s, &now, 0.5, 0.2);
    EXPECT_GT(s.samples, 0u);
}

TEST(Dynres, TwoBusyWindowsStepDownOneLateFrameDoesNot) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 4, 4);
    double now = 10;
    EXPECT_EQ(feed(&s, &now, 0.93, 0.5), 4);
    EXPECT_EQ(feed(&s, &now, 0.93, 0.5), 3);
    EXPECT_STREQ(s.reason, "busy for two windows");
    EXPECT_EQ(s.downs, 1u);

    DynresState t;
    dynres_init(&t, nullptr, 1, 4, 4);
    now = 10;
    EXPECT_EQ(feed(&t, &now, 0.95, 0.5, 1), 4);
    EXPECT_EQ(t.downs, 0u);
}

TEST(Dynres, UnhelpfulDownStepIsUndoneAndBlocksDownSteps) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 4, 4);
    double now = 10;
    // Doubling up to 480 s; an unhelpful step more than 300 s after the
    // previous one starts again at 30 s.
    const double blocks[] = {30, 60, 120, 240, 480, 30};
    for (double block : blocks) {
        const uint64_t downs = s.downs;
        while (s.downs == downs) feed(&s, &now, 0.93, 0.5, 0, true);
        ASSERT_EQ(s.level, 3);
        feed(&s, &now, 0.93, 1.0);  // the step is judged on its second window
        EXPECT_STREQ(s.reason, "down step did not lower the load (not resolution-bound)");
        EXPECT_NEAR(s.down_blocked_until - now, block, 1e-6);
        EXPECT_NEAR(s.undo_time - now, 1.0, 1e-6);
        feed(&s, &now, 0.93, 1.5);
        EXPECT_EQ(s.level, 4) << "undone";
        EXPECT_STREQ(s.reason, "undo");
        feed(&s, &now, 0.93, block - 3.0);
        EXPECT_EQ(s.downs, downs + 1) << "no down step while blocked for " << block;
    }
}

TEST(Dynres, RelapseBlocksTheLevelTenThenTwentySeconds) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 3, 2);
    s.step_cost = 0;
    double now = 100;
    const double blocks[] = {10, 20};
    for (double block : blocks) {
        while (s.level != 3) feed(&s, &now, 0.2, 0.5, 0, true);
        const double entered = now;
        feed(&s, &now, 0.2, 3.0);
        while (s.level == 3) feed(&s, &now, 0.95, 0.5, 0, true);  // busy soon after climbing
        EXPECT_LE(now - entered, 10.0);
        EXPECT_NEAR(dynres_up_blocked_s(&s, 3, now), block, 1e-6);
        now += block + 30;  // let the block and the down-step cooldowns pass
        s.undo_level = 0;
    }
    EXPECT_EQ(s.relapses, 2u);
}

TEST(Dynres, UpStepNeedsHeadroomCooldownAndStepCost) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 3, 2);
    double now = 100;
    feed(&s, &now, 0.3, 2.5);
    EXPECT_EQ(s.level, 2) << "2.5 s of headroom is not enough";
    EXPECT_FALSE(s.ready);
    feed(&s, &now, 0.3, 0.5);
    EXPECT_TRUE(s.ready);
    // A frame without the step cost to spare does not climb.
    const DynresSample tight{kP, kP, kP - s.step_cost / 2, 0};
    now += kP;
    EXPECT_EQ(dynres_sample(&s, &tight, now), 2);
    const DynresSample spare{kP, kP, 0.3 * kP, 0};
    now += kP;
    EXPECT_EQ(dynres_sample(&s, &spare, now), 3);
    EXPECT_STREQ(s.reason, "headroom");

    // Right after a down step the 5 s cooldown holds the climb back.
    DynresState t;
    dynres_init(&t, nullptr, 1, 3, 3);
    now = 100;
    while (t.level == 3) feed(&t, &now, 0.93, 0.5);
    const double down = now;
    while (!t.ready && now - down < 20) feed(&t, &now, 0.3, 0.5);
    EXPECT_GE(now - down, 5.0 - 1e-6);
}

TEST(Dynrt, QueueFullStepsDownAtOnceAndThinWindowsDoNothing) {
    DynrtState s;
    dynrt_init(&s, nullptr, 1, 4, 4);
    s.descent_armed = false;
    double now = 10;
    for (int i = 0; i < 15; ++i) {
        now += kP;
        const DynrtSample x{kP, kP, 1, 0.5 * kP, 0.1 * kP, 0, 0};
        dynrt_sample(&s, &x, now);
    }
    EXPECT_EQ(s.level, 3);
    EXPECT_STREQ(s.reason, "queue full (render thread behind)");
    DynrtState t;
    dynrt_init(&t, nullptr, 1, 4, 4);
    for (int i = 0; i < 30; ++i) {
        now += kP;
        const DynrtSample x{kP, kP, 0, 0, 0, 0, 0};
        dynrt_sample(&t, &x, now);
    }
    EXPECT_EQ(t.level, 4);
    EXPECT_EQ(t.thin, 2u);
    EXPECT_EQ(dynrt_descent_target(&t, 4, 2.0), 2);  // 2 * 4/16 = 0.5 <= 0.78, 2 * 9/16 > 0.78
}

// A renderer that reports the levels the steering asks for.
class FakeRenderer : public ScaleRenderer {
public:
    int ceiling = 4, lvl = 4, rt = 0;
    int dynres_ceiling() override { return ceiling; }
    int level() override { return lvl; }
    int step_now(int n) override {
        lvl = n;
        return 1;
    }
    int render_thread_running() override { return rt; }
    ScaleStepStats step_stats() override { return steps; }
    ScaleStepStats steps;
};

class Steering : public ::testing::Test {
protected:
    void SetUp() override {
        host_settings_reset();
        g_ir.reference_lines = 240;
        g_ir.dynres_floor = 240;
        g_ir.request = 1;
        g_ir.display = 0;
        g_ir.env_override = 0;
        g_present_backends.gl_active = true;
        scale_renderer_set(&r_);
    }
    void TearDown() override {
        dynres_reset();
        scale_renderer_set(nullptr);
        g_present_backends.gl_active = false;
        unsetenv("PSX_DYNRES_TRACE");
        host_settings_reset();
    }
    void setup() {
        testing::internal::CaptureStdout();
        dynres_setup();
        out_ = testing::internal::GetCapturedStdout();
    }
    void pass(DynresFrameInputs in) {
        now_ += kP;
        in.now_s = now_;
        in.period_ms = kP * 1000.0;
        if (!in.window_w) in.window_w = 640, in.window_h = 480;
        dynres_frame_step(in);
    }
    FakeRenderer r_;
    std::string out_;
    double now_ = 50;
};

TEST_F(Steering, FloorEqualToCeilingIsInert) {
    g_ir.dynres_floor = 960;  // 4x at 240 lines
    setup();
    EXPECT_EQ(out_, "kestrix: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n");
    EXPECT_EQ(dynres_enabled(), 0);
    EXPECT_EQ(psx_dynres_force(2), -1);
    for (int i = 0; i < 200; ++i) pass({});
    EXPECT_EQ(r_.lvl, 4);
}

TEST_F(Steering, HoldsAndReasonsAndTheirOrder) {
    setup();
    EXPECT_EQ(out_, "kestrix: dynamic resolution on: 1x..4x (240..960 lines)\n");
    ASSERT_EQ(dynres_enabled(), 1);
    DynresFrameInputs boot;
    boot.game_started = 0;
    pass(boot);
    pass(boot);
    char json[2048];
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"hold\":\"boot\""), std::string::npos) << json;
    pass({});  // game entry: 5 s
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"hold\":\"game entry\""), std::string::npos) << json;
    EXPECT_NE(std::string(json).find("\"hold_s\":5.00"), std::string::npos) << json;
    DynresFrameInputs fmv;
    fmv.fmv = 1;
    fmv.fast_forward = 1;
    pass(fmv);  // FMV wins over fast-forward
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"hold\":\"FMV or no display\""), std::string::npos);
    DynresFrameInputs resim;
    resim.fast_forward = 1;
    resim.resimulating = 1;
    pass(resim);
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"hold\":\"resim\""), std::string::npos);
    DynresFrameInputs resize;
    resize.window_w = 800, resize.window_h = 600;
    dynres_request_savestate_hold();
    pass(resize);  // savestate load replaces the resize's reason
    psx_dynres_status_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"hold\":\"savestate load\""), std::string::npos);
    // Held frames never move the level.
    EXPECT_EQ(r_.lvl, 4);
    for (const char* member : {"\"enabled\":1", "\"requested\":", "\"ceiling\":4", "\"floor\":1", "\"level\":4",
                               "\"internal_lines\":960", "\"forced\":0", "\"vblank_hz\":", "\"step_cost_ms\":",
                               "\"down_blocked_s\":", "\"up_blocked\":{"})
        EXPECT_NE(std::string(json).find(member), std::string::npos) << member;

    EXPECT_EQ(psx_dynres_force(2), 2);
    EXPECT_EQ(r_.lvl, 2);
    EXPECT_EQ(psx_dynres_force(0), 2);  // released, the level stays
    EXPECT_EQ(dynres_state().forced, 0);
    int enabled = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 4);
}

// With the render thread the game-entry hold is cut to 0.5 s and the entry,
// a savestate load or a resize arms fast descent.
TEST_F(Steering, RenderThreadHoldsBrieflyAndArmsFastDescent) {
    setup();
    r_.rt = 1;
    DynresFrameInputs boot;
    boot.game_started = 0;
    pass(boot);  // first pass: readings only, the render thread already runs
    const_cast<DynrtState&>(dynrt_state()).descent_armed = false;
    pass({});  // game entry
    EXPECT_NEAR(dynrt_state().hold_until - now_, 0.5, 1e-9);
    EXPECT_TRUE(dynrt_state().descent_armed);
    const_cast<DynrtState&>(dynrt_state()).descent_armed = false;
    DynresFrameInputs resize;
    resize.window_w = 1024, resize.window_h = 768;
    pass(resize);
    EXPECT_TRUE(dynrt_state().descent_armed);
    const_cast<DynrtState&>(dynrt_state()).descent_armed = false;
    DynresFrameInputs resim;
    resim.window_w = 1024, resim.window_h = 768;
    resim.resimulating = 1;
    pass(resim);
    EXPECT_FALSE(dynrt_state().descent_armed);
    char json[2048];
    psx_dynres_status_json(json, sizeof json);
    for (const char* member : {"\"mode\":\"render_thread\"", "\"budget\":0.850", "\"bp_share\":", "\"guest_bound\":",
                               "\"thin_windows\":", "\"fast_downs\":", "\"descent_armed\":0", "\"hold\":\"resim\""})
        EXPECT_NE(std::string(json).find(member), std::string::npos) << member << " in " << json;
}

TEST_F(Steering, TraceRowsForWindowsAndSteps) {
    kxtest::TempDir dir;
    const std::string path = (dir.path() / "dynres.csv").string();
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    setup();
    pass({});
    for (int i = 0; i < 400; ++i) pass({});  // the 5 s game-entry hold, then windows
    EXPECT_EQ(psx_dynres_force(3), 3);
    pass({});
    dynres_reset();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    EXPECT_EQ(csv.rfind("t_s,level,load,late,vblank_hz,decision\n", 0), 0u) << csv;
    EXPECT_NE(csv.find(",4,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",,,,step 4->3 "), std::string::npos) << csv;
}

// The step figures the renderer measures reach the reply, beside the pass
// interval the host saw after its last step.
TEST_F(Steering, StatusCarriesTheRenderersStepFigures) {
    setup();
    r_.steps.deferred = 3;
    r_.steps.prep_ms = 1.25;
    r_.steps.seed_ms = 2.5;
    r_.steps.rects_ms = 0.75;
    r_.steps.wide_ms = 4.0;
    r_.steps.surface_reallocs = 5;
    r_.steps.wide_reallocs = 6;
    pass({});
    EXPECT_EQ(psx_dynres_force(3), 3);
    pass({});
    char json[2048];
    psx_dynres_status_json(json, sizeof json);
    for (const char* member :
         {"\"deferred\":3,", "\"last_prep_ms\":1.25,", "\"last_seed_ms\":2.50,", "\"last_rects_ms\":0.75,",
          "\"last_wide_ms\":4.00,", "\"hr_reallocs\":5,", "\"wide_reallocs\":6,", "\"last_interval_ms\":16.67,"})
        EXPECT_NE(std::string(json).find(member), std::string::npos) << member << " in " << json;
}

}  // namespace
