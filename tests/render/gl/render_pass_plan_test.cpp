#include "render/gl/passes/render_pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// A 30 frames/s guest on a 120 Hz display, in milliseconds.
constexpr double kFrame = 1000.0 / 30.0, kRefresh = 1000.0 / 120.0;

std::vector<uint32_t> plan(const RenderPassPlanInput& in, int* wanted = nullptr) {
    uint32_t out[16] = {};
    int w = -1;
    const int n = render_pass_plan_phases(&in, out, &w);
    if (wanted) *wanted = w;
    return std::vector<uint32_t>(out, out + n);
}

TEST(RenderPassPlan, PhasesFollowTheRefreshesInsideTheWindow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        RenderPassPlanInput in;
        std::vector<uint32_t> phases;
        int wanted;
    };
    const Case cases[] = {
        {"slots on the interval end", {100.0, kRefresh, 100.0, kFrame, 0, -1, 16}, {16384, 32768, 49152}, 3},
        {"slots behind the base catch up", {100.0 - 5 * kRefresh, kRefresh, 100.0, kFrame, 0, -1, 16},
         {16384, 32768, 49152}, 3},
        {"a phase below 1/64 is skipped", {100.0 + kFrame / 100, kRefresh, 100.0, kFrame, 0, -1, 16},
         {17039, 33423, 49807}, 3},
        {"two frames halve the phases", {0.0, kRefresh, 0.0, 2 * kFrame, 0, -1, 16},
         {8192, 16384, 24576, 32768, 40960, 49152, 57344}, 7},
        {"the first slot past the window", {200.0, kRefresh, 100.0, kFrame, 0, -1, 16}, {}, 0},
        {"no room", {100.0, kRefresh, 100.0, kFrame, 0, -1, 0}, {}, 0},
        {"no window", {100.0, kRefresh, 100.0, 0.0, 0, -1, 16}, {}, 0},
        {"no step", {100.0, 0.0, 100.0, kFrame, 0, -1, 16}, {}, 0},
        {"a slot that is not a number", {nan, kRefresh, 100.0, kFrame, 0, -1, 16}, {}, 0},
        {"capacity 2 of 3 picks evenly", {100.0, kRefresh, 100.0, kFrame, 0, -1, 2}, {16384, 49152}, 3},
        {"4 ms each in 9 ms plans 2 of 3", {100.0, kRefresh, 100.0, kFrame, 4.0, 9.0, 16}, {16384, 49152}, 3},
        {"a budget under one pass", {100.0, kRefresh, 100.0, kFrame, 4.0, 3.9, 16}, {}, 3},
        {"warming up, a positive budget allows one", {100.0, kRefresh, 100.0, kFrame, 0.0, 0.1, 16}, {32768}, 3},
        {"warming up, no budget allows none", {100.0, kRefresh, 100.0, kFrame, 0.0, 0.0, 16}, {}, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int wanted = -1;
        EXPECT_EQ(plan(k.in, &wanted), k.phases);
        EXPECT_EQ(wanted, k.wanted);
    }
}

TEST(RenderPassPlan, NeverMoreThanSixteenAndPhasesStayInsideOneToFFFF) {
    // 240 refreshes per 30 Hz frame want 63 pictures.
    int wanted = 0;
    const std::vector<uint32_t> p = plan({0.0, kFrame / 64, 0.0, kFrame, 0, -1, 40}, &wanted);
    EXPECT_EQ(wanted, 63);
    ASSERT_EQ(p.size(), 16u);
    for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]);
    EXPECT_GE(p.front(), 1u);
    EXPECT_LE(p.back(), 65535u);
}

TEST(RenderPassPlan, BudgetAndLimits) {
    EXPECT_DOUBLE_EQ(render_pass_budget(10.0, 2.0, 33.0, 0.8), 9.6);
    EXPECT_DOUBLE_EQ(render_pass_budget(-10.0, 2.0, 33.0, 0.8), 1.6) << "a negative spare counts 0";
    EXPECT_DOUBLE_EQ(render_pass_budget(100.0, 0.0, 33.0, 1.5), 33.0) << "at most the window";
    EXPECT_DOUBLE_EQ(render_pass_budget(10.0, 2.0, 0.0, 0.8), 0.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(10.0, 2.0, 33.0, 0.0), 0.0);

    EXPECT_EQ(render_pass_image_limit(1280, 960), 17) << "18 fit, 17 are kept";
    EXPECT_EQ(render_pass_image_limit(0, 0), 17);
    EXPECT_EQ(render_pass_image_limit(4096, 4096), 1);
    EXPECT_EQ(render_pass_image_limit(2560, 1920), 4);

    struct Env {
        const char* text;
        int percent;
    };
    for (const Env& e : {Env{nullptr, 80}, Env{"", 80}, Env{"4", 80}, Env{"5", 5}, Env{"100", 100},
                         Env{"101", 80}, Env{"50x", 80}, Env{"-20", 80}, Env{"65", 65}}) {
        SCOPED_TRACE(e.text ? e.text : "(unset)");
        EXPECT_EQ(render_pass_budget_parse(e.text), e.percent);
    }
}

TEST(RenderPassPlan, EmaIgnoresNonFiniteSamples) {
    EXPECT_DOUBLE_EQ(render_pass_ema(0.0, 8.0), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(-1.0, 8.0), 8.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, 8.0), 5.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, std::numeric_limits<double>::infinity()), 4.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, std::nan("")), 4.0);
}

TEST(RenderPassCost, MedianOfThreeThenMovingAverage) {
    RenderPassCostModel m{};
    render_pass_cost_add(&m, 0, 9.0);
    render_pass_cost_add(&m, 0, -1.0);
    render_pass_cost_add(&m, 0, std::nan(""));
    render_pass_cost_add(&m, 0, 1.0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0) << "two samples are still warming up";
    render_pass_cost_add(&m, 0, 4.0);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 4.0);
    render_pass_cost_add(&m, 0, 8.0);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 5.0);
}

TEST(RenderPassCost, ColdSamplesSkippedUpToEightInARow) {
    RenderPassCostModel m{};
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1, 50.0);
    EXPECT_EQ(m.sample_count, 0u);
    EXPECT_EQ(m.skip_count, 8u);
    render_pass_cost_add(&m, 1, 50.0);
    EXPECT_EQ(m.sample_count, 1u) << "the ninth cold sample is used";
    EXPECT_EQ(m.skip_count, 0u);
    render_pass_cost_add(&m, 1, 50.0);
    EXPECT_EQ(m.sample_count, 1u) << "a used sample restarts the streak";
}

TEST(RenderPassCost, RewarmPeriodGrowsWhileNothingGetsCheaper) {
    RenderPassCostModel m{};
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, 4.0);
    auto plans_until_rewarm = [&m] {
        for (int n = 1; n < 2000; ++n)
            if (render_pass_cost_note_plan(&m)) return n;
        return -1;
    };
    const uint32_t periods[] = {60, 120, 240, 480, 960, 960};
    int expected_plans = 30;
    for (uint32_t p : periods) {
        SCOPED_TRACE(p);
        EXPECT_EQ(plans_until_rewarm(), expected_plans);
        EXPECT_EQ(render_pass_cost_estimate(&m), 0.0) << "re-warming plans one pass at a time";
        EXPECT_DOUBLE_EQ(m.estimate_at_rewarm, 4.0);
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, 4.0);
        EXPECT_EQ(m.rewarm_period, p);
        EXPECT_EQ(m.estimate_at_rewarm, 0.0);
        expected_plans = int(p);
    }
    // Much cheaper passes go back to checking every 30 plans.
    EXPECT_EQ(plans_until_rewarm(), 960);
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 0, 3.0);
    EXPECT_EQ(m.rewarm_period, 0u);
    EXPECT_EQ(plans_until_rewarm(), 30);
}

TEST(RenderPassGeneration, WriteSlotAndOldestMatch) {
    const uint64_t serials[3] = {7, 5, 6};
    struct Case {
        int shown;
        uint32_t busy;
        int slot;
    };
    for (const Case& k : {Case{0, 0b001, 1}, Case{0, 0b011, 2}, Case{1, 0b111, 2}, Case{2, 0b111, 1},
                          Case{0, 0b111, 1}, Case{-1, 0b000, 0}}) {
        SCOPED_TRACE(testing::Message() << k.shown << " " << k.busy);
        EXPECT_EQ(render_pass_generation_write(k.shown, k.busy, serials, 3), k.slot);
    }
    EXPECT_EQ(render_pass_generation_oldest(0b101, serials, 3), 2);
    EXPECT_EQ(render_pass_generation_oldest(0b111, serials, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0, serials, 3), -1);
}

TEST(RenderPassGeneration, FlipShownDecidesWhichOriginMatches) {
    const RenderPassFrameKey gen{0, 640, 480, 0, 0};
    struct Case {
        RenderPassFrameKey frame;
        int flip_shown;
        int match;
    };
    const Case cases[] = {
        {{0, 640, 480, 0, 0}, 0, 1},   {{0, 640, 480, 0, 240}, 0, 0}, {{0, 640, 480, 0, 240}, 1, 1},
        {{0, 640, 480, 0, 0}, 1, 0},   {{1, 640, 480, 0, 0}, 0, 0},   {{0, 640, 448, 0, 0}, 0, 0},
        {{0, 320, 480, 0, 0}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.frame.wide << " " << k.frame.capture_w << "x" << k.frame.capture_h
                                        << " y" << k.frame.y << " flip " << k.flip_shown);
        EXPECT_EQ(render_pass_gen_flip_matches(&gen, k.flip_shown, &k.frame), k.match);
    }
}

TEST(RenderPassGeneration, PicturesInsertByAlphaInArrivalOrder) {
    std::vector<uint32_t> alphas{0};
    std::vector<int> arrival{0};
    const uint32_t incoming[] = {32768, 16384, 49152, 32768, 1};
    int n = 1;
    for (uint32_t a : incoming) {
        const uint32_t pos = render_pass_alpha_position(alphas.data(), uint32_t(alphas.size()), a);
        ASSERT_GE(pos, 1u) << "picture 0 never moves";
        alphas.insert(alphas.begin() + pos, a);
        arrival.insert(arrival.begin() + pos, n++);
    }
    EXPECT_EQ(alphas, (std::vector<uint32_t>{0, 1, 16384, 32768, 32768, 49152}));
    EXPECT_EQ(arrival, (std::vector<int>{0, 5, 2, 1, 4, 3}));
}

TEST(RenderPassSelect, SnapsHoldAndPhaseLimits) {
    const uint32_t a[] = {0, 16384, 32768, 32768, 49152};
    struct Case {
        const char* what;
        double phase;
        int hold;
        uint32_t lower, upper;
        float weight;
    };
    const Case cases[] = {
        {"before the first", -0.5, 0, 0, 0, 0.0f},
        {"between 0 and 1", 0.125, 0, 0, 1, 0.5f},
        {"held", 0.125, 1, 0, 0, 0.0f},
        {"within 1/256 snaps down", 0.25 + 0.25 * 0.003, 0, 1, 1, 0.0f},
        {"within 1/256 of the next snaps up", 0.5 - 0.25 * 0.003, 0, 2, 2, 0.0f},
        {"on a repeated alpha, the later picture", 0.5, 0, 3, 3, 0.0f},
        {"past the last", 3.0, 0, 4, 4, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        uint32_t lo = 99, hi = 99;
        float w = -1;
        ASSERT_EQ(render_pass_gen_select_mode(a, 5, k.hold, &lo, &hi, &w, k.phase), 1);
        EXPECT_EQ(lo, k.lower);
        EXPECT_EQ(hi, k.upper);
        EXPECT_NEAR(w, k.weight, 1e-6);
    }
    uint32_t lo = 0, hi = 0;
    float w = 0;
    EXPECT_EQ(render_pass_gen_select_mode(a, 5, 0, &lo, &hi, &w, 4.01), 0);
    EXPECT_EQ(render_pass_gen_select(a, 5, &lo, &hi, &w, 4.01), 0);
    EXPECT_EQ(render_pass_gen_select(a, 5, &lo, &hi, &w, 4.0), 1);
    EXPECT_EQ(render_pass_select(a, 5, &lo, &hi, &w, 40.0), 1) << "no phase limit";
    EXPECT_EQ(lo, 4u);
    EXPECT_EQ(render_pass_gen_select(a, 0, &lo, &hi, &w, 0.5), 0) << "no pictures";
}

}  // namespace
