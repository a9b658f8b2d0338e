// Pacing of generated frames: slots, plan, deadlines and phase, and the
// records that hold generation back (hold-off, cost model, cadence, ceiling).
#include "render/gl/framegen/fg_math.h"

#include <gtest/gtest.h>

namespace {

using namespace kxgl;

TEST(FgSlots, GuestRateAgainstDisplayRate) {
    struct Case {
        const char* name;
        double period, hz;
        int slots;
    } cases[] = {
        {"59.94 on 60 is one slot", 1 / 59.94, 60, 1},
        {"30 on 60", 1.0 / 30, 60, 2},
        {"60 on 120", 1.0 / 60, 120, 2},
        {"60 on 144", 1.0 / 60, 144, 3},
        {"capped at 64", 1.0 / 60, 10000, 64},
        {"no period", 0, 60, 0},
        {"no display rate", 1.0 / 60, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fg_slots(c.period, c.hz), c.slots) << c.name;
        if (c.slots > 0) {
            EXPECT_DOUBLE_EQ(fg_plan_hz(c.period, c.hz), c.slots / c.period) << c.name;
        }
    }
    EXPECT_EQ(fg_plan_hz(0, 75), 75);
}

TEST(FgStep, RateThenGeneratedThenPeriod) {
    EXPECT_DOUBLE_EQ(fg_step_s(3, 0.1, 50), 0.02);
    EXPECT_DOUBLE_EQ(fg_step_s(3, 0.1, 0), 0.025);
    EXPECT_DOUBLE_EQ(fg_step_s(0, 0.1, 0), 0.1);
    EXPECT_DOUBLE_EQ(fg_step_s(2, -1, 0), 0);
}

TEST(FgPlan, CountsWithinCeilingSlotsAndBudget) {
    const double p = 1.0 / 30;
    struct Case {
        const char* name;
        int32_t ceiling;
        double period, hz, real, gen;
        uint32_t want;
    } cases[] = {
        {"four slots limit to three", 15, p, 120, 0.01, 0.004, 3},
        {"budget limits", 15, p, 120, 0.01, 0.008, 2},
        {"ceiling limits", 1, p, 120, 0.01, 0.004, 1},
        {"one slot gives none", 15, p, 30, 0, 0.001, 0},
        {"no ceiling", 0, p, 120, 0, 0.001, 0},
        {"no period", 15, 0, 120, 0, 0.001, 0},
        {"real frame eats the budget", 15, p, 120, 0.03, 0.001, 0},
        {"no estimate, a third left: one probe", 15, p, 120, p * 0.85 * 0.6, 0, 1},
        {"no estimate, under a third left", 15, p, 120, p * 0.85 * 0.7, 0, 0},
        {"negative real cost counts as none", 15, p, 120, -5, 0.004, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(fg_plan(c.ceiling, c.period, c.hz, c.real, c.gen, 0.85), c.want) << c.name;
}

TEST(FgDeadline, KeepsCadenceUnlessFarBehind) {
    const uint64_t step = 16'000'000;
    struct Case {
        const char* name;
        uint64_t last, now, want;
    } cases[] = {
        {"first deadline", 0, 1000, 1000 + step},
        {"slightly behind keeps cadence", 5000, 5000 + step / 2 - 1, 5000 + step},
        {"exactly half a step behind re-anchors", 5000, 5000 + step / 2, 5000 + step / 2 + step},
        {"deadline in the future re-anchors", 9000, 8000, 8000 + step},
    };
    for (const Case& c : cases) EXPECT_EQ(fg_next_due(c.last, c.now, step), c.want) << c.name;
}

TEST(FgPhase, NothingInTheLastSliver) {
    EXPECT_EQ(fg_clock_phase(0, 10, 0), 0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(250, 250, 1000), 0.5);
    EXPECT_DOUBLE_EQ(fg_clock_phase(980, 4, 1000), 0.984);
    EXPECT_EQ(fg_clock_phase(980, 5, 1000), 0);
    EXPECT_EQ(fg_clock_phase(1000, 500, 1000), 0);
}

TEST(FgBreaker, BackoffDoublesWithinWindowUpToMax) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 1.5, 2.0);
    EXPECT_EQ(fg_breaker_open(&b, 0), 1);

    fg_breaker_trip(&b, "first", 10);
    EXPECT_EQ(b.backoff, 0.5);
    EXPECT_EQ(fg_breaker_open(&b, 10.4), 0);
    EXPECT_EQ(fg_breaker_open(&b, 10.5), 1);

    // A trip while the hold-off runs only counts.
    fg_breaker_trip(&b, "during", 10.2);
    EXPECT_EQ(b.trips, 2u);
    EXPECT_STREQ(b.reason, "during");
    EXPECT_EQ(b.until, 10.5);

    // Within the window after the end: doubled, then capped.
    fg_breaker_trip(&b, "again", 11.0);
    EXPECT_EQ(b.backoff, 1.0);
    EXPECT_EQ(b.until, 12.0);
    fg_breaker_trip(&b, "again", 13.0);
    EXPECT_EQ(b.backoff, 1.5);
    fg_breaker_trip(&b, "again", 15.0);
    EXPECT_EQ(b.backoff, 1.5);

    // Past the window the back-off starts over.
    fg_breaker_trip(&b, "late", 16.5 + 2.01);
    EXPECT_EQ(b.backoff, 0.5);
    EXPECT_EQ(b.trips, 6u);

    // A trip exactly one window after the end still counts as a repeat.
    FgBreaker e;
    fg_breaker_init(&e, 0.5, 8, 2);
    fg_breaker_trip(&e, "first", 0);
    fg_breaker_trip(&e, "edge", 2.5);
    EXPECT_EQ(e.backoff, 1.0);
}

TEST(FgCost, ColdSamplesAreSkippedAndTheRestAveraged) {
    FgCostModel c;
    fg_cost_init(&c, 2, 16);
    fg_cost_cold(&c, 2);
    fg_cost_cold(&c, 1);  // keeps the larger count
    fg_cost_add(&c, 0.05, 0.02);
    fg_cost_add(&c, 0.05, 0.02);
    fg_cost_add(&c, 0, 0.02);  // not a sample
    EXPECT_EQ(c.skipped, 2u);
    EXPECT_EQ(c.counted, 0u);
    EXPECT_EQ(fg_cost_estimate(&c, 0, 0.02), 0);

    fg_cost_add(&c, 0.004, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.004);
    fg_cost_add(&c, 0.009, 0.02);
    EXPECT_DOUBLE_EQ(c.estimate, 0.005);
    EXPECT_EQ(c.counted, 2u);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 1, 0.02), 0.005);
    EXPECT_EQ(c.over_since, -1);
}

TEST(FgCost, SpikesClampedOnlyWhenAsked) {
    for (uint32_t clamp : {0u, 1u}) {
        FgCostModel c;
        fg_cost_init(&c, 2, 16);
        c.clamp_spikes = clamp;
        fg_cost_add(&c, 0.001, 1);
        fg_cost_add(&c, 0.101, 1);
        EXPECT_DOUBLE_EQ(c.estimate, clamp ? 0.8 * 0.001 + 0.2 * 0.004 : 0.8 * 0.001 + 0.2 * 0.101) << clamp;
    }
}

TEST(FgCost, OverBudgetHoldProbesAndDoublesUpToMax) {
    const double budget = 0.01;
    FgCostModel c;
    fg_cost_init(&c, 2, 5);
    fg_cost_add(&c, 0.02, budget);

    EXPECT_EQ(fg_cost_estimate(&c, 100, budget), 0.02);  // over budget from now
    EXPECT_EQ(c.over_since, 100);
    EXPECT_EQ(fg_cost_estimate(&c, 101.9, budget), 0.02);
    // A whole hold over budget: one answer of "no estimate" for a probe.
    EXPECT_EQ(fg_cost_estimate(&c, 102, budget), 0);
    EXPECT_EQ(c.holds, 1u);
    EXPECT_EQ(c.rebase, 1u);
    EXPECT_EQ(fg_plan(15, 1.0 / 30, 120, 0.005, fg_cost_estimate(&c, 102, budget), 0.85), 1u)
        << "inside the hold the old estimate plans";

    // The probe is still over budget: it becomes the estimate and the hold doubles.
    fg_cost_add(&c, 0.03, budget);
    EXPECT_EQ(c.estimate, 0.03);
    EXPECT_EQ(c.rebase, 0u);
    EXPECT_EQ(c.hold, 4);
    EXPECT_EQ(fg_cost_estimate(&c, 105.9, budget), 0.03);
    EXPECT_EQ(fg_cost_estimate(&c, 106, budget), 0);
    EXPECT_EQ(c.holds, 2u);
    fg_cost_add(&c, 0.03, budget);
    EXPECT_EQ(c.hold, 5) << "capped at max_hold";

    // A probe within budget rebases and the hold falls back.
    EXPECT_EQ(fg_cost_estimate(&c, 111, budget), 0);
    fg_cost_add(&c, 0.004, budget);
    EXPECT_EQ(c.hold, 2);
    EXPECT_EQ(c.estimate, 0.004);
    EXPECT_EQ(c.over_since, -1);
    EXPECT_EQ(fg_cost_estimate(&c, 111.5, budget), 0.004);
}

TEST(FgCost, HoldEndsAfterItsLengthWithoutAProbe) {
    FgCostModel c;
    fg_cost_init(&c, 2, 16);
    fg_cost_add(&c, 0.02, 0.01);
    fg_cost_estimate(&c, 0, 0.01);
    EXPECT_EQ(fg_cost_estimate(&c, 2, 0.01), 0);
    EXPECT_EQ(fg_cost_estimate(&c, 3.9, 0.01), 0.02) << "the hold runs";
    // Hold over: the over-budget clock restarts now.
    EXPECT_EQ(fg_cost_estimate(&c, 4, 0.01), 0.02);
    EXPECT_EQ(c.rebase, 0u);
    EXPECT_EQ(c.over_since, 4);
    EXPECT_EQ(fg_cost_estimate(&c, 6, 0.01), 0);
}

TEST(FgPace, LateGuestFrameIsOneMissedBeat) {
    const double period = 1.0 / 60;
    FgPaceClock p{};
    EXPECT_EQ(fg_pace_note(&p, 1.0, period, 2 * period), 0);
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + period);
    EXPECT_EQ(fg_pace_note(&p, 1.0 + period, period, 2 * period), 0);
    const double expected = p.expected;
    EXPECT_EQ(fg_pace_note(&p, expected + 2.5 * period, period, 2 * period), 1);
    EXPECT_DOUBLE_EQ(p.expected, expected + 3.5 * period);
    EXPECT_EQ(fg_pace_note(&p, expected + 3.5 * period, period, 2 * period), 0);

    // Far early re-anchors instead of piling up beats.
    const double e2 = p.expected;
    EXPECT_EQ(fg_pace_note(&p, e2 - 3 * period, period, 2 * period), 0);
    EXPECT_DOUBLE_EQ(p.expected, e2 - 2 * period);
    EXPECT_EQ(fg_pace_note(&p, 5, 0, 1), 0);
}

TEST(FgCeiling, TripsLowerAndTimeRecovers) {
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    EXPECT_EQ(fg_ceiling_get(&c, 0), 15);
    fg_ceiling_trip(&c, 0, 1);  // nothing failed
    EXPECT_EQ(c.last, -1e30);
    fg_ceiling_trip(&c, 5, 10);
    EXPECT_EQ(c.current, 4);
    fg_ceiling_trip(&c, 2, 10);
    EXPECT_EQ(c.current, 1);
    fg_ceiling_trip(&c, 1, 10);
    EXPECT_EQ(c.current, 1);
    fg_ceiling_trip(&c, 9, 10);
    EXPECT_EQ(c.current, 1) << "a larger failure never raises it";

    EXPECT_EQ(fg_ceiling_get(&c, 11.9), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 12), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 13), 2);
    EXPECT_EQ(fg_ceiling_get(&c, 16), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 1000), 15);
    EXPECT_EQ(c.last, 38) << "recovery steps stay on the period grid";
}

TEST(FgCeiling, UntouchedCeilingRecoversFromTheFirstQuery) {
    FgCeiling c;
    fg_ceiling_init(&c, 3, 2);
    c.current = 1;  // lowered without a trip time
    EXPECT_EQ(fg_ceiling_get(&c, 50), 2);
    EXPECT_EQ(c.last, 50);
    EXPECT_EQ(fg_ceiling_get(&c, 52), 3);
}

}  // namespace
